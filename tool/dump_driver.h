// The dump driver: banner, device check, the two region dumps, the in-place
// progress display and the end-of-run cleanup.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Driver state; all zero when the program starts.
extern constinit std::uint32_t g_deviceCount;
extern constinit std::uint8_t* g_dumpBuffer;
extern constinit std::uint32_t g_dumpSize;
extern constinit CRITICAL_SECTION g_consoleLock;

// The program: returns the exit status, 0 when both files were written, -1 on
// any failure. Reads no argument and no environment.
int ZebOrnaDumpMain();

// Each returns 1 when its file was written, 0 after a failure whose message
// has been printed.
int DumpUserStore();
int DumpDebugStore();

// Writes "%2d:%3d%%" at column 8 * index + 4 of the cursor's row, under
// g_consoleLock. On a redirected output the field is simply appended.
void ShowProgress(std::uint32_t index, std::int32_t percent);

// Closes every device below g_deviceCount on g_loader.
void CloseAllDevices();

enum class SaveResult {
    kSaved,
    kOpenFailed,       // the file cannot be created or replaced
    kWriteFailed,      // not every byte reached the temporary file, or its close failed
    kTemporaryExists,  // the temporary name stays taken, also after an attempt to remove it
};

struct SaveOutcome {
    SaveResult result;
    bool temporaryLeft;  // after a failure: the temporary file could not be removed
};

// Replaces a region's file only by a complete new one: writes the region to
// `temporaryName`, created exclusively in the same folder, checks every byte,
// the flush and the close, then moves it over `fileName` in one step. A file
// that already holds `temporaryName` (left by a killed run) is removed first.
// On every failure `fileName` stays as it was and the temporary file is
// removed.
SaveOutcome SaveRegionFile(const wchar_t* fileName, const wchar_t* temporaryName,
                           const std::uint8_t* data, std::uint32_t size);
