#!/usr/bin/env python3
"""Inspects the built zebornadump.exe.

Reads the program resources back out with icoutils: one icon group whose
images are those of the icon the build drew; a manifest that asks for
execution level asInvoker without UI access and carries the build's
version; version information with the build's version, the product's
names and the maker's notice. Reads the import table with objdump: the
program needs no DLL beyond those of Windows itself.

Usage: check_exe.py EXE ICON OBJDUMP VERSION MAKER_NOTICE
"""

import pathlib
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
RT_GROUP_ICON = "14"
RT_VERSION = "16"
RT_MANIFEST = "24"
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD
US_ENGLISH_UNICODE = (0x0409, 1200)
WINDOWS_DLLS = {"hid.dll", "kernel32.dll", "msvcrt.dll", "setupapi.dll"}

failures = 0


def check(name, ok, detail=""):
    global failures
    print(("ok: " if ok else "FAILED: ") + name + (f" ({detail})" if detail and not ok else ""))
    if not ok:
        failures += 1


def wrestool(*args):
    return subprocess.run(["wrestool", *args], check=True, capture_output=True).stdout


def icon_images(ico, folder):
    """The images of an .ico file as PNG files, by their icotool names."""
    folder.mkdir()
    subprocess.run(["icotool", "-x", "-o", str(folder), str(ico)], check=True)
    return {p.name.split("_", 1)[1]: p.read_bytes() for p in folder.iterdir()}


def imported_dlls(objdump, exe):
    dump = subprocess.run([objdump, "-p", exe], check=True, capture_output=True, text=True).stdout
    return {line.split(":", 1)[1].strip().lower()
            for line in dump.splitlines() if line.strip().startswith("DLL Name:")}


def align4(offset):
    return (offset + 3) & ~3


def version_block(data, offset=0):
    """One block of a version resource: (key, value bytes, children, end)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    key_end = offset + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[offset + 6:key_end].decode("utf-16-le")
    at = align4(key_end + 2)
    value_size = value_length * 2 if kind == 1 else value_length  # text counts characters
    value = data[at:at + value_size]
    at = align4(at + value_size)
    children = []
    while at < end:
        child = version_block(data, at)
        children.append(child)
        at = align4(child[3])
    return key, value, children, end


def text(value):
    return value.decode("utf-16-le").rstrip("\0")


def check_version_info(data, version, notice):
    key, fixed, children, _ = version_block(data)
    check("the version resource is VS_VERSION_INFO", key == "VS_VERSION_INFO", key)
    fields = struct.unpack_from("<13I", fixed) if len(fixed) >= 52 else (0,) * 13
    check("fixed file information", fields[0] == FIXED_FILE_INFO_SIGNATURE, hex(fields[0]))
    major, minor, patch = (int(part) for part in version.split("."))
    expected = ((major << 16) | minor, patch << 16)
    check(f"binary file version {version}.0", fields[2:4] == expected, str(fields[2:4]))
    check(f"binary product version {version}.0", fields[4:6] == expected, str(fields[4:6]))

    blocks = {child[0]: child for child in children}
    tables = blocks["StringFileInfo"][2] if "StringFileInfo" in blocks else []
    check("one string table, U.S. English in Unicode",
          [table[0] for table in tables] == ["040904B0"], str([table[0] for table in tables]))
    strings = {entry[0]: text(entry[1]) for table in tables for entry in table[2]}
    wanted = {
        "CompanyName": "ZEB",
        "FileDescription": "ZEB ORNA Dump Utility",
        "FileVersion": version,
        "InternalName": "zebornadump",
        "LegalCopyright": notice,
        "OriginalFilename": "zebornadump.exe",
        "ProductName": "ZEBORNADump",
        "ProductVersion": version,
    }
    for name, value in wanted.items():
        check(f"{name} '{value}'", strings.get(name) == value, repr(strings.get(name)))
    check("no other strings", set(strings) == set(wanted), str(sorted(strings)))

    variables = blocks["VarFileInfo"][2] if "VarFileInfo" in blocks else []
    translations = [struct.unpack_from("<HH", var[1]) for var in variables
                    if var[0] == "Translation" and len(var[1]) == 4]
    check("translation U.S. English, Unicode", translations == [US_ENGLISH_UNICODE],
          str(translations))


def main():
    exe, icon, objdump, version, notice = sys.argv[1:6]
    dlls = imported_dlls(objdump, exe)
    check("imports only Windows' own DLLs", dlls == WINDOWS_DLLS, str(sorted(dlls)))

    listing = wrestool("-l", exe).decode()
    print(listing, end="")
    types = [line.split()[0] for line in listing.splitlines()]

    check("one icon group", types.count(f"--type={RT_GROUP_ICON}") == 1, listing)
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        extracted = tmp / "extracted.ico"
        extracted.write_bytes(wrestool("-x", f"--type={RT_GROUP_ICON}", exe))
        ours = icon_images(pathlib.Path(icon), tmp / "ours")
        found = icon_images(extracted, tmp / "found")
        check("the icon group holds the images of our icon",
              ours == found and len(ours) > 0, f"{sorted(found)} against {sorted(ours)}")

    check("one manifest", types.count(f"--type={RT_MANIFEST}") == 1, listing)
    manifest = ET.fromstring(wrestool("-x", "--raw", f"--type={RT_MANIFEST}", exe))
    levels = manifest.findall(f".//{ASM_V3}requestedExecutionLevel")
    check("one requestedExecutionLevel", len(levels) == 1, str(len(levels)))
    if levels:
        check("execution level asInvoker", levels[0].get("level") == "asInvoker",
              levels[0].get("level"))
        check("no UI access", levels[0].get("uiAccess") == "false", levels[0].get("uiAccess"))
    identity = manifest.find(f"{ASM_V1}assemblyIdentity")
    found = identity.get("version") if identity is not None else None
    check(f"manifest assembly version {version}.0", found == f"{version}.0", found)

    check("one version resource", types.count(f"--type={RT_VERSION}") == 1, listing)
    check_version_info(wrestool("-x", "--raw", f"--type={RT_VERSION}", exe), version, notice)

    print("all checks passed" if failures == 0 else f"{failures} checks failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
