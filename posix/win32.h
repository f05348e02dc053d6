// The Win32 subset that the tool's driver uses, for the native Linux build:
// the console query and cursor move, the wide file calls, Sleep and the
// critical section, implemented on POSIX (posix/posix_io.h). Nothing here
// simulates: every call acts on the real terminal, files and clock.
#pragma once

#include <pthread.h>

#include <cstdio>

#include "platform/win32_common.h"

// Like Windows' critical section: recursive, and usable only between
// InitializeCriticalSection and DeleteCriticalSection.
struct CRITICAL_SECTION {
    pthread_mutex_t mutex;
};

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x00000001;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x00000008;

// The console calls (platform/win32_common.h) fail when standard output is no
// terminal. A terminal cannot tell its cursor's row without a reply on
// standard input, so GetConsoleScreenBufferInfo reads the row as 0, and the
// cursor move keeps whatever row the cursor is on.

void Sleep(DWORD milliseconds);

// Names are UTF-8 on disk. MoveFileExW takes MOVEFILE_REPLACE_EXISTING and
// MOVEFILE_WRITE_THROUGH and refuses any other flag.
std::FILE* _wfopen(const wchar_t* name, const wchar_t* mode);
int _wremove(const wchar_t* name);
BOOL MoveFileExW(LPCWSTR existing, LPCWSTR replacement, DWORD flags);
