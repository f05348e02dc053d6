// zeb-orna-probe: the floor of one read-memory transaction on the platform.
// Opens the first HID interface with the ZEB ORNA's vendor and product IDs
// and reads both regions in 48-byte requests, one synchronous 65-byte
// WriteFile and ReadFile each, with nothing else in the loop.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "zeb_config.h"

namespace {

constexpr USHORT kProductId = 5;
// One report ID byte, which stays 0 in requests, and the 64-byte packet behind it.
constexpr DWORD kReportSize = 65;
constexpr std::uint32_t kChunk = 48;
constexpr std::uint8_t kReplyOk = 0x81;

struct Range {
    std::uint32_t address;
    std::uint32_t size;
};
// The ranges adjoin: 0x08110000 + 0x10000 is 0x08120000. In 48-byte chunks they take 1366 and 2731
// requests, 4097 in all.
constexpr Range kRanges[] = {{0x08110000, 0x10000}, {0x08120000, 0x20000}};

// Returns an open handle that the caller must close, or INVALID_HANDLE_VALUE when no interface
// matches.
HANDLE OpenDevice() {
    GUID hidGuid;
    HidD_GetHidGuid(&hidGuid);
    HDEVINFO set =
        SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return INVALID_HANDLE_VALUE;
    }
    HANDLE found = INVALID_HANDLE_VALUE;
    SP_DEVICE_INTERFACE_DATA interfaceData;
    // SetupAPI checks this size, so it must be set before the first enumeration call.
    interfaceData.cbSize = sizeof interfaceData;
    // The test of found comes first, so the search stops at the first match without fetching
    // another interface.
    for (DWORD n = 0; found == INVALID_HANDLE_VALUE &&
                      SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, n, &interfaceData);
         ++n) {
        // The record has a variable length: the device path runs on past the struct into the rest
        // of this buffer.
        alignas(8) BYTE storage[1024];
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage);
        // The size of the fixed struct, not of the buffer, which is passed separately below.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (!SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, sizeof storage, nullptr,
                                              nullptr)) {
            continue;
        }
        // The IDs can only be asked of an open handle, so each interface is opened before it is
        // known to match. Share mode 0 asks for exclusive use, and an interface that cannot be
        // opened this way is skipped.
        HANDLE handle = CreateFileW(detail->DevicePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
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

}  // namespace

int main() {
    HANDLE device = OpenDevice();
    if (device == INVALID_HANDLE_VALUE) {
        std::printf("zeb-orna-probe: no device with vendor ID 0x%04X and product ID %u\n",
                    kZebVendorId, kProductId);
        return 1;
    }
    LARGE_INTEGER frequency;
    LARGE_INTEGER start;
    LARGE_INTEGER end;
    QueryPerformanceFrequency(&frequency);
    // Started after the device is open, so the search for it is not part of the measured time.
    QueryPerformanceCounter(&start);
    std::uint32_t transactions = 0;
    for (const Range& range : kRanges) {
        for (std::uint32_t done = 0; done < range.size; done += kChunk) {
            // The last chunk of a range is shorter: in the first range 1365 * 48 = 65520 bytes are
            // done, which leaves 16.
            const std::uint32_t length = range.size - done < kChunk ? range.size - done : kChunk;
            const std::uint32_t address = range.address + done;
            BYTE report[kReportSize] = {};
            report[1] = 0x01;
            for (int i = 0; i < 4; ++i) {
                // Both numbers go out low byte first: address 0x08110000 becomes 00 00 11 08 in
                // report[7] to report[10].
                report[3 + i] = static_cast<BYTE>(length >> (8 * i));
                report[7 + i] = static_cast<BYTE>(address >> (8 * i));
            }
            DWORD moved = 0;
            if (!WriteFile(device, report, kReportSize, &moved, nullptr) || moved != kReportSize) {
                std::printf("zeb-orna-probe: WriteFile failed (%lu)\n", GetLastError());
                return 1;
            }
            // The reply overwrites the request in the same buffer, so report[1] is the reply code
            // from here on.
            if (!ReadFile(device, report, kReportSize, &moved, nullptr) || moved != kReportSize) {
                std::printf("zeb-orna-probe: ReadFile failed (%lu)\n", GetLastError());
                return 1;
            }
            if (report[1] != kReplyOk) {
                std::printf("zeb-orna-probe: reply code 0x%02X\n", report[1]);
                return 1;
            }
            ++transactions;
        }
    }
    QueryPerformanceCounter(&end);
    // Ticks to microseconds: at 10,000,000 ticks per second, 20,000,000 ticks are 2,000,000 us.
    const double us = static_cast<double>(end.QuadPart - start.QuadPart) * 1e6 /
                      static_cast<double>(frequency.QuadPart);
    std::printf("zeb-orna-probe: %u transactions in %.0f us, %.1f us each\n", transactions, us,
                us / transactions);
    CloseHandle(device);
    return 0;
}
