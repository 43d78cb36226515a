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
fields ARCHIVE
    Writes a stored and a deflated entry whose header fields all hold values
    of their own, so that a field read from the wrong place shows.
"""
import hashlib
import json
import os
import struct
import sys
import zipfile

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from zip_layout import Unseekable, local_header  # noqa: E402

# Signature, made by, needed, flags, method, time, date, CRC, sizes, the
# lengths of name, extra field and comment, first disk, attributes, offset.
CENTRAL_HEADER = "<4s6H3L5HLL"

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
                "made_by": (info.create_system << 8) | info.create_version,
                "needed": info.extract_version,
                "volume": info.volume,
                "internal": info.internal_attr,
                "external": info.external_attr,
                "extra": info.extra.hex(),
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


def write_fields(path):
    entries = [
        # name, method, time stamp, made by (system, version), needed,
        # disk number start, internal and external attributes, extra field
        ("first.txt", zipfile.ZIP_STORED, (2031, 7, 19, 21, 43, 58), (3, 63), 31,
         5, 0x0001, 0x81A40020, b"\xfe\xca\x04\x00ABCD"),
        ("second.bin", zipfile.ZIP_DEFLATED, (1999, 12, 30, 4, 5, 6), (0, 45), 40,
         9, 0x0002, 0x00000021, b"\xef\xbe\x02\x00xy"),
    ]
    with zipfile.ZipFile(path, "w") as archive:
        archive.comment = b"fields"
        for (name, method, stamp, made_by, needed, _, internal, external,
             extra) in entries:
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.compress_type = method
            info.create_system, info.create_version = made_by
            info.extract_version = needed
            info.internal_attr = internal
            info.external_attr = external
            info.extra = extra
            archive.writestr(info, (name * 500).encode())
        start = archive.start_dir
    # zipfile always writes disk 0 as an entry's first disk: set it here.
    with open(path, "r+b") as out:
        whole = bytearray(out.read())
        at = start
        for entry in entries:
            header = list(struct.unpack_from(CENTRAL_HEADER, whole, at))
            if header[0] != b"PK\x01\x02":
                sys.exit("no central header at %d" % at)
            header[13] = entry[5]
            struct.pack_into(CENTRAL_HEADER, whole, at, *header)
            at += struct.calcsize(CENTRAL_HEADER) + sum(header[10:13])
        out.seek(0)
        out.write(whole)


def main(argv):
    if len(argv) >= 2 and argv[0] == "list":
        list_archive(argv[1])
    elif len(argv) == 2 and argv[0] == "fields":
        write_fields(argv[1])
    elif len(argv) >= 5 and argv[0] in ("write", "stream"):
        write_archive(argv[1], argv[2], argv[3], argv[4], argv[5:], argv[0] == "stream")
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
