#!/usr/bin/env python3
"""Independent writer and reader of component archives for the tool's tests.

write ARCHIVE
    Reads {"stub": HEX, "entries": [[NAME, HEX], ...], "streamed": BOOL} from
    standard input and writes the archive with Python's zipfile, deflated, the
    stub in front; streamed, through an output that cannot seek, as on a pipe,
    so that every entry has a data descriptor (flag bit 3).
read ARCHIVE
    Prints the archive as JSON: testzip's verdict, the bytes in front of the
    first entry, and every entry in directory order with its header values,
    those its local header holds, and data (read, and so CRC-checked, by
    zipfile).
"""
import json
import os
import sys
import zipfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from zip_layout import Unseekable, local_header  # noqa: E402


def write_archive(path, layout):
    with open(path, "wb") as out:
        out.write(bytes.fromhex(layout.get("stub", "")))
        target = Unseekable(out) if layout.get("streamed") else out
        with zipfile.ZipFile(target, "w", compression=zipfile.ZIP_DEFLATED) as archive:
            for name, data in layout["entries"]:
                info = zipfile.ZipInfo(name, date_time=(2024, 3, 3, 13, 5, 8))
                info.compress_type = zipfile.ZIP_DEFLATED
                archive.writestr(info, bytes.fromhex(data))


def read_archive(path):
    with open(path, "rb") as raw:
        whole = raw.read()
    with zipfile.ZipFile(path) as archive:
        infos = archive.infolist()
        start = min([i.header_offset for i in infos], default=0)
        entries = [{
            "name": info.filename,
            "method": info.compress_type,
            "flags": info.flag_bits,
            "crc": info.CRC,
            "compressed": info.compress_size,
            "size": info.file_size,
            "local": local_header(whole, info.header_offset),
            "date_time": list(info.date_time),
            "data": archive.read(info).hex(),
        } for info in infos]
        print(json.dumps({
            "bad": archive.testzip(),
            "prefix": whole[:start].hex(),
            "entries": entries,
        }))


def main(argv):
    if len(argv) == 2 and argv[0] == "write":
        write_archive(argv[1], json.load(sys.stdin))
    elif len(argv) == 2 and argv[0] == "read":
        read_archive(argv[1])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
