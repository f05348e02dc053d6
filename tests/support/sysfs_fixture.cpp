/*
 * Builds an imitation of the Linux sysfs tree for hidraw devices, with matching nodes, under a
 * temporary folder. Add makes a device folder laid out for the kind of connection, describes it in
 * a uevent file, links it from class/hidraw and creates the node. Remove and BreakUevent find a
 * device again through that class entry, so they take the name it was added under.
 */
#include "tests/support/sysfs_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "zeb_config.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

std::string Hex(const char* format, std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

SysfsFixture::SysfsFixture() {
    char folder[] = "/tmp/zeb-sysfs-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    root_ = folder;
    // Open for an unprivileged user too, for the tests of refused nodes.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    sys_ = root_ + "/sys";
    dev_ = root_ + "/dev";
    fs::create_directories(sys_ + "/class/hidraw");
    fs::create_directories(dev_);
}

SysfsFixture::~SysfsFixture() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void SysfsFixture::Add(const HidNode& node) {
    // Remove does not lower the count, so a later node does not reuse a folder name.
    const int n = ++devices_;
    const std::uint32_t vendor = node.vendor != 0 ? node.vendor : kZebVendorId;
    const std::uint32_t bus = node.kind == HidKind::kBluetooth ? 5 : 3;
    // For the first node, over USB with vendor 0x1234 and product 6, this is
    // "0003:1234:0006.0001".
    const std::string hidFolder = Hex("%04X:", bus) + Hex("%04X:", vendor) +
                                  Hex("%04X.", node.product) + Hex("%04X", std::uint32_t(n));
    fs::path hid;
    switch (node.kind) {
        case HidKind::kUsb: {
            // The ids lie in the USB device's folder, two levels above the HID folder: for node 1,
            // usb1/1-1 holds idVendor, and 1-1:1.0 lies between.
            const fs::path usb = sys_ + "/devices/pci0000:00/usb" + std::to_string(n) + "/" +
                                 std::to_string(n) + "-1";
            fs::create_directories(usb);
            WriteText(usb / "idVendor", Hex("%04x\n", vendor));
            WriteText(usb / "idProduct", Hex("%04x\n", node.product));
            if (node.usbProduct) {
                WriteText(usb / "product", *node.usbProduct + "\n");
            }
            hid = usb / (std::to_string(n) + "-1:1.0") / hidFolder;
            break;
        }
        case HidKind::kUhid:
            hid = sys_ + "/devices/virtual/misc/uhid/" + hidFolder;
            break;
        case HidKind::kBluetooth:
            hid = sys_ + "/devices/pci0000:00/bluetooth/hci0/hci0:" + std::to_string(n) + "/" +
                  hidFolder;
            break;
    }
    // Makes the missing parents too, so it has to come before the uevent is written: WriteText
    // creates no folders.
    fs::create_directories(hid / "hidraw" / node.name);
    WriteText(hid / "uevent", "DRIVER=hid-generic\nHID_ID=" + Hex("%04X:", bus) +
                                  Hex("%08X:", vendor) + Hex("%08X", node.product) +
                                  "\nHID_NAME=" + node.hidName + "\nHID_PHYS=zeb-fixture/input0\n" +
                                  "HID_UNIQ=\nMODALIAS=hid:b" + Hex("%04X", bus) + "\n");
    const fs::path classEntry = sys_ + "/class/hidraw/" + node.name;
    fs::create_directories(classEntry);
    fs::create_directory_symlink(hid, classEntry / "device");
    // An ordinary user can make a FIFO but not a device node.
    if (mkfifo(NodePath(node.name).c_str(), 0600) != 0) {
        throw std::runtime_error("mkfifo failed");
    }
}

void SysfsFixture::Remove(const std::string& name) {
    // Deletes the "device" link and not its target, so the device's own folder stays under sys_.
    fs::remove_all(sys_ + "/class/hidraw/" + name);
    fs::remove(NodePath(name));
}

void SysfsFixture::BreakUevent(const std::string& name) {
    // Follows the link to the real HID folder, and throws if there is no such entry.
    const fs::path uevent = fs::canonical(sys_ + "/class/hidraw/" + name + "/device") / "uevent";
    fs::remove(uevent);
    // A folder: it opens, and every read of it fails, also for root.
    fs::create_directory(uevent);
}

}  // namespace testing_support
