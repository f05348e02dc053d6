#!/usr/bin/env python3
"""Inspects the built zebornadump.exe.

Reads the program resources back out with icoutils: one icon group whose
images are those of the icon the build drew, and a manifest that asks for
execution level asInvoker without UI access. Reads the import table with
objdump: the program needs no DLL beyond those of Windows itself.

Usage: check_exe.py EXE ICON OBJDUMP
"""

import pathlib
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
RT_GROUP_ICON = "14"
RT_MANIFEST = "24"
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


def main():
    exe, icon, objdump = sys.argv[1], sys.argv[2], sys.argv[3]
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

    print("all checks passed" if failures == 0 else f"{failures} checks failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
