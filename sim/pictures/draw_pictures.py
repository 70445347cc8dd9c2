#!/usr/bin/env python3
"""Draws the shell's pictures (our own simple icons) under the names the screens ask for on drive "S:".

usage: draw_pictures.py OUT_DIR
Writes only what is missing, so pictures a user put into the root stay.
"""
import math
import os
import sys

from PIL import Image, ImageDraw, ImageFont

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


def file_pictures(out):
    """File lists and the transfer screen: file kinds, the empty-list mark, the failure mark, the spinner."""
    img, d = icon(32)
    d.polygon([(6, 3), (20, 3), (27, 10), (27, 29), (6, 29)], outline=WHITE, width=2)
    d.line([(20, 3), (20, 10), (27, 10)], fill=WHITE, width=2)
    save(out, "localFileIcon.png", img)
    img, d = icon(32)
    d.rectangle([9, 12, 23, 29], outline=WHITE, width=2)
    d.rectangle([12, 3, 20, 12], outline=WHITE, width=2)
    save(out, "usbFileIcon.png", img)
    img, d = icon(32)
    d.line([(16, 4), (16, 22)], fill=GREEN, width=3)
    d.line([(8, 15), (16, 23), (24, 15)], fill=GREEN, width=3)
    d.line([(6, 28), (26, 28)], fill=GREEN, width=3)
    save(out, "downloadIcon.png", img)
    img, d = icon(64)
    d.ellipse([4, 4, 59, 59], outline=GREY, width=4)
    d.line([(22, 22), (41, 41)], fill=GREY, width=4)
    d.line([(41, 22), (22, 41)], fill=GREY, width=4)
    save(out, "zazud_wrongedIcon.png", img)
    img, d = icon(96)
    d.ellipse([4, 4, 91, 91], fill=RED)
    d.line([(32, 32), (63, 63)], fill=WHITE, width=8)
    d.line([(63, 32), (32, 63)], fill=WHITE, width=8)
    save(out, "downloadFailedIcon.png", img)
    img, d = icon(96)
    d.rectangle([8, 8, 87, 87], outline=GREY, width=3)
    d.polygon([(20, 76), (40, 44), (56, 64), (66, 52), (80, 76)], fill=GREY)
    save(out, "model.png", img)
    path = os.path.join(out, "waiting.gif")
    if not os.path.exists(path):
        frames = []
        for step in range(8):
            img, d = icon(48)
            d.arc([6, 6, 41, 41], step * 45, step * 45 + 270, fill=GREEN, width=5)
            frames.append(img)
        frames[0].save(path, save_all=True, append_images=frames[1:], duration=100, loop=0, disposal=2)


