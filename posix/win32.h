// The Win32 subset that the tool's driver uses, for the native Linux build:
// the console query and cursor move, the wide file calls, Sleep and the
// critical section, implemented on POSIX (posix/posix_io.h). Nothing here
// simulates: every call acts on the real terminal, files and clock.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <cstdio>

using BOOL = int;
using WORD = std::uint16_t;
using SHORT = std::int16_t;
using DWORD = std::uint32_t;
using WCHAR = wchar_t;
using LPCWSTR = const WCHAR*;
using HANDLE = void*;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(~std::uintptr_t{0}))

struct COORD {
    SHORT X;
    SHORT Y;
};

struct SMALL_RECT {
    SHORT Left;
    SHORT Top;
    SHORT Right;
    SHORT Bottom;
};

struct CONSOLE_SCREEN_BUFFER_INFO {
    COORD dwSize;
    COORD dwCursorPosition;
    WORD wAttributes;
    SMALL_RECT srWindow;
    COORD dwMaximumWindowSize;
};
using PCONSOLE_SCREEN_BUFFER_INFO = CONSOLE_SCREEN_BUFFER_INFO*;

// Like Windows' critical section: recursive, and usable only between
// InitializeCriticalSection and DeleteCriticalSection.
struct CRITICAL_SECTION {
    pthread_mutex_t mutex;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x00000001;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x00000008;

HANDLE GetStdHandle(DWORD which);
// A terminal cannot tell its cursor's row without a reply on standard input,
// so the row reads as 0; the cursor move keeps whatever row the cursor is on.
// Fails when standard output is no terminal.
BOOL GetConsoleScreenBufferInfo(HANDLE console, PCONSOLE_SCREEN_BUFFER_INFO info);
BOOL SetConsoleCursorPosition(HANDLE console, COORD position);

void Sleep(DWORD milliseconds);

void InitializeCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

// Names are UTF-8 on disk. MoveFileExW takes MOVEFILE_REPLACE_EXISTING and
// MOVEFILE_WRITE_THROUGH and refuses any other flag.
std::FILE* _wfopen(const wchar_t* name, const wchar_t* mode);
int _wremove(const wchar_t* name);
BOOL MoveFileExW(LPCWSTR existing, LPCWSTR replacement, DWORD flags);
