"""Whether a signed PE file is its unsigned original plus a signature only:
signed_copy.py <unsigned> <signed>

Authenticode signing may change exactly three things: the header checksum,
the certificate table's directory entry, and what follows the image (zero
padding to 8 bytes, then the certificate table). Everything else, the
resource section with the version resource among it, must be byte for byte
the same. Prints what differs; exit 0 when nothing else does.
"""
import struct
import sys


def layout(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    sections = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    table = optional + optional_size
    rsrc = None
    for i in range(sections):
        at = table + 40 * i
        if data[at:at + 8].rstrip(b"\0") == b".rsrc":
            size, offset = struct.unpack_from("<II", data, at + 16)
            rsrc = (offset, size)
    return {"checksum": optional + 64, "security": directories + 4 * 8, "rsrc": rsrc}


def main(unsigned_path, signed_path):
    u = open(unsigned_path, "rb").read()
    s = open(signed_path, "rb").read()
    lu, ls = layout(u), layout(s)
    problems = []
    if struct.unpack_from("<II", u, lu["security"]) != (0, 0):
        problems.append("the unsigned file already has a certificate table")
    offset, size = struct.unpack_from("<II", s, ls["security"])
    if size == 0 or offset + size != len(s):
        problems.append("the signed file's certificate table is not its end (%d+%d of %d)" % (offset, size, len(s)))
    if offset < len(u) or offset - len(u) >= 8 or any(s[len(u):offset]):
        problems.append("between the image and the certificate table: not zero padding to 8 bytes")
    allowed = set(range(lu["checksum"], lu["checksum"] + 4)) | set(range(lu["security"], lu["security"] + 8))
    changed = [i for i in range(min(len(u), len(s))) if u[i] != s[i] and i not in allowed]
    if changed:
        problems.append("%d image bytes changed, the first at 0x%x" % (len(changed), changed[0]))
    if lu["rsrc"] != ls["rsrc"]:
        problems.append("resource section added, removed or moved: %r, %r" % (lu["rsrc"], ls["rsrc"]))
    elif lu["rsrc"] is not None:
        at, n = lu["rsrc"]
        version = b"V\0S\0_\0V\0E\0R\0S\0I\0O\0N\0_\0I\0N\0F\0O"
        if u[at:at + n] != s[at:at + n] or (version in u[at:at + n]) != (version in s[at:at + n]):
            problems.append("the resources (VS_VERSIONINFO among them) differ")
    for p in problems:
        print("%s: %s" % (signed_path, p))
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: signed_copy.py <unsigned> <signed>")
    sys.exit(main(*sys.argv[1:]))
