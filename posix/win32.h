// The Win32 subset that the tool's driver uses, for the native Linux build:
// the console query and cursor move, the disk file calls, the last error,
// Sleep and the critical section (all declared in platform/win32_common.h),
// implemented on POSIX (posix/posix_io.h). Nothing here simulates: every call
// acts on the real terminal, files and clock.
#pragma once

#include <pthread.h>

#include "platform/win32_common.h"

// Like Windows' critical section: recursive, and usable only between
// InitializeCriticalSection and DeleteCriticalSection.
struct CRITICAL_SECTION {
    pthread_mutex_t mutex;
};

// The console calls fail when standard output is no terminal. A terminal
// cannot tell its cursor's row without a reply on standard input, so
// GetConsoleScreenBufferInfo reads the row as 0, and the cursor move keeps
// whatever row the cursor is on.
//
// Files: names are UTF-8 on disk. CreateFileW opens disk files for
// GENERIC_READ and GENERIC_WRITE with CREATE_NEW, CREATE_ALWAYS or
// OPEN_EXISTING; the share mode, attributes and flags are not looked at
// (POSIX has no sharing modes). WriteFile takes no OVERLAPPED record.
// GetFileAttributesW gives FILE_ATTRIBUTE_DIRECTORY or
// FILE_ATTRIBUTE_ARCHIVE, and FILE_ATTRIBUTE_READONLY for a file nobody may
// write to. DeleteFileW removes what unlink(2) removes. MoveFileExW takes MOVEFILE_REPLACE_EXISTING
// and MOVEFILE_WRITE_THROUGH and refuses any other flag. Every failure sets the last error to the
// Win32 code of its errno value.
