#include "tool/dump_driver.h"

#include <cstdio>
#include <cwchar>
#include <new>

#include "protocol/read_memory.h"
#include "transport/tool_loader.h"
#include "zeb_build.h"

constinit std::uint32_t g_deviceCount = 0;
constinit std::uint8_t* g_dumpBuffer = nullptr;
constinit std::uint32_t g_dumpSize = 0;
constinit CRITICAL_SECTION g_consoleLock = {};

namespace {

struct RegionDump {
    std::uint32_t address;
    std::uint32_t length;
    const wchar_t* fileName;
    const wchar_t* temporaryName;  // the new file until it is complete
    const wchar_t* announce;
};

constexpr RegionDump kUserStore = {0x08110000, 0x10000, L"ZEBORNAUserStore.bin",
                                   L"ZEBORNAUserStore.bin.tmp",
                                   L"Downloading User Store (%d bytes to '%ls')\n"};
constexpr RegionDump kDebugStore = {0x08120000, 0x20000, L"ZEBORNADebugStore.bin",
                                    L"ZEBORNADebugStore.bin.tmp",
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

// Removes the temporary file. Wine's DeleteFileW reports success where the
// host refuses the removal (a folder with chattr +a), so the name must be
// gone as well.
bool RemoveTemporary(const wchar_t* temporaryName) {
    const BOOL deleted = DeleteFileW(temporaryName);
    return deleted && GetFileAttributesW(temporaryName) == INVALID_FILE_ATTRIBUTES;
}

SaveOutcome Failure(SaveResult result, const wchar_t* temporaryName) {
    return {result, !RemoveTemporary(temporaryName)};
}

// Created exclusively, so that no other file of that name is ever
// overwritten, and shared with nobody while it is written.
HANDLE CreateTemporary(const wchar_t* temporaryName) {
    return CreateFileW(temporaryName, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// Whether the create just failed because the name exists.
bool TemporaryTaken() {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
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
    const LoaderStatus status = ZEB::ReadMemoryRange(g_loader, 0, region.address, g_dumpBuffer,
                                                     region.length, region.length, ShowProgress);
    if (Failed(status)) {
        Print(L"!ERROR: %ls (%d)", status.text, static_cast<int>(status.code));
    } else {
        const SaveOutcome saved =
            SaveRegionFile(region.fileName, region.temporaryName, g_dumpBuffer, g_dumpSize);
        switch (saved.result) {
            case SaveResult::kSaved:
                outcome = 1;
                break;
            case SaveResult::kOpenFailed:
                Print(L"!ERROR: Couldn't open '%ls'\n\n", region.fileName);
                break;
            case SaveResult::kTemporaryExists:
                Print(L"!ERROR: Couldn't open '%ls'\n\n", region.temporaryName);
                break;
            case SaveResult::kWriteFailed:
                Print(L"!ERROR: Couldn't write '%ls'\n\n", region.fileName);
                break;
        }
        if (saved.temporaryLeft) {
            Print(L"!ERROR: Couldn't remove '%ls'\n\n", region.temporaryName);
        }
    }
    delete[] g_dumpBuffer;
    g_dumpBuffer = nullptr;
    g_dumpSize = 0;
    return outcome;
}

}  // namespace

SaveOutcome SaveRegionFile(const wchar_t* fileName, const wchar_t* temporaryName,
                           const std::uint8_t* data, std::uint32_t size) {
    // Windows refuses to move a file over a read-only one or a folder, and
    // Wine replaces a read-only file all the same: refused here, before any
    // file is made.
    const DWORD attributes = GetFileAttributesW(fileName);
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        return {SaveResult::kOpenFailed, false};
    }
    HANDLE file = CreateTemporary(temporaryName);
    if (file == INVALID_HANDLE_VALUE && TemporaryTaken()) {
        // The name is the tool's own: what holds it is left by a run that
        // was killed while saving. Removed, and the name tried once more.
        DeleteFileW(temporaryName);
        file = CreateTemporary(temporaryName);
    }
    if (file == INVALID_HANDLE_VALUE) {
        return {TemporaryTaken() ? SaveResult::kTemporaryExists : SaveResult::kOpenFailed, false};
    }
    DWORD written = 0;
    const BOOL wrote = WriteFile(file, data, size, &written, nullptr);
    // On the disk before it takes the final name, so that a crash never
    // leaves that name on an empty file.
    const BOOL flushed = FlushFileBuffers(file);
    const BOOL closed = CloseHandle(file);
    if (!wrote || written != size || !flushed || !closed) {
        return Failure(SaveResult::kWriteFailed, temporaryName);
    }
    if (!MoveFileExW(temporaryName, fileName, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return Failure(SaveResult::kOpenFailed, temporaryName);
    }
    return {SaveResult::kSaved, false};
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
    Print(L"%ls\n", kMakerNotice);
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
