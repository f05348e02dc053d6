// zeb-orna-probe: the floor of one read-memory transaction on the platform.
// Opens the first HID interface with the ZEB ORNA's vendor and product IDs
// and reads both regions in 48-byte requests, one synchronous 65-byte
// WriteFile and ReadFile each, with nothing else in the loop. With
// "--bounded" the transfers are overlapped and each read is waited for at
// most 2 s, as the tool does; "--soak N" runs N such requests and counts
// the late replies.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "device/zeb_orna.h"
#include "platform/platform.h"
#include "probe/probe_loop.h"
#include "zeb_config.h"

namespace {

constexpr const char* kName = "zeb-orna-probe";
constexpr USHORT kProductId = zeb_device::kProductId;
constexpr DWORD kReportSize = zeb_device::kReportSize;

// Walks the present HID interfaces in order and returns the first one whose IDs match, still open;
// the caller closes it. `flags` goes to CreateFileW, and FILE_FLAG_OVERLAPPED there has to go with
// an event in WindowsPort. INVALID_HANDLE_VALUE means no match.
HANDLE OpenDevice(DWORD flags) {
    GUID hidGuid;
    HidD_GetHidGuid(&hidGuid);
    HDEVINFO set =
        SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return INVALID_HANDLE_VALUE;
    }
    HANDLE found = INVALID_HANDLE_VALUE;
    SP_DEVICE_INTERFACE_DATA interfaceData;
    // The setup functions check cbSize, so it must be set before the first call.
    interfaceData.cbSize = sizeof interfaceData;
    // Ends at the first match or when the enumeration has no interface n left.
    for (DWORD n = 0; found == INVALID_HANDLE_VALUE &&
                      SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, n, &interfaceData);
         ++n) {
        // The detail record ends in a path of variable length, so it is laid over a larger,
        // aligned buffer.
        alignas(8) BYTE storage[1024];
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage);
        // This is the size of the fixed structure, not of the buffer; the buffer's size is passed
        // separately below.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, sizeof storage, nullptr,
                                              nullptr)) {
            continue;
        }
        HANDLE handle = CreateFileW(detail->DevicePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, flags, nullptr);
        // An interface that cannot be opened for reading and writing is skipped, and the search
        // goes on.
        if (handle == INVALID_HANDLE_VALUE) {
            continue;
        }
        HIDD_ATTRIBUTES attributes;
        attributes.Size = sizeof attributes;
        if (HidD_GetAttributes(handle, &attributes) && attributes.VendorID == kZebVendorId &&
            attributes.ProductID == kProductId) {
            found = handle;
        } else {
            CloseHandle(handle);
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

// Synchronous transfers, or overlapped ones with an event when reads have
// a bound.
class WindowsPort : public zeb_probe::Port {
public:
    // A null event selects synchronous transfers. Both handles are borrowed and must outlive the
    // port.
    WindowsPort(HANDLE device, HANDLE event) : device_(device), event_(event) {}

    bool Write(const std::uint8_t* packet, std::int64_t* error) override {
        // Byte 0 stays 0 as the report ID, and the packet follows from byte 1.
        BYTE report[kReportSize] = {};
        std::memcpy(report + 1, packet, zeb_probe::kPacketSize);
        DWORD moved = 0;
        OVERLAPPED overlapped = {};
        overlapped.hEvent = event_;
        BOOL done = WriteFile(device_, report, kReportSize, &moved, Overlapped(&overlapped));
        // ERROR_IO_PENDING means that an overlapped write has started, not failed. The wait has no
        // bound, and returning earlier would leave the system using `report` and `overlapped`
        // after their stack frame is gone.
        if (!done && event_ != nullptr && GetLastError() == ERROR_IO_PENDING) {
            done = GetOverlappedResult(device_, &overlapped, &moved, TRUE);
        }
        *error = GetLastError();
        return done && moved == kReportSize;
    }

    Read ReadPacket(std::uint8_t* packet, std::int32_t limitMs, std::int64_t* error) override {
        BYTE report[kReportSize];
        DWORD moved = 0;
        OVERLAPPED overlapped = {};
        overlapped.hEvent = event_;
        BOOL done = ReadFile(device_, report, kReportSize, &moved, Overlapped(&overlapped));
        if (!done && event_ != nullptr && GetLastError() == ERROR_IO_PENDING) {
            // A negative limit means no bound, so it must not reach the wait as a plain number.
            const DWORD bound = limitMs < 0 ? INFINITE : static_cast<DWORD>(limitMs);
            if (WaitForSingleObject(event_, bound) == WAIT_TIMEOUT) {
                CancelIo(device_);
                // CancelIo only asks for the cancellation. Waiting for the read to end keeps the
                // system from writing into `report` and `overlapped` after this function has
                // returned.
                GetOverlappedResult(device_, &overlapped, &moved, TRUE);
                return Read::kTimedOut;
            }
            // The event has been signalled by now, so there is nothing to wait for.
            done = GetOverlappedResult(device_, &overlapped, &moved, FALSE);
        }
        *error = GetLastError();
        // A short report counts as a failure, and `packet` is then left as it was.
        if (!done || moved != kReportSize) {
            return Read::kFailed;
        }
        std::memcpy(packet, report + 1, zeb_probe::kPacketSize);
        return Read::kDone;
    }

private:
    OVERLAPPED* Overlapped(OVERLAPPED* overlapped) const {
        return event_ != nullptr ? overlapped : nullptr;
    }

    HANDLE device_;
    HANDLE event_;
};

}  // namespace

int main(int argc, char** argv) {
    zeb_probe::Mode mode;
    if (!zeb_probe::ParseArguments(kName, argc, argv, &mode)) {
        return 2;
    }
    // Soak puts a limit on every read, so it needs overlapped transfers just as the bounded dump
    // does. The same flag decides how the device is opened and whether there is an event, which
    // keeps the two in step.
    const bool overlapped = mode.soak > 0 || mode.bounded;
    HANDLE device = OpenDevice(overlapped ? FILE_FLAG_OVERLAPPED : 0);
    if (device == INVALID_HANDLE_VALUE) {
        std::printf("%s: no device with vendor ID 0x%04X and product ID %u\n", kName, kZebVendorId,
                    kProductId);
        return 1;
    }
    // Manual-reset and initially unsignalled. One event is enough because the port finishes each
    // transfer before it starts the next.
    HANDLE event = overlapped ? CreateEventW(nullptr, TRUE, FALSE, nullptr) : nullptr;
    WindowsPort port(device, event);
    const int status = zeb_probe::Run(kName, port, mode);
    if (event != nullptr) {
        CloseHandle(event);
    }
    CloseHandle(device);
    // 0 for a good run, 1 for a missing device or a failed run, 2 for wrong arguments.
    return status;
}
