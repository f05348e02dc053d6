// The tool's console, file and timing needs in plain POSIX terms: what the
// native platform layer (posix/win32.h) is made of, and what the simulated
// platform uses for its real console and files. Last, how both of them
// speak of a file's state and of a failure in Win32 terms.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "platform/win32_common.h"

namespace posix {

bool StdoutIsTerminal();

// Moves the cursor of standard output to `column` (0-based) of its row, after
// flushing what the stream holds.
bool MoveCursorToColumn(int column);

// The terminal's size in columns and rows; false when standard output is no
// terminal that can tell.
bool TerminalSize(int* columns, int* rows);

// Encodes a wide name as UTF-8 into `out`, NUL-terminated. False when it does
// not fit or holds a value that is no character.
bool Utf8Name(const wchar_t* name, char* out, std::size_t size);

// Files by wide name. Each returns 0 or an errno value, EINVAL for a name
// that cannot be encoded. OpenFile opens with O_CLOEXEC, and a file it
// creates has mode 0666 less the umask.
int OpenFile(const wchar_t* name, int flags, int* fd);
int StatFile(const wchar_t* name, struct stat* info);
int RemoveFile(const wchar_t* name);

// Writes all `size` bytes, again after EINTR. `*written` counts the bytes
// that reached the file, also on failure; a write that makes no progress
// (a full disk) fails with ENOSPC.
int WriteAll(int fd, const void* data, std::size_t size, std::size_t* written);

// Renames `from` to `to`. Without replace it fails when `to` exists. With
// writeThrough the file's data reach the disk before the rename, and the
// rename itself before the call returns (the folder is synced too; a
// failure of that sync is not reported, since the rename has happened).
// Returns 0 or an errno value.
int MoveFile(const wchar_t* from, const wchar_t* to, bool replace, bool writeThrough);

// Sleeps for the whole time, also when a signal interrupts the sleep.
void SleepMs(std::uint32_t milliseconds);

// The read-only attribute: no write permission for anybody, as Wine maps it.
// Like the attribute, it holds for every user, root included.
bool ReadOnly(const struct stat& info);

// The Win32 attributes of a file or folder: FILE_ATTRIBUTE_DIRECTORY or
// FILE_ATTRIBUTE_ARCHIVE, with FILE_ATTRIBUTE_READONLY where it holds.
DWORD Win32Attributes(const struct stat& info);

// The open(2) flags of CreateFileW's GENERIC_READ and GENERIC_WRITE and of its
// dispositions CREATE_NEW, CREATE_ALWAYS and OPEN_EXISTING; false for any
// other disposition.
bool OpenFlags(DWORD access, DWORD disposition, int* flags);

// The Win32 error that Windows reports where POSIX reports `error`.
DWORD Win32Error(int error);

}  // namespace posix
