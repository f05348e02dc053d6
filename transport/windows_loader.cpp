/*
 * Finds the matching HID devices, keeps each one open in a table slot and moves reports to and
 * from them by slot index. Open fills the slots from 0 upwards; WriteReport and ReadReport then
 * need a slot that Open has filled and Close has not emptied. Both pass their report through
 * TransferBounded, whose error code TransportFailure wraps in a status. A null handle marks an
 * empty slot.
 */
#include "transport/windows_loader.h"

#include <cstddef>
#include <cstring>
#include <cwchar>

#include "zeb_config.h"

constinit ZEB::WindowsLoader g_loader;

namespace ZEB {

namespace {

constexpr const WCHAR* kProductString = L"ZEB ORNA";
constexpr DWORD kClassFlags = DIGCF_PRESENT | DIGCF_DEVICEINTERFACE;
constexpr std::size_t kProductUnits = 32;

// The detail header followed by room for 258 units: 257 characters and the
// terminator (520 bytes on Windows).
constexpr std::size_t kDetailSize =
    offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + 258 * sizeof(WCHAR);

// The header ends in a variable-length path, so the union gives it room to run on while keeping
// the header's alignment.
union DetailBuffer {
    SP_DEVICE_INTERFACE_DETAIL_DATA_W header;
    BYTE bytes[kDetailSize];
};

bool IsZebOrna(HANDLE handle) {
    HIDD_ATTRIBUTES attributes = {};
    attributes.Size = sizeof attributes;
    if (!HidD_GetAttributes(handle, &attributes) || attributes.VendorID != kZebVendorId ||
        attributes.ProductID != kProductId) {
        return false;
    }
    WCHAR product[kProductUnits] = {};
    if (!HidD_GetProductString(handle, product, sizeof product)) {
        return false;
    }
    // Stops at the first difference, which is at the latest right behind the
    // expected text: it never reads past the buffer, terminated or not.
    return std::wcsncmp(product, kProductString, kProductUnits) == 0;
}

// The error must not be 0, which would read as success; TransferBounded ensures that by falling
// back to kShortTransferCode.
LoaderStatus TransportFailure(const wchar_t* text, DWORD error) {
    return {static_cast<std::int32_t>(error), 0, 0, text};
}

}  // namespace

bool TransferBounded(HANDLE handle, bool write, BYTE* buffer, DWORD size, DWORD timeoutMs,
                     DWORD* error) {
    // No event: with one transfer at a time on the handle, the handle itself
    // signals the transfer's end, and no event is made and destroyed per
    // report.
    OVERLAPPED overlapped = {};
    // Cleared first, so that whatever it reads after a call is that call's.
    SetLastError(ERROR_SUCCESS);
    BOOL done = write ? WriteFile(handle, buffer, size, nullptr, &overlapped)
                      : ReadFile(handle, buffer, size, nullptr, &overlapped);
    // Read at once, before another call can replace the thread's last error.
    DWORD failure = GetLastError();
    DWORD moved = 0;
    if (done) {
        GetOverlappedResult(handle, &overlapped, &moved, FALSE);
    } else if (failure == ERROR_IO_PENDING) {
        const DWORD waited = WaitForSingleObject(handle, timeoutMs);
        if (waited == WAIT_OBJECT_0) {
            SetLastError(ERROR_SUCCESS);
            done = GetOverlappedResult(handle, &overlapped, &moved, FALSE);
            failure = GetLastError();
        } else {
            failure = waited == WAIT_TIMEOUT ? ERROR_TIMEOUT : GetLastError();
            // The transfer must be over before its buffers leave scope.
            CancelIo(handle);
            // TRUE waits for the cancelled transfer to end. The result is not stored in done, so
            // this path reports failure whatever was moved.
            GetOverlappedResult(handle, &overlapped, &moved, TRUE);
        }
    }
    if (done && moved == size) {
        return true;
    }
    *error = failure != ERROR_SUCCESS ? failure : kShortTransferCode;
    return false;
}

void WindowsLoader::ClearTable() {
    std::memset(devices, 0, sizeof devices);
}

// Leaves the closed handles in the records, so the caller must clear the table afterwards.
void WindowsLoader::CloseRecorded(std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        CloseHandle(devices[i].handle);
    }
}