def settings_model_pictures(out):
    """Print settings tiles, print mode cards and switch, the model library's spinner, detail icons and arrows."""
    tiles = {
        "printParaSetIcon": lambda d, c: [d.line([(14, y), (50, y)], fill=c, width=4) for y in (18, 32, 46)],
        "torveBox": lambda d, c: d.rectangle([12, 14, 52, 52], outline=c, width=4),
        "printMode": lambda d, c: d.polygon([(36, 8), (18, 36), (32, 36), (28, 56), (46, 26), (32, 26)], fill=c),
        "autoFeedIcon": lambda d, c: d.polygon([(32, 8), (48, 36), (32, 56), (16, 36)], outline=c, width=4),
        "airPurification": lambda d, c: [d.arc([10, y - 8, 54, y + 8], 200, 340, fill=c, width=4) for y in (22, 36, 50)],
        "preHeatIcon": lambda d, c: [d.line([(x, 12), (x + 6, 32), (x, 52)], fill=c, width=4) for x in (18, 30, 42)],
    }
    for name, draw in tiles.items():
        for state, colour in (("checked", GREEN), ("unchecked", WHITE)):
            img, d = icon(64)
            draw(d, colour)
            save(out, "%s_%s.png" % (name, state), img)
    for name, layers, colour in (("printSetNormal", 3, GREY), ("printSetVelox", 5, GREEN), ("printSetVeloxPlus", 7, ORANGE)):
        img, d = icon(259)
        d.rounded_rectangle([30, 30, 228, 228], 20, outline=colour, width=6)
        for i in range(layers):
            y = 200 - i * 22
            d.rectangle([70, y, 188, y + 12], fill=colour)
        save(out, name + ".png", img)
    for state, fill in (("checked", GREEN), ("unchecked", (80, 84, 90))):
        img = Image.new("RGBA", (81, 52), (0, 0, 0, 0))
        d = ImageDraw.Draw(img)
        d.rounded_rectangle([4, 10, 76, 42], 16, fill=fill)
        x = 60 if state == "checked" else 20
        d.ellipse([x - 13, 13, x + 13, 39], fill=WHITE)
        save(out, "switchIcon_%s.png" % state, img)
    img, d = icon(36)
    d.line([(8, 19), (15, 26), (28, 10)], fill=WHITE, width=4)
    save(out, "tickCheckIcon.png", img)
    path = os.path.join(out, "klw_waiting.gif")
    if not os.path.exists(path):
        frames = []
        for step in range(8):
            img, d = icon(48)
            d.arc([6, 6, 41, 41], step * 45, step * 45 + 270, fill=WHITE, width=5)
            frames.append(img)
        frames[0].save(path, save_all=True, append_images=frames[1:], duration=100, loop=0, disposal=2)
    details = {
        "model_size": lambda d: d.rectangle([2, 2, 13, 13], outline=GREY, width=2),
        "model_layers": lambda d: [d.line([(2, y), (13, y)], fill=GREY, width=2) for y in (3, 8, 13)],
        "model_file_size": lambda d: d.polygon([(3, 1), (10, 1), (13, 4), (13, 14), (3, 14)], outline=GREY),
        "model_time": lambda d: (d.ellipse([1, 1, 14, 14], outline=GREY, width=2), d.line([(8, 4), (8, 8), (11, 8)], fill=GREY)),
    }
    for name, draw in details.items():
        img, d = icon(16)
        draw(d)
        save(out, name + ".png", img)
    for name, points in (("leftArrowIcon", [(22, 6), (10, 20), (22, 34)]), ("rightArrowIcon", [(10, 6), (22, 20), (10, 34)])):
        img, d = icon(32)
        d.line(points, fill=WHITE, width=4)
        save(out, name + ".png", img)


def print_progress_pictures(out):
    """The print screens' start, pause, stop and parameter buttons (idle and pressed), clock marks and build plate."""
    def start(d, s, c):
        d.polygon([(s * 0.3, s * 0.2), (s * 0.8, s * 0.5), (s * 0.3, s * 0.8)], fill=c)

    def pause(d, s, c):
        d.rectangle([s * 0.28, s * 0.2, s * 0.42, s * 0.8], fill=c)
        d.rectangle([s * 0.58, s * 0.2, s * 0.72, s * 0.8], fill=c)

    def stop(d, s, c):
        d.rectangle([s * 0.25, s * 0.25, s * 0.75, s * 0.75], fill=c)

    def para(d, s, c):
        for y in (0.3, 0.5, 0.7):
            d.line([(s * 0.2, s * y), (s * 0.8, s * y)], fill=c, width=max(2, int(s / 16)))

    shapes = {"printStartIcon": start, "printPauseIcon": pause, "printStopIcon": stop, "printSetParaIcon": para}
    for name, draw in shapes.items():
        for state, colour in (("unchecked", WHITE), ("checked", GREEN)):
            for suffix, size in (("", 67), ("_108", 108)):
                img, d = icon(size)
                draw(d, size, colour)
                save(out, "%s_%s%s.png" % (name, state, suffix), img)
        for size in (52, 108):
            img, d = icon(size)
            draw(d, size, WHITE)
            save(out, "%s_%d.png" % (name, size), img)
    img = Image.new("RGBA", (409, 101), (0, 0, 0, 0))
    ImageDraw.Draw(img).polygon([(60, 70), (349, 70), (399, 96), (10, 96)], fill=(58, 61, 66))
    save(out, "printingModelBed_409_101.png", img)
    for name, hand in (("printUsedTimeIcon.png", (5, 2)), ("printLeftTimeIcon.png", (8, 5))):
        img, d = icon(10)
        d.ellipse([0, 0, 9, 9], outline=GREY)
        d.line([(5, 5), hand], fill=GREY)
        save(out, name, img)


