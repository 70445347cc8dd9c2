#!/usr/bin/env python3
"""Prints an INI file as JSON ({section: {key: value}}), read with configparser: an independent reader for
files the printer writes. Keys keep their case; values are the raw text."""
import configparser
import json
import sys

parser = configparser.ConfigParser(interpolation=None, strict=False)
parser.optionxform = str
with open(sys.argv[1], encoding="utf-8") as f:
    parser.read_file(f)
print(json.dumps({s: dict(parser.items(s, raw=True)) for s in parser.sections()}, ensure_ascii=False))
