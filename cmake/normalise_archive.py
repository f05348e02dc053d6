#!/usr/bin/env python3
"""Rewrites a .zip or .tar.gz archive so that its bytes depend only on the
files it holds: entries in sorted order, each dated EPOCH, owned by root
(tar) or by nobody (zip: no owner fields), mode 0755 when executable and
0644 otherwise; the gzip header carries EPOCH and no file name.

Usage: normalise_archive.py EPOCH ARCHIVE
"""

import gzip
import io
import sys
import tarfile
import time
import zipfile


def normal_mode(mode, is_dir):
    return 0o755 if is_dir or mode & 0o111 else 0o644


def normalise_zip(path, epoch):
    with zipfile.ZipFile(path) as source:
        entries = [(info, source.read(info)) for info in source.infolist()]
    date_time = time.gmtime(epoch)[:6]
    with zipfile.ZipFile(path, "w") as target:
        for info, data in sorted(entries, key=lambda entry: entry[0].filename):
            is_dir = info.is_dir()
            entry = zipfile.ZipInfo(info.filename, date_time)
            entry.create_system = 3  # Unix, so that the mode counts
            entry.external_attr = ((0o040000 if is_dir else 0o100000)
                                   | normal_mode(info.external_attr >> 16, is_dir)) << 16
            entry.compress_type = zipfile.ZIP_STORED if is_dir else zipfile.ZIP_DEFLATED
            target.writestr(entry, data, compresslevel=9)


def normalise_tar_gz(path, epoch):
    with tarfile.open(path, "r:gz") as source:
        entries = [(member, source.extractfile(member).read() if member.isfile() else None)
                   for member in source.getmembers()]
    out = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=out, mtime=epoch) as packed:
        with tarfile.open(fileobj=packed, mode="w", format=tarfile.PAX_FORMAT) as target:
            for member, data in sorted(entries, key=lambda entry: entry[0].name):
                member.mtime = epoch
                member.uid = member.gid = 0
                member.uname = member.gname = "root"
                member.mode = normal_mode(member.mode, member.isdir())
                member.pax_headers = {}
                target.addfile(member, io.BytesIO(data) if data is not None else None)
    with open(path, "wb") as f:
        f.write(out.getvalue())


def main():
    if len(sys.argv) != 3:
        sys.stderr.write("usage: normalise_archive.py EPOCH ARCHIVE\n")
        return 2
    epoch, path = int(sys.argv[1]), sys.argv[2]
    if path.endswith(".zip"):
        normalise_zip(path, epoch)
    elif path.endswith(".tar.gz"):
        normalise_tar_gz(path, epoch)
    else:
        sys.stderr.write(f"normalise_archive.py: neither .zip nor .tar.gz: {path}\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
