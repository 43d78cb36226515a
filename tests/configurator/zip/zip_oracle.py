#!/usr/bin/env python3
"""Independent reader and writer of ZIP archives for the archive module's tests.

list ARCHIVE
    Prints the archive as JSON: every entry's header values and the SHA-256 of
    its data (read, and so CRC-checked, by Python's zipfile), testzip's verdict
    and the archive comment in hex.
write ARCHIVE METHOD STUB COMMENT NAME=FILE...
    Writes an archive; METHOD is stored, deflated or bzip2; STUB is a file whose
    bytes go in front, or "-"; COMMENT is the archive comment in hex, or "-".
stream ARCHIVE METHOD STUB COMMENT NAME=FILE...
    The same through an output that cannot seek, as on a pipe: zipfile then
    writes every entry with a data descriptor (flag bit 3, no sizes or CRC in
    the local header).
"""
import hashlib
import json
import os
import sys
import zipfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from zip_layout import Unseekable, local_header  # noqa: E402

METHODS = {
    "stored": zipfile.ZIP_STORED,
    "deflated": zipfile.ZIP_DEFLATED,
    "bzip2": zipfile.ZIP_BZIP2,
}


def list_archive(path):
    with open(path, "rb") as raw:
        whole = raw.read()
    with zipfile.ZipFile(path) as archive:
        entries = []
        for info in archive.infolist():
            data = archive.read(info)
            entries.append({
                "name": info.filename,
                "method": info.compress_type,
                "flags": info.flag_bits,
                "crc": info.CRC,
                "compressed": info.compress_size,
                "size": info.file_size,
                "date_time": list(info.date_time),
                "offset": info.header_offset,
                "local": local_header(whole, info.header_offset),
                "sha256": hashlib.sha256(data).hexdigest(),
            })
        print(json.dumps({
            "bad": archive.testzip(),
            "comment": archive.comment.hex(),
            "entries": entries,
        }))


def write_archive(path, method, stub, comment, entries, streamed=False):
    with open(path, "wb") as out:
        if stub != "-":
            with open(stub, "rb") as prefix:
                out.write(prefix.read())
        target = Unseekable(out) if streamed else out
        with zipfile.ZipFile(target, "w", compression=METHODS[method]) as archive:
            if comment != "-":
                archive.comment = bytes.fromhex(comment)
            for entry in entries:
                name, source = entry.split("=", 1)
                info = zipfile.ZipInfo(name, date_time=(2024, 3, 3, 13, 5, 8))
                info.compress_type = METHODS[method]
                with open(source, "rb") as data:
                    archive.writestr(info, data.read())


def main(argv):
    if len(argv) >= 2 and argv[0] == "list":
        list_archive(argv[1])
    elif len(argv) >= 5 and argv[0] in ("write", "stream"):
        write_archive(argv[1], argv[2], argv[3], argv[4], argv[5:], argv[0] == "stream")
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
