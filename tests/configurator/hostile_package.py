#!/usr/bin/env python3
"""Writes component packages built to exhaust a reader's memory or time.

amplified ARCHIVE ENTRIES NAME_LENGTH EXTRA_LENGTH CENTRAL_NAMES
    One local header (a NAME_LENGTH-byte name, an EXTRA_LENGTH-byte extra
    field, no data) and ENTRIES central headers that all point at it, with the
    local name ("same") or none ("empty"). A reader that takes each entry's
    name and extra field from its local header holds them ENTRIES times.
headers ARCHIVE ENTRIES EXTRA_LENGTH
    ENTRIES empty entries, each with a local header of its own that carries
    an EXTRA_LENGTH-byte extra field: nothing shared, just large headers.
bomb ARCHIVE SIZE
    A component package whose data entry "settings.dat" inflates to SIZE
    bytes of "a" from about SIZE / 1000 bytes.
nested ARCHIVE DEPTH
    A component package whose "cp_data.xml" nests DEPTH elements in one
    another inside "configuration".
filled ARCHIVE KIND SIZE
    A component package as large as the tool reads: both descriptors filled
    up to SIZE bytes with empty elements (KIND "elements") or with elements
    of 256 attributes each ("attributes"), or the page and the data of SIZE
    bytes each ("texts").

The component packages are named after their archive and hold a page for
"en"; every entry is deflated, with its sizes and CRC in both headers.
"""
import os
import struct
import sys
import zlib

LOCAL = struct.Struct("<4sHHHHHIIIHH")
CENTRAL = struct.Struct("<4sHHHHHHIIIHHHHHII")
END = struct.Struct("<4sHHHHIIH")
BLOCK = 1 << 20


def deflate(data):
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    return packer.compress(data) + packer.flush()


def repeated_deflate(byte, size):
    """The raw deflate stream of SIZE copies of BYTE and its CRC-32, without
    compressing SIZE bytes: one fully flushed block of 1 MiB stands alone, so
    it can be repeated."""
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    block = packer.compress(byte * BLOCK) + packer.flush(zlib.Z_FULL_FLUSH)
    whole, rest = divmod(size, BLOCK)
    tail = packer.compress(byte * rest) + packer.flush()
    crc = 0
    chunk = byte * BLOCK
    for _ in range(whole):
        crc = zlib.crc32(chunk, crc)
    crc = zlib.crc32(byte * rest, crc)
    return block * whole + tail, crc


def write_archive(path, entries):
    """ENTRIES: (name, compressed data, CRC-32, size[, method, extra field])."""
    with open(path, "wb") as out:
        central = b""
        for name, data, crc, size, *rest in entries:
            method, extra = rest if rest else (8, b"")
            name = name.encode()
            offset = out.tell()
            out.write(LOCAL.pack(b"PK\3\4", 20, 0, method, 0, 0x5863, crc, len(data), size,
                                 len(name), len(extra)))
            out.write(name + extra + data)
            central += CENTRAL.pack(b"PK\1\2", 20, 20, 0, method, 0, 0x5863, crc, len(data), size,
                                    len(name), 0, 0, 0, 0, 0, offset) + name
        start = out.tell()
        out.write(central)
        out.write(END.pack(b"PK\5\6", 0, 0, len(entries), len(entries), len(central), start, 0))


def text_entry(name, text):
    data = text.encode()
    return (name, deflate(data), zlib.crc32(data), len(data))


def component(path, cp_data, data_entry, page="<p>CONFIG_DATA</p>", filler=""):
    base = os.path.splitext(os.path.basename(path))[0]
    write_archive(path, [
        text_entry(base + ".xml", "<component><filename>widget.dll</filename>%s</component>" % filler),
        text_entry("cp_data.xml", cp_data),
        text_entry("page_en.htm", page),
        data_entry,
    ])


def descriptor(inner=""):
    return ("<configuration>" + inner
            + '<configui><filename lang="en">page_en.htm</filename></configui>'
            + "<config_file><filename>settings.dat</filename></config_file>"
            + "</configuration>")


def extra_field(length):
    """An extra field of LENGTH bytes: one block of an unassigned kind."""
    if length < 4:
        return b"x" * length
    return b"\xfe\xca" + struct.pack("<H", length - 4) + b"x" * (length - 4)


def large_headers(path, entries, extra_length):
    extra = extra_field(extra_length)
    write_archive(path, [("e%05d" % index, b"", 0, 0, 0, extra) for index in range(entries)])


def amplified(path, entries, name_length, extra_length, central_names):
    name = b"n" * name_length
    extra = extra_field(extra_length)
    central_name = name if central_names == "same" else b""
    with open(path, "wb") as out:
        out.write(LOCAL.pack(b"PK\3\4", 20, 0, 0, 0, 0, 0, 0, 0, len(name), len(extra)))
        out.write(name + extra)
        start = out.tell()
        header = CENTRAL.pack(b"PK\1\2", 20, 20, 0, 0, 0, 0, 0, 0, 0, len(central_name), 0, 0, 0,
                              0, 0, 0) + central_name
        out.write(header * entries)
        out.write(END.pack(b"PK\5\6", 0, 0, entries, entries, len(header) * entries, start, 0))


def filled(path, kind, size):
    if kind == "texts":
        page = "<p>CONFIG_DATA</p>"
        component(path, descriptor(), text_entry("settings.dat", "d" * size),
                  page + "p" * (size - len(page)))
        return
    unit = "<n/>" if kind == "elements" else \
        "<n " + " ".join('a%d=""' % i for i in range(256)) + "/>"
    filler = unit * ((size - len(descriptor())) // len(unit))
    component(path, descriptor(filler), text_entry("settings.dat", "a=1"), filler=filler)


def main(argv):
    if len(argv) == 6 and argv[0] == "amplified":
        amplified(argv[1], int(argv[2]), int(argv[3]), int(argv[4]), argv[5])
    elif len(argv) == 4 and argv[0] == "headers":
        large_headers(argv[1], int(argv[2]), int(argv[3]))
    elif len(argv) == 3 and argv[0] == "bomb":
        data, crc = repeated_deflate(b"a", int(argv[2]))
        component(argv[1], descriptor(), ("settings.dat", data, crc, int(argv[2])))
    elif len(argv) == 4 and argv[0] == "filled":
        filled(argv[1], argv[2], int(argv[3]))
    elif len(argv) == 3 and argv[0] == "nested":
        depth = int(argv[2])
        component(argv[1], descriptor("<n>" * depth + "</n>" * depth),
                  text_entry("settings.dat", "a=1"))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
