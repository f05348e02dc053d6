// The tool's console, file and timing needs in plain POSIX terms: what the
// native platform layer (posix/win32.h) is made of, and what the simulated
// platform uses for its real console and files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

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

// fopen and remove by wide name; null and -1 (errno EINVAL or ENAMETOOLONG)
// for a name that cannot be encoded.
std::FILE* OpenFile(const wchar_t* name, const wchar_t* mode);
int RemoveFile(const wchar_t* name);

// Renames `from` to `to`. Without replace it fails when `to` exists. With
// writeThrough the file's data reach the disk before the rename, and the
// rename itself before the call returns (the folder is synced too).
// Returns 0 or an errno value.
int MoveFile(const wchar_t* from, const wchar_t* to, bool replace, bool writeThrough);

// Sleeps for the whole time, also when a signal interrupts the sleep.
void SleepMs(std::uint32_t milliseconds);

}  // namespace posix
