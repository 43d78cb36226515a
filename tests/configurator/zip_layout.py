"""What the archive tests' Python oracles share: writing as on a pipe, and
the values an entry's local header itself holds."""
import struct
import sys


class Unseekable:
    """An output that tells its position but cannot seek, like a pipe:
    zipfile then writes every entry with a data descriptor (flag bit 3, no
    sizes or CRC in the local header)."""

    def __init__(self, out):
        self.out = out

    def write(self, data):
        return self.out.write(data)

    def tell(self):
        return self.out.tell()

    def flush(self):
        self.out.flush()


def local_header(whole, offset):
    """The flags, CRC and sizes of the local header at OFFSET in WHOLE."""
    fields = struct.unpack_from("<4s2x2H4x3I", whole, offset)
    if fields[0] != b"PK\x03\x04":
        sys.exit("no local header at %d" % offset)
    return {"flags": fields[1], "crc": fields[3], "compressed": fields[4], "size": fields[5]}
