// ZEB::WindowsLoader: the transport over the Windows HID stack.
//
// Discovery walks the present HID interfaces with SetupAPI in repeated passes
// until the set of matching devices has stayed the same for three passes.
// Packets travel as 65-byte HID reports (report ID 0, then the packet) with
// overlapped WriteFile and ReadFile, each bounded by kTransferTimeoutMs.
#pragma once

#include "platform/platform.h"
#include "transport/loader.h"

namespace ZEB {

constexpr std::uint32_t kReportSize = 65;
constexpr std::uint32_t kPathUnits = 260;
// The code of a transfer that moved part of a report while the platform's
// last error read 0 (ERROR_GEN_FAILURE, "a device attached to the system is
// not functioning").
constexpr DWORD kShortTransferCode = 31;

struct DeviceRecord {
    WCHAR devicePath[kPathUnits];
    HANDLE handle;
    std::int32_t seen;
};

class WindowsLoader : public Loader {
public:
    bool Open(std::uint32_t* count) override;
    void Close(std::uint32_t index) override;
    LoaderStatus WriteReport(std::uint32_t index, const std::uint8_t* packet) override;
    LoaderStatus ReadReport(std::uint32_t index, std::uint8_t* packet) override;

    DeviceRecord devices[kMaxDevices] = {};

    // The Windows transport cannot tell why a device could not be opened.
    RefusedDevice Refused() const { return {Refusal::kNone, nullptr}; }

private:
    void ClearTable();
    void CloseRecorded(std::uint32_t n);
};

// One overlapped transfer of `size` bytes on an overlapped handle, waiting at
// most timeoutMs. Returns true when exactly `size` bytes moved. Otherwise
// returns false and sets *error: the platform's error, ERROR_TIMEOUT when the
// wait ran out (the transfer is then cancelled and its end awaited), or
// kShortTransferCode for a partial transfer that left no error.
bool TransferBounded(HANDLE handle, bool write, BYTE* buffer, DWORD size, DWORD timeoutMs,
                     DWORD* error);

}  // namespace ZEB

// The one transport object of the tool.
extern constinit ZEB::WindowsLoader g_loader;
