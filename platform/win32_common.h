// What both of our own platforms, the native POSIX layer and the simulated
// platform, declare alike: the basic Win32 types, and the console and
// critical section calls of the driver with their records, as Windows
// documents them (not copied from any SDK header). Each platform defines
// CRITICAL_SECTION its own way.
#pragma once

#include <cstdint>

using BOOL = int;
using WORD = std::uint16_t;
using SHORT = std::int16_t;
using DWORD = std::uint32_t;
using WCHAR = wchar_t;
using LPCWSTR = const WCHAR*;
using HANDLE = void*;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// Not constexpr on Windows either: a pointer made from an integer.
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

struct CRITICAL_SECTION;
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);

// Console.
HANDLE GetStdHandle(DWORD which);
BOOL GetConsoleScreenBufferInfo(HANDLE console, PCONSOLE_SCREEN_BUFFER_INFO info);
BOOL SetConsoleCursorPosition(HANDLE console, COORD position);

// Synchronisation.
void InitializeCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
