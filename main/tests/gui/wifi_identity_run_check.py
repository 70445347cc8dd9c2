#!/usr/bin/env python3
"""The printer's network and identity on one product, as a new user meets them: ./run.sh headless on a fresh
root, driven only through the touch panel.

Welcome screen to the Wi-Fi list (the station on "Workshop", stored and joined); "Office-5G" with a wrong pass
phrase typed on the panel's keyboard: the panel says it could not connect, the station is back on "Workshop"
within 30 s and the stored configuration holds neither the wrong pass phrase nor "Office-5G"; the open network
"Guest" joins with an empty pass phrase. Then the cloud binding's QR code (zbarimg on the panel picture) holds
dn.txt's name and the station interface's hardware address, and the device information shows snum.txt's
serial number and the station's address.

usage: wifi_identity_run_check.py SOURCE_DIR BUILD_DIR PRODUCT [--keep DIR]
  --keep DIR  leave the panel pictures of every step (and the root's logs) in DIR
"""
import os
import subprocess
import sys

import firstprint_run_check
from firstprint_run_check import Failure, run_check

WRONG_PHRASE = "qwertyuiop"  # on the keyboard's first page, and not Office-5G's
BACK_WITHIN_S = 30


def read(p, device_path):
    try:
        with open(os.path.join(p.root, device_path.lstrip("/")), encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def connected(p):
    return read(p, "/etc/wifi/simconnected").strip()


def stored(p):
    return read(p, "/etc/wifi/wpa_supplicant.conf")


def welcome_to_wifi_list(p):
    firstprint_run_check.welcome_to_wifi_list(p)
    if connected(p) != "Workshop":
        raise Failure("a new root's station is on %r, not Workshop" % connected(p))


def type_phrase(p, phrase):
    """Opens the keyboard from the pass-phrase field (between the prompt and the hint) and types phrase."""
    prompt = p.wait_text("Enter the password:", 30)
    hint = p.wait_text("The password has at least 8 characters", 10)
    p.tap((prompt[0] + prompt[2]) // 2, (prompt[3] + hint[1]) // 2)
    for key in phrase:
        p.tap_text(key, 10)
    p.tap_image("S:keyboard_join")
    p.wait(lambda: p.find("•" * len(phrase)), 10, "the field does not show %d hidden characters: %s"
           % (len(phrase), p.describe()))


def wrong_phrase_elsewhere(p):
    before = stored(p)
    p.tap_text("Office-5G")
    type_phrase(p, WRONG_PHRASE)
    p.tap_text("Connect")
    p.wait_text("Could not connect. Try again?", 60)
    p.snap("could not connect")
    p.wait(lambda: connected(p) == "Workshop", BACK_WITHIN_S,
           "the station is not back on Workshop %d s after the failed join (it is on %r)"
           % (BACK_WITHIN_S, connected(p)))
    conf = stored(p)
    if WRONG_PHRASE in conf or "Office-5G" in conf:
        raise Failure("the failed join stays in the stored configuration:\n" + conf)
    if conf != before:
        raise Failure("the stored configuration changed:\n%s\nwas:\n%s" % (conf, before))
    p.tap_text("Back")
    p.tap_image("S:returnIcon")
    # Back on the list, Workshop's row is the ticked one.
    def workshop_ticked():
        row, tick = p.find("Workshop"), p.find_image("S:tickCheckIcon")
        return row and tick and tick[1] < row[3] and row[1] < tick[3]
    p.wait(workshop_ticked, 30, "the list does not tick Workshop: " + p.describe())
    p.snap("back on Workshop")


def open_network(p):
    p.tap_text("Guest")
    p.wait_text("Enter the password:", 30)
    p.tap_text("Connect")
    p.wait(lambda: connected(p) == "Guest", 30, "the open network was not joined with an empty pass phrase: "
           + p.describe())
    p.wait(lambda: p.find("Home"), 30, "the list did not come back after the join: " + p.describe())
    if "\tssid=\"Guest\"\n\tkey_mgmt=NONE\n" not in stored(p):
        raise Failure("Guest is not stored as an open network:\n" + stored(p))


def settings_row(p, text):
    """Taps a row of the settings menu, paging down until it shows."""
    for _ in range(5):
        if p.find(text):
            break
        p.tap_image("S:downPageIcon")
    p.tap_text(text)


def identity(p):
    p.tap_text("Home")
    p.tap_text("Settings")
    settings_row(p, "Cloud binding")
    p.wait_text("Cloud binding", 30)
    p.wait(lambda: not p.find("Settings"), 10, "the settings stayed: " + p.describe())
    p.picture()
    p.snap("cloud binding")
    decoded = subprocess.run(["zbarimg", "--raw", "-q", p.png], capture_output=True, text=True).stdout
    mac = read(p, "/device/VBK/factory/wifi_mac.txt").strip().replace(":", "").upper()
    want = read(p, "/device/VBK/factory/dn.txt").strip() + "\n" + mac + "\n"
    if decoded != want:
        raise Failure("the binding QR code reads %r, not %r" % (decoded, want))
    p.tap_image("S:returnIcon")
    settings_row(p, "Device information")
    serial = read(p, "/device/VBK/factory/snum.txt").strip()
    p.wait(lambda: p.find(serial) and p.find("127.0.0.1"), 30,
           "the device information lacks the serial %s or the address: %s" % (serial, p.describe()))
    p.snap("device information")


def run(p):
    p.start()
    welcome_to_wifi_list(p)
    wrong_phrase_elsewhere(p)
    open_network(p)
    identity(p)


def main():
    def steps(p):
        run(p)
        return ("a wrong pass phrase left the station on Workshop, Guest joined open, the QR code and the device "
                "information name the printer")
    return run_check("wifiidentity", steps,
                     ("tessaron.out", "mnt/UDISK/trovRunning.log", "panel.txt", "etc/wifi/wpa_supplicant.conf"))


if __name__ == "__main__":
    sys.exit(main())