def service_pictures(out):
    """Z movement and lift platform (stills and running GIFs), maintenance status discs."""
    def to_zero(d, s, c):
        d.line([(s * 0.5, s * 0.15), (s * 0.5, s * 0.7)], fill=c, width=max(3, int(s / 14)))
        d.polygon([(s * 0.3, s * 0.55), (s * 0.7, s * 0.55), (s * 0.5, s * 0.78)], fill=c)
        d.line([(s * 0.2, s * 0.86), (s * 0.8, s * 0.86)], fill=c, width=max(3, int(s / 14)))

    def to_level(d, s, c):
        d.rectangle([s * 0.2, s * 0.3, s * 0.8, s * 0.42], outline=c, width=max(2, int(s / 20)))
        d.line([(s * 0.15, s * 0.8), (s * 0.85, s * 0.8)], fill=c, width=max(3, int(s / 14)))
        d.line([(s * 0.5, s * 0.5), (s * 0.5, s * 0.72)], fill=c, width=max(2, int(s / 20)))

    for name, draw in (("zMoveToZero", to_zero), ("zMoveToLevel", to_level)):
        for state, colour in (("checked", GREEN), ("unchecked", WHITE)):
            img, d = icon(156)
            draw(d, 156, colour)
            save(out, "%s_%s.png" % (name, state), img)
        path = os.path.join(out, "%s_unchecked.gif" % name)
        if not os.path.exists(path):
            frames = []
            for step in range(6):
                img = Image.new("RGBA", (40, 40), (0, 0, 0, 0))
                d = ImageDraw.Draw(img)
                draw(d, 40, GREEN)
                d.arc([1, 1, 38, 38], step * 60, step * 60 + 90, fill=GREEN, width=2)
                frames.append(img)
            frames[0].save(path, save_all=True, append_images=frames[1:], duration=120, loop=0, disposal=2)
    for name, lifted in (("liftplatformtips.png", False), ("liftplatformmove.png", True)):
        img = Image.new("RGBA", (151, 184), (0, 0, 0, 0))
        d = ImageDraw.Draw(img)
        d.rectangle([20, 130, 130, 176], outline=GREY, width=3)
        top = 30 if lifted else 80
        d.rectangle([40, top, 110, top + 14], fill=WHITE)
        d.line([(75, 6), (75, top)], fill=GREY, width=4)
        if not lifted:
            d.polygon([(60, 60), (90, 60), (75, 40)], fill=GREEN)
        save(out, name, img)
    for name, colour in (("redRoundIcon_28.png", RED), ("greenRoundIcon_28.png", GREEN)):
        img, d = icon(28)
        d.ellipse([4, 4, 23, 23], fill=colour)
        save(out, name, img)