bool WindowsLoader::Open(std::uint32_t* count) {
    *count = 0;
    ClearTable();
    GUID hidGuid;
    HidD_GetHidGuid(&hidGuid);
    int passesLeft = kQuietPasses;
    std::uint32_t n = 0;
    while (passesLeft != 0) {
        // The set is a snapshot, so each pass needs a new one to notice devices that came or went.
        HDEVINFO set = SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, kClassFlags);
        if (set == INVALID_HANDLE_VALUE) {
            return false;
        }
        SP_DEVICE_INTERFACE_DATA interfaceData = {};
        interfaceData.cbSize = sizeof interfaceData;
        for (std::uint32_t i = 0; i < n; ++i) {
            devices[i].seen = 0;
        }
        for (DWORD member = 0;
             SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, member, &interfaceData);
             ++member) {
            DetailBuffer detail;
            // This is the size of the fixed structure, as SetupAPI requires; the room for the
            // whole path is passed separately in the call.
            detail.header.cbSize = sizeof detail.header;
            if (!SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, &detail.header,
                                                  sizeof detail, nullptr, nullptr)) {
                continue;
            }
            const WCHAR* path = detail.header.DevicePath;
            bool known = false;
            // A recorded device must be recognised by its path before the open below: our own
            // handle allows no sharing, so a second open would fail.
            for (std::uint32_t i = 0; i < n && !known; ++i) {
                if (std::wcscmp(devices[i].devicePath, path) == 0) {
                    devices[i].seen = 1;
                    known = true;
                }
            }
            if (known) {
                continue;
            }
            HANDLE handle =
                CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
            if (handle == INVALID_HANDLE_VALUE) {
                continue;
            }
            // With 256 records held, a further match is closed again and neither n nor passesLeft
            // changes.
            if (!IsZebOrna(handle) || n == kMaxDevices) {
                CloseHandle(handle);
                continue;
            }
            DeviceRecord& record = devices[n];
            // Nothing is cut off: the detail buffer holds at most 257 characters and the record
            // has room for 259 and a terminator.
            std::wcsncpy(record.devicePath, path, kPathUnits - 1);
            record.devicePath[kPathUnits - 1] = L'\0';
            record.handle = handle;
            record.seen = 1;
            ++n;
            // The pass that finds a device counts as the first of the three: passesLeft goes back
            // to 3, drops to 2 below, and two more unchanged passes end the loop.
            passesLeft = kQuietPasses;
        }
        SetupDiDestroyDeviceInfoList(set);
        --passesLeft;
        // One vanished device discards the whole table, which keeps positions 0 to n-1 free of
        // gaps. The handles are closed first because clearing erases them, and the devices still
        // present are reopened in the next pass.
        if (AnyUnseen(devices, n)) {
            CloseRecorded(n);
            ClearTable();
            n = 0;
            passesLeft = kQuietPasses;
        }
        Sleep(kPassPauseMs);
    }
    *count = n;
    return true;
}

void WindowsLoader::Close(std::uint32_t index) {
    DeviceRecord& record = devices[index];
    // ClearTable leaves unused slots null and Close nulls the handle again, so a repeated call
    // does nothing.
    if (record.handle == nullptr) {
        return;
    }
    CloseHandle(record.handle);
    record.handle = nullptr;
    record.devicePath[0] = L'\0';
}

LoaderStatus WindowsLoader::WriteReport(std::uint32_t index, const std::uint8_t* packet) {
    // Byte 0 stays 0 as the report ID; the packet fills bytes 1 to 64.
    BYTE report[kReportSize] = {};
    std::memcpy(report + 1, packet, kPacketSize);
    DWORD error = 0;
    if (!TransferBounded(devices[index].handle, true, report, kReportSize, kTransferTimeoutMs,
                         &error)) {
        return TransportFailure(L"Write transport failure", error);
    }
    return g_successStatus;
}

LoaderStatus WindowsLoader::ReadReport(std::uint32_t index, std::uint8_t* packet) {
    BYTE report[kReportSize] = {};
    DWORD error = 0;
    if (!TransferBounded(devices[index].handle, false, report, kReportSize, kTransferTimeoutMs,
                         &error)) {
        return TransportFailure(L"Read transport failure", error);
    }
    // Reached only after all 65 bytes arrived, so a failed read leaves the caller's packet
    // untouched. The report ID in byte 0 is dropped.
    std::memcpy(packet, report + 1, kPacketSize);
    return g_successStatus;
}

}  // namespace ZEB
