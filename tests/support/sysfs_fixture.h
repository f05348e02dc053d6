// A sysfs tree and a /dev folder in a fresh temporary folder, for the hidraw
// transport: each node gets the folders the kernel makes (a USB device with
// its interface and HID device, a uhid device, or a Bluetooth HID device),
// /sys/class/hidraw/NAME/device pointing at the HID device, and a FIFO at
// /dev/NAME that opens for reading and writing like the node.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace testing_support {

enum class HidKind { kUsb, kUhid, kBluetooth };

struct HidNode {
    std::string name = "hidraw0";
    HidKind kind = HidKind::kUsb;
    std::uint32_t vendor = 0;  // 0: the maker's
    std::uint32_t product = 5;
    std::string hidName = "ZEB ORNA";
    // The USB device's own product attribute; none: the device has no
    // product string. Only for kUsb.
    std::optional<std::string> usbProduct = "ZEB ORNA";
};

class SysfsFixture {
public:
    SysfsFixture();
    ~SysfsFixture();
    SysfsFixture(const SysfsFixture&) = delete;
    SysfsFixture& operator=(const SysfsFixture&) = delete;

    const char* SysRoot() const { return sys_.c_str(); }
    const char* DevRoot() const { return dev_.c_str(); }
    std::string NodePath(const std::string& name) const { return dev_ + "/" + name; }

    void Add(const HidNode& node);
    // The node leaves /sys/class/hidraw and /dev, as on unplugging.
    void Remove(const std::string& name);
    // Replaces the node's uevent by something that cannot be read.
    void BreakUevent(const std::string& name);

private:
    std::string root_;
    std::string sys_;
    std::string dev_;
    int devices_ = 0;
};

}  // namespace testing_support