def accessory_pictures(out):
    """Air purifier drop-down icons, the pre-heat thermometer and the resin pump still and running GIFs."""
    img, d = icon(24)
    d.polygon([(5, 9), (19, 9), (12, 17)], fill=GREY)
    save(out, "dropdownIcon_gray.png", img)
    img, d = icon(24)
    d.line([(4, 12), (10, 18), (20, 6)], fill=GREEN, width=3)
    save(out, "listBtn_check_theme.png", img)
    img, d = icon(76)
    d.rounded_rectangle([30, 6, 46, 52], 8, outline=WHITE, width=4)
    d.ellipse([22, 44, 54, 72], fill=ORANGE)
    d.line([(38, 24), (38, 50)], fill=ORANGE, width=6)
    save(out, "autoHeatingTempIcon_76.png", img)

    def pump(d, s, c, turn=0):
        d.rectangle([s * 0.15, s * 0.55, s * 0.85, s * 0.9], outline=c, width=max(2, int(s / 30)))
        d.line([(s * 0.5, s * 0.1), (s * 0.5, s * 0.55)], fill=c, width=max(3, int(s / 20)))
        d.ellipse([s * 0.3, s * 0.15, s * 0.7, s * 0.45], outline=c, width=max(2, int(s / 30)))
        d.arc([s * 0.3, s * 0.15, s * 0.7, s * 0.45], turn, turn + 90, fill=GREEN, width=max(3, int(s / 20)))

    img, d = icon(150)
    pump(d, 150, WHITE)
    save(out, "feedingSystemManualIcon.png", img)
    for name, step in (("feedingIcon.gif", 45), ("feedbackIcon.gif", -45)):
        path = os.path.join(out, name)
        if not os.path.exists(path):
            frames = []
            for i in range(8):
                img = Image.new("RGBA", (150, 150), (0, 0, 0, 0))
                pump(ImageDraw.Draw(img), 150, WHITE, i * step)
                frames.append(img)
            frames[0].save(path, save_all=True, append_images=frames[1:], duration=120, loop=0, disposal=2)


def update_pictures(out):
    """Firmware update menu tiles (local stick, cloud) and the package list's row arrow."""
    def stick(d, c):
        d.rectangle([22, 26, 42, 56], outline=c, width=4)
        d.rectangle([27, 10, 37, 26], outline=c, width=3)

    def remote(d, c):
        cloud(d, 64, c)
        d.line([(32, 34), (32, 50)], fill=(16, 18, 22), width=4)
        d.line([(25, 41), (32, 34), (39, 41)], fill=(16, 18, 22), width=4)

    for name, draw in (("localUpdateIcon", stick), ("remoteUpdateIcon", remote)):
        for state, colour in (("checked", GREEN), ("unchecked", WHITE)):
            img, d = icon(156)
            small, sd = icon(64)
            draw(sd, colour)
            img.paste(small.resize((156, 156)), (0, 0))
            save(out, "%s_%s.png" % (name, state), img)
    img, d = icon(56)
    d.line([(22, 12), (36, 28), (22, 44)], fill=WHITE, width=4)
    save(out, "rightArrow_unchecked.png", img)


