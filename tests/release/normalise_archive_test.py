#!/usr/bin/env python3
"""Tests of cmake/normalise_archive.py: two archives of the same files, made
in different orders, at different times, by different owners and with
different modes, read the same after normalising, and keep their contents.

Usage: normalise_archive_test.py
"""

import gzip
import io
import pathlib
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest
import zipfile

SCRIPT = pathlib.Path(__file__).resolve().parents[2] / "cmake" / "normalise_archive.py"
EPOCH = 1797617872  # even: zip stores times in steps of two seconds
FILES = {"pack/README.txt": (b"read me\r\n", 0o600), "pack/bin/tool": (b"\x7fELF...", 0o700)}


def write_zip(path, order, owner_time):
    with zipfile.ZipFile(path, "w") as archive:
        for name in order:
            data, mode = FILES[name]
            info = zipfile.ZipInfo(name, time.gmtime(owner_time)[:6])
            info.create_system = 3
            info.external_attr = (0o100000 | mode) << 16
            info.extra = b"ux\x0b\x00\x01\x04" + owner_time.to_bytes(4, "little") + b"\x04\xe8\x03\x00\x00"
            archive.writestr(info, data, zipfile.ZIP_DEFLATED)


def write_tar_gz(path, order, owner_time):
    with tarfile.open(path, "w:gz") as archive:
        for name in order:
            data, mode = FILES[name]
            info = tarfile.TarInfo(name)
            info.size, info.mode, info.mtime = len(data), mode, owner_time
            info.uid = info.gid = owner_time % 60000
            info.uname = info.gname = "maker"
            archive.addfile(info, io.BytesIO(data))


def entries(path):
    """(name, mode, time, owner, data) of each entry, in the archive's order."""
    if path.suffix == ".zip":
        with zipfile.ZipFile(path) as archive:
            return [(i.filename, (i.external_attr >> 16) & 0o777, i.date_time, i.extra,
                     archive.read(i)) for i in archive.infolist()]
    with tarfile.open(path) as archive:
        return [(m.name, m.mode, m.mtime, (m.uid, m.gid, m.uname, m.gname),
                 archive.extractfile(m).read()) for m in archive.getmembers()]


class Normalise(unittest.TestCase):
    CASES = [("archive.zip", write_zip, time.gmtime(EPOCH)[:6], b""),
             ("archive.tar.gz", write_tar_gz, EPOCH, (0, 0, "root", "root"))]

    def test_same_files_give_the_same_bytes(self):
        for name, write, when, owner in self.CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                first, second = pathlib.Path(tmp, "a", name), pathlib.Path(tmp, "b", name)
                first.parent.mkdir()
                second.parent.mkdir()
                write(first, sorted(FILES, reverse=True), 1700000000)
                write(second, sorted(FILES), 1800000123)
                self.assertNotEqual(first.read_bytes(), second.read_bytes())
                for path in (first, second):
                    subprocess.run([sys.executable, SCRIPT, str(EPOCH), str(path)], check=True)
                self.assertEqual(first.read_bytes(), second.read_bytes())
                self.assertEqual(entries(first), [
                    ("pack/README.txt", 0o644, when, owner, FILES["pack/README.txt"][0]),
                    ("pack/bin/tool", 0o755, when, owner, FILES["pack/bin/tool"][0])])
                if name.endswith(".tar.gz"):
                    header = first.read_bytes()[:10]
                    self.assertEqual(int.from_bytes(header[4:8], "little"), EPOCH)
                    self.assertEqual(header[3] & 0x08, 0, "no file name in the gzip header")
                    gzip.decompress(first.read_bytes())

    def test_other_kinds_are_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            other = pathlib.Path(tmp, "archive.7z")
            other.write_bytes(b"7z")
            run = subprocess.run([sys.executable, SCRIPT, str(EPOCH), str(other)],
                                 capture_output=True, text=True)
            self.assertEqual(run.returncode, 1)
            self.assertEqual(other.read_bytes(), b"7z")


if __name__ == "__main__":
    unittest.main()
