#!/usr/bin/python3
"""The dumper a user would write instead of ours, on python3-hid's hidraw
module (hidapi over hidraw): saves both regions of the first ZEB ORNA into
the current folder. The benchmark's Python peer.

    bench/python_peer.py [VENDOR_ID [NODE]]    (defaults 0x1234, found by ID)
"""
import struct
import sys

import hidraw

vendor_id = int(sys.argv[1], 0) if len(sys.argv) > 1 else 0x1234
device = hidraw.device()
if len(sys.argv) > 2:
    device.open_path(sys.argv[2].encode())
else:
    device.open(vendor_id, 5)
for name, start, size in (("ZEBORNAUserStore.bin", 0x08110000, 0x10000),
                          ("ZEBORNADebugStore.bin", 0x08120000, 0x20000)):
    data = bytearray()
    for address in range(start, start + size, 48):
        length = min(48, start + size - address)
        device.write(b"\x00\x01\x00" + struct.pack("<II", length, address) + bytes(54))
        reply = device.read(64, 2000)
        if len(reply) != 64 or reply[0] != 0x81:
            sys.exit(f"no good reply at 0x{address:08X}: {bytes(reply[:1]).hex() or 'none'}")
        data += bytes(reply[16:16 + length])
    with open(name, "wb") as file:
        file.write(data)
device.close()
