#!/usr/bin/env python3
"""A recording stand-in for a system program the printer starts (swupdate_cmd.sh, opkg, reboot, killall).

usage: standin.py LOG NAME STATUS_FILE [args...]

Appends one JSON line {"program": NAME, "args": [...]} to LOG and exits with the number in STATUS_FILE
(0 when it is missing). It does nothing else: no test can reboot, kill or install anything on the host.
"""
import json
import sys


def main():
    log, name, status_file = sys.argv[1:4]
    with open(log, "a") as f:
        f.write(json.dumps({"program": name, "args": sys.argv[4:]}) + "\n")
    try:
        with open(status_file) as f:
            return int(f.read().strip() or 0)
    except (OSError, ValueError):
        return 0


if __name__ == "__main__":
    sys.exit(main())
