#!/usr/bin/env python3
"""Writes a component archive: make_component.py ARCHIVE FILE...

Each file becomes an entry under its own base name, deflated, in the order
given, with a fixed time stamp so that the archive is the same on every build.
Real sizes and CRC-32 values stand in every local header, as the tool needs.
"""
import os
import sys
import zipfile


def main(argv):
    if len(argv) < 2:
        sys.exit(__doc__)
    archive, files = argv[0], argv[1:]
    partial = archive + ".part"
    with zipfile.ZipFile(partial, "w", compression=zipfile.ZIP_DEFLATED) as out:
        for path in files:
            info = zipfile.ZipInfo(os.path.basename(path), date_time=(2024, 1, 1, 12, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            with open(path, "rb") as source:
                out.writestr(info, source.read())
    os.replace(partial, archive)


if __name__ == "__main__":
    main(sys.argv[1:])
