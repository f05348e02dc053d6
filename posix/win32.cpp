/*
 * Implements a small set of Win32 calls on the posix functions and pthreads. A file call turns its
 * handle back into a descriptor or passes its name on, then hands the errno value to Result, which
 * sets the thread's last error and gives the BOOL to return. Handles are not pointers to anything:
 * they are numbers that encode a descriptor, so there is no table to keep and nothing to free
 * besides the descriptor.
 */
#include "posix/win32.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>

#include "posix/posix_io.h"

namespace {

// Per thread, as on Windows.
constinit thread_local DWORD t_lastError = ERROR_SUCCESS;

BOOL Fail(DWORD error) {
    t_lastError = error;
    return FALSE;
}

// Success stores ERROR_SUCCESS too, so an older error does not outlive a call that went through
// here.
BOOL Result(int error) {
    t_lastError = posix::Win32Error(error);
    return error == 0 ? TRUE : FALSE;
}

// Standard output's descriptor plus one, so that no handle is null.
HANDLE StdOutput() {
    return reinterpret_cast<HANDLE>(std::uintptr_t{STDOUT_FILENO} + 1);
}

// A disk file's handle: its descriptor with a bit above every descriptor
// set, so that it is never null, INVALID_HANDLE_VALUE or the console's.
constexpr std::uintptr_t kFileTag = std::uintptr_t{1} << 32;

// Descriptor 3 becomes 0x100000003. The tag needs a 64-bit uintptr_t.
HANDLE FileHandle(int fd) {
    return reinterpret_cast<HANDLE>(kFileTag | static_cast<std::uintptr_t>(fd));
}

// The descriptor of a disk file's handle; -1 for any other handle.
int FileDescriptor(HANDLE handle) {
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    // The XOR removes the tag and keeps any other high bit, so the range check refuses values that
    // are more than tag and descriptor. INVALID_HANDLE_VALUE has all bits set and stays far above
    // INT_MAX; standard output's handle, 2, lacks the tag.
    const std::uintptr_t fd = value ^ kFileTag;
    return (value & kFileTag) != 0 && fd <= INT_MAX ? static_cast<int>(fd) : -1;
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
    // The result can be ignored: when the size is unknown, 80 by 25 stays in place.
    posix::TerminalSize(&columns, &rows);
    const auto width = static_cast<SHORT>(columns);
    const auto height = static_cast<SHORT>(rows);
    *info = CONSOLE_SCREEN_BUFFER_INFO{};
    info->dwSize = {width, height};
    // The window's edges are inclusive, so 80 columns run from 0 to 79.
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
    // A default mutex may deadlock when its owner locks it again; the recursive type counts the
    // locks, and each needs its own unlock.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&section->mutex, &attributes);
    // The mutex does not depend on the attributes once it is initialized.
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

DWORD GetLastError() {
    return t_lastError;
}

void SetLastError(DWORD error) {
    t_lastError = error;
}

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE templateFile) {
    (void)shareMode;
    (void)security;
    (void)flags;
    (void)templateFile;
    int openFlags = 0;
    if (!posix::OpenFlags(access, disposition, &openFlags)) {
        Fail(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    int fd = -1;
    // `fd` is a usable descriptor only when Result returns TRUE; on failure the last error is
    // already set.
    if (!Result(posix::OpenFile(path, openFlags, &fd))) {
        return INVALID_HANDLE_VALUE;
    }
    return FileHandle(fd);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped) {
    // Cleared before the checks, so that a refused call also reports 0 bytes.
    if (bytesWritten != nullptr) {
        *bytesWritten = 0;
    }
    const int fd = FileDescriptor(file);
    if (fd < 0) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (overlapped != nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::size_t done = 0;
    const int error = posix::WriteAll(fd, buffer, bytesToWrite, &done);
    // Stored before the error is looked at, because a failed write may still have put some bytes
    // in the file. The cast loses nothing, as `done` cannot exceed bytesToWrite.
    if (bytesWritten != nullptr) {
        *bytesWritten = static_cast<DWORD>(done);
    }
    return Result(error);
}

BOOL FlushFileBuffers(HANDLE file) {
    const int fd = FileDescriptor(file);
    if (fd < 0) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    return Result(fsync(fd) == 0 ? 0 : errno);
}

BOOL CloseHandle(HANDLE handle) {
    const int fd = FileDescriptor(handle);
    // Standard output's handle ends here as well, so this call cannot close the descriptor that
    // the console functions use.
    if (fd < 0) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    return Result(close(fd) == 0 ? 0 : errno);
}

DWORD GetFileAttributesW(LPCWSTR path) {
    struct stat info = {};
    if (!Result(posix::StatFile(path, &info))) {
        return INVALID_FILE_ATTRIBUTES;
    }
    return posix::Win32Attributes(info);
}

BOOL DeleteFileW(LPCWSTR path) {
    return Result(posix::RemoveFile(path));
}

BOOL MoveFileExW(LPCWSTR existingPath, LPCWSTR newPath, DWORD flags) {
    constexpr DWORD kKnown = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    // Checked before anything is renamed, so an unknown flag leaves both names as they were.
    if ((flags & ~kKnown) != 0) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const int error =
        posix::MoveFile(existingPath, newPath, (flags & MOVEFILE_REPLACE_EXISTING) != 0,
                        (flags & MOVEFILE_WRITE_THROUGH) != 0);
    // Windows names a taken new name so.
    return error == EEXIST ? Fail(ERROR_ALREADY_EXISTS) : Result(error);
}
