// The device transport: the seam between the tool's logic and the device.
//
// ZEB::Loader addresses devices by index and moves one 64-byte packet per
// call in either direction. Every transfer reports its outcome as a
// LoaderStatus value; the protocol and the driver pass a failure up unchanged.
#pragma once

#include <cstdint>

// The result of a transfer or protocol operation, returned and copied whole.
//   code  0 on success, never 0 on failure: the platform's last error for a
//         transport failure, the device's reply code for a protocol failure.
//   aux1, aux2  always 0; nobody reads them.
//   text  null on success; on failure a string constant with static lifetime.
struct LoaderStatus {
    std::int32_t code;
    std::uint32_t aux1;
    std::uint32_t aux2;
    const wchar_t* text;
};

// The one shared success value. Every operation that succeeds returns a copy.
extern const LoaderStatus g_successStatus;

inline bool Failed(const LoaderStatus& status) {
    return status.code != 0;
}

inline bool operator==(const LoaderStatus& a, const LoaderStatus& b) {
    return a.code == b.code && a.aux1 == b.aux1 && a.aux2 == b.aux2 && a.text == b.text;
}

namespace ZEB {

constexpr std::uint32_t kPacketSize = 64;
// The ZEB ORNA's USB product ID. A packet travels as a HID report: report ID
// 0, then the packet.
constexpr std::uint16_t kProductId = 5;
constexpr std::uint32_t kReportSize = kPacketSize + 1;
constexpr std::uint32_t kMaxDevices = 256;
// Discovery ends when the set of matching devices has stayed the same for
// kQuietPasses passes; each pass is followed by a pause of kPassPauseMs.
constexpr int kQuietPasses = 3;
constexpr std::uint32_t kPassPauseMs = 25;
// The longest wait for one report.
constexpr std::uint32_t kTransferTimeoutMs = 2000;

// True when one of the first n records was not seen in the last pass: the
// set of devices changed, and discovery starts afresh.
template <typename Record>
bool AnyUnseen(const Record* records, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        if (records[i].seen == 0) {
            return true;
        }
    }
    return false;
}

// A matching device that discovery met but could not open, as far as the
// transport can tell: why, and its node (null with kNone).
enum class Refusal {
    kNone,
    kPermission,  // the system refused access to the node
    kHeld,        // another program holds the device
};

struct RefusedDevice {
    Refusal why;
    const char* node;
};

// The transport interface. No data members and no virtual destructor: a
// transport object lives for the whole run and is never destroyed.
//
// Calling order: Open once, before anything else; then request/reply pairs of
// WriteReport and ReadReport on indices below the count; at the end Close on
// every index below the count. Calls must not overlap. Nothing here throws,
// prints or allocates.
class Loader {
public:
    // Writes 0 to *count first, then finds and opens every matching device
    // into positions 0..n-1 and writes n. Returns false only when the platform
    // cannot list the present devices; *count is then 0.
    virtual bool Open(std::uint32_t* count) = 0;

    // Closes the device at index if it is open; otherwise does nothing.
    virtual void Close(std::uint32_t index) = 0;

    // Sends one 64-byte packet as an output report.
    virtual LoaderStatus WriteReport(std::uint32_t index, const std::uint8_t* packet) = 0;

    // Receives one 64-byte packet. The buffer is written only on success.
    virtual LoaderStatus ReadReport(std::uint32_t index, std::uint8_t* packet) = 0;

protected:
    Loader() = default;
    Loader(const Loader&) = default;
    Loader& operator=(const Loader&) = default;
    ~Loader() = default;
};

}  // namespace ZEB
