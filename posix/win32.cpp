#include "posix/win32.h"

#include <unistd.h>

#include <cerrno>

#include "posix/posix_io.h"

namespace {

// Standard output's descriptor plus one, so that no handle is null.
HANDLE StdOutput() {
    return reinterpret_cast<HANDLE>(std::uintptr_t{STDOUT_FILENO} + 1);
}

bool IsTerminalOutput(HANDLE console) {
    return console == StdOutput() && posix::StdoutIsTerminal();
}

}  // namespace

HANDLE GetStdHandle(DWORD which) {
    return which == STD_OUTPUT_HANDLE ? StdOutput() : INVALID_HANDLE_VALUE;
}

BOOL GetConsoleScreenBufferInfo(HANDLE console, PCONSOLE_SCREEN_BUFFER_INFO info) {
    if (!IsTerminalOutput(console)) {
        return FALSE;
    }
    int columns = 80;
    int rows = 25;
    posix::TerminalSize(&columns, &rows);
    const auto width = static_cast<SHORT>(columns);
    const auto height = static_cast<SHORT>(rows);
    *info = CONSOLE_SCREEN_BUFFER_INFO{};
    info->dwSize = {width, height};
    info->srWindow = {0, 0, static_cast<SHORT>(width - 1), static_cast<SHORT>(height - 1)};
    info->dwMaximumWindowSize = {width, height};
    return TRUE;
}

BOOL SetConsoleCursorPosition(HANDLE console, COORD position) {
    return IsTerminalOutput(console) && posix::MoveCursorToColumn(position.X) ? TRUE : FALSE;
}

void Sleep(DWORD milliseconds) {
    posix::SleepMs(milliseconds);
}

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&section->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
    pthread_mutex_lock(&section->mutex);
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
    pthread_mutex_unlock(&section->mutex);
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) {
    pthread_mutex_destroy(&section->mutex);
}

std::FILE* _wfopen(const wchar_t* name, const wchar_t* mode) {
    return posix::OpenFile(name, mode);
}

int _wremove(const wchar_t* name) {
    return posix::RemoveFile(name);
}

BOOL MoveFileExW(LPCWSTR existing, LPCWSTR replacement, DWORD flags) {
    constexpr DWORD kKnown = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if ((flags & ~kKnown) != 0) {
        errno = EINVAL;
        return FALSE;
    }
    const int error =
        posix::MoveFile(existing, replacement, (flags & MOVEFILE_REPLACE_EXISTING) != 0,
                        (flags & MOVEFILE_WRITE_THROUGH) != 0);
    errno = error;
    return error == 0 ? TRUE : FALSE;
}
