#include "tool/dump_driver.h"

#include <cstdio>
#include <cwchar>
#include <new>

#include "protocol/read_memory.h"
#include "transport/tool_loader.h"

constinit std::uint32_t g_deviceCount = 0;
constinit std::uint8_t* g_dumpBuffer = nullptr;
constinit std::uint32_t g_dumpSize = 0;
constinit CRITICAL_SECTION g_consoleLock = {};

namespace {

// The compiler's build date, "Mmm dd yyyy".
constexpr const char* kBuildDate = __DATE__;

struct RegionDump {
    std::uint32_t address;
    std::uint32_t length;
    const wchar_t* fileName;
    const wchar_t* announce;
};

constexpr RegionDump kUserStore = {0x08110000, 0x10000, L"ZEBORNAUserStore.bin",
                                   L"Downloading User Store (%d bytes to '%ls')\n"};
constexpr RegionDump kDebugStore = {0x08120000, 0x20000, L"ZEBORNADebugStore.bin",
                                    L"Downloading Debug Store (%d bytes to '%ls')\n"};

// Every print goes out at once, so that the progress display can read and
// move the cursor behind it.
template <typename... Args>
void Print(const wchar_t* format, Args... args) {
    std::wprintf(format, args...);
    std::fflush(stdout);
}

void Print(const wchar_t* text) {
    std::fputws(text, stdout);
    std::fflush(stdout);
}

int Dump(const RegionDump& region) {
    int outcome = 0;
    g_dumpBuffer = new (std::nothrow) std::uint8_t[region.length];
    if (g_dumpBuffer == nullptr) {
        Print(L"!ERROR: Not enough memory for %d bytes\n\n", static_cast<int>(region.length));
        return 0;
    }
    g_dumpSize = region.length;
    Print(region.announce, static_cast<int>(region.length), region.fileName);
    Print(L">>  ");
    const LoaderStatus status = protocol::ReadMemoryRange(
        g_loader, 0, region.address, g_dumpBuffer, region.length, region.length, ShowProgress);
    if (Failed(status)) {
        Print(L"!ERROR: %ls (%d)", status.text, static_cast<int>(status.code));
    } else {
        switch (SaveRegionFile(region.fileName, g_dumpBuffer, g_dumpSize)) {
            case SaveResult::kSaved:
                outcome = 1;
                break;
            case SaveResult::kOpenFailed:
                Print(L"!ERROR: Couldn't open '%ls'\n\n", region.fileName);
                break;
            case SaveResult::kWriteFailed:
                Print(L"!ERROR: Couldn't write '%ls'\n\n", region.fileName);
                break;
        }
    }
    delete[] g_dumpBuffer;
    g_dumpBuffer = nullptr;
    g_dumpSize = 0;
    return outcome;
}

}  // namespace

SaveResult SaveRegionFile(const wchar_t* fileName, const std::uint8_t* data, std::uint32_t size) {
    std::FILE* file = _wfopen(fileName, L"wb");
    if (file == nullptr) {
        return SaveResult::kOpenFailed;
    }
    const std::size_t written = std::fwrite(data, 1, size, file);
    // Flushed on its own: some C runtimes' fclose does not report a failed
    // flush of the stream's buffer.
    const bool flushed = std::fflush(file) == 0;
    const bool closed = std::fclose(file) == 0;
    if (written != size || !flushed || !closed) {
        _wremove(fileName);
        return SaveResult::kWriteFailed;
    }
    return SaveResult::kSaved;
}

int DumpUserStore() {
    return Dump(kUserStore);
}

int DumpDebugStore() {
    return Dump(kDebugStore);
}

void ShowProgress(std::uint32_t index, std::int32_t percent) {
    EnterCriticalSection(&g_consoleLock);
    HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(console, &info)) {
        COORD position = info.dwCursorPosition;
        position.X = static_cast<SHORT>(8 * index + 4);
        SetConsoleCursorPosition(console, position);
    }
    Print(L"%2d:%3d%%", static_cast<int>(index), static_cast<int>(percent));
    LeaveCriticalSection(&g_consoleLock);
}

namespace {

// Names a matching device that discovery could not open, where the
// transport can tell which and why.
void ReportRefusedDevice(const ZEB::RefusedDevice& refused) {
    switch (refused.why) {
        case ZEB::Refusal::kNone:
            break;
        case ZEB::Refusal::kPermission:
            Print(
                L"!ERROR: %hs: permission denied (see the README, \"On Linux with a ZEB ORNA\")\n",
                refused.node);
            break;
        case ZEB::Refusal::kHeld:
            Print(L"!ERROR: %hs: in use by another program\n", refused.node);
            break;
    }
}

}  // namespace

void CloseAllDevices() {
    for (std::uint32_t index = 0; index < g_deviceCount; ++index) {
        g_loader.Close(index);
    }
}

int ZebOrnaDumpMain() {
    Print(L"\nZEBORNADump: ZEB ORNA Dump Utility\n");
    Print(L"Copyright (c) ZEB. Saves the User Store and Debug Store of one ZEB ORNA.\n");
    Print(L"Build: [%hs]\n\n", kBuildDate);
    g_loader.Open(&g_deviceCount);
    if (g_deviceCount == 0) {
        ReportRefusedDevice(g_loader.Refused());
        Print(L"!ERROR: Unable to find ZEB5\n\n");
        return -1;
    }
    if (g_deviceCount > 1) {
        Print(L"!ERROR: Multiple ZEBs unsupported");
        return -1;
    }
    Print(L"Devices found: %d\n\n", static_cast<int>(g_deviceCount));
    InitializeCriticalSection(&g_consoleLock);
    Print(L"Dumping ...\n\n");
    int status = -1;
    if (DumpUserStore() != 0) {
        Print(L"\n");
        if (DumpDebugStore() != 0) {
            Print(L"\n\nSuccess!\n");
            status = 0;
        }
    }
    DeleteCriticalSection(&g_consoleLock);
    CloseAllDevices();
    return status;
}
