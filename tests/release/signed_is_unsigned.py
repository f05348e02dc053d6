#!/usr/bin/env python3
"""Checks that a signed Windows executable is an unsigned one plus its
Authenticode signature: the same bytes but for the PE checksum and the
certificate table's directory entry, then zero padding and the certificate
table at the end of the file.

Usage: signed_is_unsigned.py UNSIGNED SIGNED
"""

import struct
import sys

PE32_PLUS = 0x20B
CHECKSUM_AT = 64  # in the optional header
CERTIFICATE_ENTRY_AT = 112 + 4 * 8  # PE32+: data directories from 112, the certificate table is the fifth


def certificate_entry(image):
    """(offset of the checksum, offset of the certificate table's entry), or an error."""
    (pe_at,) = struct.unpack_from("<I", image, 0x3C)
    optional_at = pe_at + 24
    if image[pe_at:pe_at + 4] != b"PE\0\0" or struct.unpack_from("<H", image, optional_at)[0] != PE32_PLUS:
        raise ValueError("not a PE32+ executable")
    return optional_at + CHECKSUM_AT, optional_at + CERTIFICATE_ENTRY_AT


def masked(image, checksum_at, entry_at):
    data = bytearray(image)
    data[checksum_at:checksum_at + 4] = bytes(4)
    data[entry_at:entry_at + 8] = bytes(8)
    return bytes(data)


def main():
    if len(sys.argv) != 3:
        sys.stderr.write("usage: signed_is_unsigned.py UNSIGNED SIGNED\n")
        return 2
    with open(sys.argv[1], "rb") as f:
        unsigned = f.read()
    with open(sys.argv[2], "rb") as f:
        signed = f.read()
    checksum_at, entry_at = certificate_entry(unsigned)
    if certificate_entry(signed) != (checksum_at, entry_at):
        print("the headers lie at other places")
        return 1
    if struct.unpack_from("<II", unsigned, entry_at) != (0, 0):
        print("the unsigned executable has a certificate table")
        return 1
    table_at, table_size = struct.unpack_from("<II", signed, entry_at)
    problems = []
    if masked(signed[:len(unsigned)], checksum_at, entry_at) != masked(unsigned, checksum_at, entry_at):
        problems.append("the bytes before the signature differ")
    if not len(unsigned) <= table_at or signed[len(unsigned):table_at] != bytes(table_at - len(unsigned)):
        problems.append("something other than zero padding lies before the certificate table")
    if table_size == 0 or table_at + table_size != len(signed):
        problems.append("the certificate table does not end the file")
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
