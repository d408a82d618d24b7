"""Zips a folder reproducibly: zip_tree.py <folder> <archive> <epoch seconds> [<folder inside>].

Entries are the folder's files (no directory entries) in sorted order, each
stamped with the given time and stored with fixed permissions, so the same
files always give the same archive bytes. With a folder inside, every entry lies
under it, so that the archive unpacks into a folder of its own.
"""
import os
import sys
import time
import zipfile

ZIP_EPOCH_MIN = 315532800  # 1980-01-01, the earliest time a zip entry can hold


def main(folder, archive, epoch, inside=""):
    stamp = time.gmtime(max(int(epoch), ZIP_EPOCH_MIN))[:6]
    names = []
    for top, dirs, files in os.walk(folder):
        for f in files:
            names.append(os.path.relpath(os.path.join(top, f), folder).replace(os.sep, "/"))
    names.sort()
    prefix = inside.strip("/") + "/" if inside else ""
    tmp = archive + ".part"
    with zipfile.ZipFile(tmp, "w") as z:
        for name in names:
            info = zipfile.ZipInfo(prefix + name, stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            info.external_attr = 0o100644 << 16
            with open(os.path.join(folder, name), "rb") as f:
                z.writestr(info, f.read(), compresslevel=9)
    os.replace(tmp, archive)


if __name__ == "__main__":
    if len(sys.argv) not in (4, 5):
        sys.exit("usage: zip_tree.py <folder> <archive> <epoch seconds> [<folder inside>]")
    main(*sys.argv[1:])
