#!/usr/bin/env python3
"""Draws the shell's pictures (our own simple icons) under the names the screens ask for on drive "S:".

usage: draw_pictures.py OUT_DIR
Writes only what is missing, so pictures a user put into the root stay.
"""
import os
import sys

from PIL import Image, ImageDraw

GREEN = (23, 204, 95)
GREY = (150, 155, 160)
ORANGE = (255, 145, 0)
WHITE = (255, 255, 255)
RED = (230, 60, 60)


def wifi(draw, size, level, colour, dim=(80, 84, 90)):
    """Four arcs over a dot; the arcs up to level are lit."""
    cx, base = size / 2, size - 3
    draw.ellipse([cx - 2, base - 2, cx + 2, base + 2], fill=colour if level >= 0 else dim)
    for i in range(1, 5):
        r = i * size / 9 + 2
        draw.arc([cx - r, base - r, cx + r, base + r], 225, 315, fill=colour if level >= i else dim, width=2)


def cloud(draw, size, colour, cross=None):
    s = size
    draw.ellipse([s * 0.15, s * 0.35, s * 0.55, s * 0.75], fill=colour)
    draw.ellipse([s * 0.35, s * 0.2, s * 0.8, s * 0.7], fill=colour)
    draw.rectangle([s * 0.3, s * 0.55, s * 0.85, s * 0.75], fill=colour)
    if cross:
        draw.line([s * 0.2, s * 0.2, s * 0.85, s * 0.85], fill=cross, width=2)


def save(out, name, img):
    path = os.path.join(out, name)
    if not os.path.exists(path):
        img.save(path)


def icon(size=20):
    img = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    return img, ImageDraw.Draw(img)


def arrow(draw, size, colour, up=True, width=3):
    """A chevron pointing up or down."""
    m, c = size * 0.25, size / 2
    top, bottom = size * 0.35, size * 0.65
    if up:
        draw.line([(m, bottom), (c, top), (size - m, bottom)], fill=colour, width=width)
    else:
        draw.line([(m, top), (c, bottom), (size - m, top)], fill=colour, width=width)


def kit_pictures(out):
    """Title bar, list rows, page indicators and the compact keyboard's image keys."""
    img, d = icon(24)
    d.line([(15, 4), (7, 12), (15, 20)], fill=WHITE, width=3)
    save(out, "returnIcon_enable.png", img)
    for name, colour in (("checked", WHITE), ("unchecked", GREY), ("disable", (80, 84, 90))):
        for direction in ("up", "down"):
            img, d = icon(24)
            arrow(d, 24, colour, direction == "up")
            save(out, "%sPageIcon_%s.png" % (direction, name), img)
    for name, colour in (("", WHITE), ("_unchecked", GREY)):
        for direction in ("Up", "Down"):
            img, d = icon(40)
            arrow(d, 40, colour, direction == "Up", width=4)
            save(out, "page%s%s.png" % (direction, name), img)
    for state, colour in (("checked", GREEN), ("unchecked", WHITE)):
        img, d = icon(56)
        d.line([(28, 10), (28, 38)], fill=colour, width=4)
        d.line([(16, 27), (28, 39), (40, 27)], fill=colour, width=4)
        d.line([(12, 46), (44, 46)], fill=colour, width=4)
        save(out, "downloadIcon_%s_56.png" % state, img)
        img, d = icon(56)
        d.line([(22, 12), (36, 28), (22, 44)], fill=colour, width=4)
        save(out, "rightArrow_%s_56.png" % state, img)
    img, d = icon(28)
    d.polygon([(14, 3), (25, 14), (19, 14), (19, 24), (9, 24), (9, 14), (3, 14)], outline=WHITE, width=2)
    save(out, "keyboard_abc_switch.png", img)
    img, d = icon(28)
    d.line([(22, 5), (22, 17), (6, 17)], fill=WHITE, width=2)
    d.line([(11, 12), (6, 17), (11, 22)], fill=WHITE, width=2)
    save(out, "keyboard_join.png", img)
    img, d = icon(28)
    d.polygon([(9, 6), (25, 6), (25, 22), (9, 22), (2, 14)], outline=WHITE, width=2)
    d.line([(13, 10), (20, 18)], fill=WHITE, width=2)
    d.line([(20, 10), (13, 18)], fill=WHITE, width=2)
    save(out, "keyboard_del.png", img)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for level in range(5):
        img, d = icon()
        wifi(d, 20, level, WHITE)
        save(out, "wifiTitle_%d_connected.png" % level, img)
        img, d = icon()
        wifi(d, 20, level, ORANGE)
        save(out, "wifiTitle_%d_noNetwork.png" % level, img)
    img, d = icon()
    wifi(d, 20, -1, GREY)
    d.line([3, 3, 17, 17], fill=RED, width=2)
    save(out, "wifiTitle_disConnect.png", img)
    frames = []
    for level in range(5):
        img, d = icon()
        wifi(d, 20, level, GREY)
        frames.append(img)
    path = os.path.join(out, "wifiTitle_connecting_grey.gif")
    if not os.path.exists(path):
        frames[0].save(path, save_all=True, append_images=frames[1:], duration=300, loop=0, disposal=2)
    for name, colour, cross in (("klw_unActiveIcon.png", GREY, RED), ("klw_unConnectChianIcon.png", GREY, None),
                                ("klw_unConnectForeignIcon.png", GREY, None), ("klw_ConnectChianIcon.png", GREEN, None),
                                ("klw_ConnectForeignIcon.png", GREEN, None)):
        img, d = icon()
        cloud(d, 20, colour, cross)
        save(out, name, img)
    img, d = icon(28)
    d.polygon([(14, 2), (26, 25), (2, 25)], outline=ORANGE, width=2)
    d.line([14, 9, 14, 17], fill=ORANGE, width=2)
    d.point([14, 21], fill=ORANGE)
    save(out, "deviceMaintainTitleIcon_28.png", img)
    kit_pictures(out)
    # The progress arc's done mark: a white tick on a green disc.
    img, d = icon(64)
    d.ellipse([2, 2, 61, 61], fill=GREEN)
    d.line([(17, 33), (28, 44), (48, 22)], fill=WHITE, width=6, joint="curve")
    save(out, "tickCheckIcon_white_large.png", img)


if __name__ == "__main__":
    main()