def wifi_service_pictures(out):
    """Wi-Fi rows and pass-phrase eye, the success mark, the first-start logo and the calibration target."""
    for level in range(5):
        img, d = icon(30)
        wifi(d, 30, level, WHITE)
        save(out, "wifiSignal_%d.png" % level, img)
    for name, open_eye in (("wlanPWD_hide.png", False), ("wlanPWD_show.png", True)):
        img, d = icon(36)
        d.arc([4, 8, 32, 30], 200, 340, fill=GREY, width=2)
        d.arc([4, 6, 32, 28], 20, 160, fill=GREY, width=2)
        if open_eye:
            d.ellipse([13, 12, 23, 22], fill=GREY)
        else:
            d.line([6, 30, 30, 6], fill=GREY, width=2)
        save(out, name, img)
    img, d = icon(64)
    d.ellipse([2, 2, 61, 61], outline=GREEN, width=4)
    d.line([(17, 33), (28, 44), (48, 22)], fill=GREEN, width=6, joint="curve")
    save(out, "waiting_finish_green.png", img)
    img = Image.new("RGBA", (128, 24), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    d.rectangle([0, 4, 16, 20], fill=GREEN)
    d.text((22, 6), "TESSARON", fill=WHITE)
    save(out, "logo_theme_128_24.png", img)
    img, d = icon(32)
    d.ellipse([1, 1, 30, 30], outline=RED, width=2)
    d.line([16, 0, 16, 31], fill=RED, width=1)
    d.line([0, 16, 31, 16], fill=RED, width=1)
    save(out, "location.png", img)


def settings_menu_pictures(out):
    """Settings menu tiles (64 px, and 88 px for the other-settings menu), the clean animation and the region mark."""
    def rect(d, s, c):
        d.rectangle([s * 0.2, s * 0.2, s * 0.8, s * 0.8], outline=c, width=max(3, s // 16))

    shapes = {
        "clearScreenIcon": lambda d, s, c: (rect(d, s, c), d.line([(s * 0.3, s * 0.7), (s * 0.7, s * 0.3)], fill=c, width=3)),
        "zMoveIcon": lambda d, s, c: (arrow(d, s, c, True, 4), d.line([(s / 2, s * 0.3), (s / 2, s * 0.8)], fill=c, width=4)),
        "printSetIcon": lambda d, s, c: [d.line([(s * 0.2, s * y), (s * 0.8, s * y)], fill=c, width=4) for y in (0.3, 0.5, 0.7)],
        "otherSetIcon": lambda d, s, c: [d.ellipse([s * x - 4, s / 2 - 4, s * x + 4, s / 2 + 4], fill=c) for x in (0.3, 0.5, 0.7)],
        "wlanIcon": lambda d, s, c: wifi(d, s, 4, c),
        "klwCloudBindingIcon": lambda d, s, c: cloud(d, s, c),
        "orvantixCloudBindingIcon": lambda d, s, c: cloud(d, s, c),
        "setLangIcon": lambda d, s, c: (d.ellipse([s * 0.2, s * 0.2, s * 0.8, s * 0.8], outline=c, width=3),
                                        d.line([(s * 0.2, s / 2), (s * 0.8, s / 2)], fill=c, width=3)),
        "delayPhotography": lambda d, s, c: (d.rectangle([s * 0.15, s * 0.3, s * 0.85, s * 0.75], outline=c, width=3),
                                             d.ellipse([s * 0.38, s * 0.4, s * 0.62, s * 0.64], outline=c, width=3)),
        "detailedInfoIcon": lambda d, s, c: (d.ellipse([s * 0.2, s * 0.2, s * 0.8, s * 0.8], outline=c, width=3),
                                             d.line([(s / 2, s * 0.45), (s / 2, s * 0.68)], fill=c, width=4)),
        "updateIcon": lambda d, s, c: (arrow(d, s, c, True, 4), d.line([(s * 0.25, s * 0.8), (s * 0.75, s * 0.8)], fill=c, width=4)),
        "resetIcon": lambda d, s, c: d.arc([s * 0.2, s * 0.2, s * 0.8, s * 0.8], 40, 330, fill=c, width=4),
        "maintainIcon": lambda d, s, c: d.line([(s * 0.25, s * 0.75), (s * 0.7, s * 0.3)], fill=c, width=6),
        "lightIntencitySet": lambda d, s, c: (d.ellipse([s * 0.35, s * 0.35, s * 0.65, s * 0.65], fill=c),
                                              [d.line([(s / 2, s * 0.1), (s / 2, s * 0.25)], fill=c, width=3)]),
    }
    for name, draw in shapes.items():
        for state, colour in (("checked", GREEN), ("unchecked", WHITE)):
            for suffix, size in (("", 64), ("_88", 88)):
                img, d = icon(size)
                draw(d, size, colour)
                save(out, "%s_%s%s.png" % (name, state, suffix), img)
    path = os.path.join(out, "cleanScreenIcon_checked.gif")
    if not os.path.exists(path):
        frames = []
        for step in range(6):
            img, d = icon(64)
            y = 12 + step * 8
            d.rectangle([12, 12, 52, 52], outline=WHITE, width=3)
            d.line([(14, y), (50, y)], fill=WHITE, width=4)
            frames.append(img)
        frames[0].save(path, save_all=True, append_images=frames[1:], duration=120, loop=0, disposal=2)
    img, d = icon(19)
    d.line([(5, 3), (13, 9), (5, 15)], fill=GREEN, width=3)
    save(out, "arrowIcon_green.png", img)


def font(size):
    """The installed CJK face when there is one (it is what the device root links), else PIL's own."""
    for path in ("/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc",
                 "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"):
        if os.path.exists(path):
            return ImageFont.truetype(path, size)
    return ImageFont.load_default()


def logo(width, height, word="TESSARON"):
    """The house mark: a green block and the name in white, scaled to the height."""
    img = Image.new("RGBA", (width, height), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    side = height - 4
    d.rounded_rectangle([0, 2, side, 2 + side], max(2, side // 5), fill=GREEN)
    d.rectangle([side * 0.3, 2 + side * 0.3, side * 0.7, 2 + side * 0.7], fill=(16, 18, 22))
    x = side + max(4, side // 3)
    size = max(8, int(height * 0.75))
    f = font(size)
    box = d.textbbox((0, 0), word, font=f)
    while box[2] > width - x and size > 8:
        size -= 1
        f = font(size)
        box = d.textbbox((0, 0), word, font=f)
    d.text((x, (height - (box[3] + box[1])) / 2), word, fill=WHITE, font=f)
    return img


def home_pictures(out):
    """Home screen logo and its two big buttons, the first start's logo and row arrow, cloud account pictures."""
    save(out, "mainPageLogo.png", logo(268, 36))
    save(out, "mainPageLogo268_36.png", logo(268, 36))
    save(out, "mainPageLogoFirst.png", logo(120, 16))
    save(out, "dunmarra_logo_268_69.png", logo(268, 69, "DUNMARRA"))

    def printer(d, s, c):
        w = max(3, s // 16)
        d.rectangle([s * 0.2, s * 0.12, s * 0.8, s * 0.88], outline=c, width=w)
        d.line([(s * 0.2, s * 0.55), (s * 0.8, s * 0.55)], fill=c, width=w)
        d.rectangle([s * 0.38, s * 0.3, s * 0.62, s * 0.42], fill=c)
        d.line([(s * 0.5, s * 0.12), (s * 0.5, s * 0.3)], fill=c, width=w)

    def gear(d, s, c):
        w = max(3, s // 16)
        for i in range(8):
            a = i * 3.14159 / 4
            x, y = s / 2 + s * 0.36 * math.cos(a), s / 2 + s * 0.36 * math.sin(a)
            d.ellipse([x - s * 0.08, y - s * 0.08, x + s * 0.08, y + s * 0.08], fill=c)
        d.ellipse([s * 0.22, s * 0.22, s * 0.78, s * 0.78], fill=c)
        d.ellipse([s * 0.38, s * 0.38, s * 0.62, s * 0.62], fill=(16, 18, 22))
        del w

    for name, draw in (("printIcon", printer), ("settingIcon", gear)):
        for state, colour in (("checked", GREEN), ("unchecked", WHITE)):
            img, d = icon(64)
            draw(d, 64, colour)
            save(out, "%s_%s.png" % (name, state), img)
    img, d = icon(19)
    d.line([(5, 3), (13, 9), (5, 15)], fill=WHITE, width=3)
    save(out, "arrowIcon_white.png", img)

    def person(size, colour, ring):
        img, d = icon(size)
        d.ellipse([1, 1, size - 2, size - 2], outline=ring, width=max(2, size // 30))
        d.ellipse([size * 0.35, size * 0.2, size * 0.65, size * 0.5], fill=colour)
        d.pieslice([size * 0.2, size * 0.55, size * 0.8, size * 1.05], 180, 360, fill=colour)
        return img

    save(out, "detailInfoBinding_notAdded_74.png", person(74, (80, 84, 90), (80, 84, 90)))
    save(out, "detailInfoBinding_userOrvantix_80.png", person(80, WHITE, GREEN))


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
    file_pictures(out)
    settings_model_pictures(out)
    print_progress_pictures(out)
    service_pictures(out)
    update_pictures(out)
    accessory_pictures(out)
    wifi_service_pictures(out)
    settings_menu_pictures(out)
    home_pictures(out)
    # The progress arc's done mark: a white tick on a green disc.
    img, d = icon(64)
    d.ellipse([2, 2, 61, 61], fill=GREEN)
    d.line([(17, 33), (28, 44), (48, 22)], fill=WHITE, width=6, joint="curve")
    save(out, "tickCheckIcon_white_large.png", img)


if __name__ == "__main__":
    main()
