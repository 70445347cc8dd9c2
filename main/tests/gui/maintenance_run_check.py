#!/usr/bin/env python3
"""The maintenance reminders on a new printer, as a user meets them: ./run.sh headless on a fresh root, driven only
through the touch panel.

A new root has its reminders off, so the title bar shows no maintenance picture to tap: the overview is reached
from the home screen's settings menu. There the reminders are switched on (the maintenance file says so and the
parts' rows show), and after leaving, the same way leads back to switch them off again.

usage: maintenance_run_check.py SOURCE_DIR BUILD_DIR PRODUCT [--keep DIR]
  --keep DIR  leave the panel pictures of every step (and the root's logs) in DIR
"""
import json
import os
import sys

import firstprint_run_check
from firstprint_run_check import Failure, run_check
from wifi_identity_run_check import settings_row


def reminders_on(p):
    """maintainEnable as the maintenance file holds it; None while there is no such file."""
    try:
        with open(os.path.join(p.root, "device/maintainCofig.json"), encoding="utf-8") as f:
            return json.load(f).get("maintainEnable")
    except (FileNotFoundError, ValueError):
        return None


def switch_reminders(p, on):
    p.tap_image("S:switchIcon_unchecked" if on else "S:switchIcon_checked")
    p.wait(lambda: reminders_on(p) is on, 30, "the maintenance file does not say maintainEnable=%s" % on)
    p.wait(lambda: bool(p.find("Custom")) == on, 30,
           "the parts' rows are %s: %s" % ("missing" if on else "still shown", p.describe()))


def run(p):
    p.start()
    firstprint_run_check.first_start(p)
    if p.find_image("S:deviceMaintainTitleIcon"):
        raise Failure("a new root shows the title bar's maintenance picture")
    p.tap_text("Settings")
    settings_row(p, "Maintenance")
    p.wait_text("Reminders", 30)
    if reminders_on(p) or p.find("Custom"):
        raise Failure("a new root has its reminders on: " + p.describe())
    p.snap("maintenance reached, reminders off")
    switch_reminders(p, True)
    p.snap("maintenance, reminders on")
    p.tap_image("S:returnIcon")
    settings_row(p, "Maintenance")
    p.wait_text("Custom", 30)
    p.snap("maintenance reached again, reminders on")
    switch_reminders(p, False)
    p.snap("maintenance, reminders off again")


def main():
    def steps(p):
        run(p)
        return "reminders off by default were switched on and off again through the home screen's settings menu"
    return run_check("maintenance", steps, ("tessaron.out", "mnt/UDISK/trovRunning.log", "panel.txt",
                                            "device/maintainCofig.json"))


if __name__ == "__main__":
    sys.exit(main())
