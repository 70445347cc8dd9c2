#!/usr/bin/env python3
"""Prints a picture file as JSON {"mode", "width", "height", "pixels" (hex of the raw bytes)}, read with PIL:
an independent reader for pictures the printer writes."""
import json
import sys

from PIL import Image

with Image.open(sys.argv[1]) as image:
    print(json.dumps({"mode": image.mode, "width": image.width, "height": image.height,
                      "pixels": image.tobytes().hex()}))
