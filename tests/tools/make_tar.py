#!/usr/bin/env python3
"""Writes a gzip-compressed tar archive from a JSON list of members, including the hostile kinds an
unpacker must refuse.

usage: make_tar.py OUT.tar.gz '[{"name": "a.swr", "data": "text"}, ...]'

member: name, and type "file" (default, with "data"), "dir", "symlink" or "hardlink" (with "target"),
"fifo" or "chardev". Names are written exactly as given ("/abs", "../up", "a b").
"""
import io
import json
import sys
import tarfile

KINDS = {"file": tarfile.REGTYPE, "dir": tarfile.DIRTYPE, "symlink": tarfile.SYMTYPE,
         "hardlink": tarfile.LNKTYPE, "fifo": tarfile.FIFOTYPE, "chardev": tarfile.CHRTYPE}


def main():
    out, members = sys.argv[1], json.loads(sys.argv[2])
    with tarfile.open(out, "w:gz", format=tarfile.GNU_FORMAT) as tar:
        for m in members:
            info = tarfile.TarInfo(m["name"])
            info.type = KINDS[m.get("type", "file")]
            info.mode = 0o755 if info.type == tarfile.DIRTYPE else 0o644
            info.mtime = 1700000000
            data = m.get("data", "").encode()
            if info.type == tarfile.REGTYPE:
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
            else:
                info.linkname = m.get("target", "")
                tar.addfile(info)


if __name__ == "__main__":
    main()
