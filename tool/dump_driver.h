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

enum class SaveResult { kSaved, kOpenFailed, kWriteFailed };

// Writes a whole region to a file, replacing it. Every byte must reach the
// file and the close must succeed; otherwise the partial file is removed.
SaveResult SaveRegionFile(const wchar_t* fileName, const std::uint8_t* data, std::uint32_t size);
