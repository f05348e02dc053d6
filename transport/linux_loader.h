// ZEB::LinuxLoader: the transport over Linux hidraw, with plain libc and
// sysfs.
//
// Discovery lists /sys/class/hidraw in repeated passes until the set of
// matching devices has stayed the same for three passes. A node's identity
// comes from sysfs before it is opened: the HID device's uevent (HID_ID bus
// 0003, the maker's vendor ID, product ID 5) and the USB device's own
// `product` attribute, or HID_NAME for a HID device with no USB ancestor
// (uhid). A matching node is opened for reading and writing and locked with
// flock, since hidraw has no exclusive open: every open file gets its own
// copy of each input report, and a second program's requests would add
// replies to our queue. A node locked by another program counts as one that
// cannot be opened.
//
// A packet goes out as a 65-byte write (report ID 0, then the packet) and
// comes in as a 64-byte read. Each read waits at most readTimeoutMs. A write
// to a USB device is bounded by the kernel instead: usbhid waits at most 5 s
// for the interrupt OUT transfer and then fails with ETIMEDOUT; that wait
// cannot be interrupted. A uhid write never blocks.
#pragma once

#include "transport/loader.h"

namespace ZEB {

constexpr std::uint32_t kNodePathSize = 128;
// The code of a transfer that moved another number of bytes than a report
// while errno read 0: EPROTO, "protocol error".
constexpr std::int32_t kShortHidrawTransferCode = 71;

struct HidrawRecord {
    char nodePath[kNodePathSize] = {};  // empty in a free or closed record
    int fd = -1;
    std::int32_t seen = 0;
};

class LinuxLoader : public Loader {
public:
    bool Open(std::uint32_t* count) override;
    void Close(std::uint32_t index) override;
    LoaderStatus WriteReport(std::uint32_t index, const std::uint8_t* packet) override;
    LoaderStatus ReadReport(std::uint32_t index, std::uint8_t* packet) override;

    HidrawRecord devices[kMaxDevices] = {};

    // The first matching node of Open's last pass that could not be opened
    // (EACCES or EPERM), or whose lock another program holds.
    RefusedDevice Refused() const;

    // Where sysfs and the device nodes are; tests point them at fixtures.
    const char* sysRoot = "/sys";
    const char* devRoot = "/dev";
    int readTimeoutMs = static_cast<int>(kTransferTimeoutMs);
    // Tests only: called at the end of each pass (from 1) before the pause.
    void (*passHook)(void* context, std::uint32_t pass) = nullptr;
    void* passHookContext = nullptr;

private:
    void ClearTable();
    void CloseRecorded(std::uint32_t n);
    // Lists one pass; returns false when the node list cannot be read.
    bool Pass(std::uint32_t* n, int* passesLeft);
    void Consider(const char* name, std::uint32_t* n, int* passesLeft);
    void Refuse(Refusal why, const char* node);

    Refusal refusal_ = Refusal::kNone;
    char refusedNode_[kNodePathSize] = {};
};

// True when the sysfs folder of hidraw node `name` (under sysRoot) describes
// a ZEB ORNA: USB bus, the maker's vendor ID, product ID 5, product string
// exactly "ZEB ORNA".
bool IsZebOrnaNode(const char* sysRoot, const char* name);

}  // namespace ZEB
