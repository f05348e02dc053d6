/*
 * Carries out console, file and sleep operations with direct POSIX calls and puts their outcome
 * into Win32 terms. The calls that take a wide name first encode it with Utf8Name into a PATH_MAX
 * buffer on the stack, so a name that cannot be encoded ends in EINVAL before the file system is
 * touched. File failures travel as errno values in the return value, which Win32Error maps to a
 * Win32 code. No state is kept between calls.
 */
#include "posix/posix_io.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace posix {

namespace {

constexpr std::size_t kModeSize = 8;

// Syncs a file or folder to the disk; 0 or an errno value.
int SyncPath(const char* path, int flags) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC | flags);
    if (fd < 0) {
        return errno;
    }
    // errno is read before close, which may overwrite it.
    const int error = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return error;
}

// The folder that holds `path`: "." for a bare name.
void FolderOf(const char* path, char* folder, std::size_t size) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        std::snprintf(folder, size, ".");
    } else if (slash == path) {
        std::snprintf(folder, size, "/");
    } else {
        // For "/a/b" the last slash is at index 2, so the precision copies "/a". A slash at index
        // 0 would give an empty name here, hence the root's own case above.
        std::snprintf(folder, size, "%.*s", static_cast<int>(slash - path), path);
    }
}

}  // namespace

bool StdoutIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

bool MoveCursorToColumn(int column) {
    // Cursor Horizontal Absolute, 1-based.
    char sequence[16];
    // Column 0 becomes "\x1b[1G". Even the longest int leaves room for the NUL in 16 bytes.
    const int length = std::snprintf(sequence, sizeof sequence, "\x1b[%dG", column + 1);
    // write bypasses the stdio buffer, so text still held there has to go out first, or it would
    // be printed after the move instead of before it.
    std::fflush(stdout);
    return write(STDOUT_FILENO, sequence, static_cast<std::size_t>(length)) == length;
}

bool TerminalSize(int* columns, int* rows) {
    winsize size = {};
    // A size of 0 counts as unknown. On failure the outputs stay untouched, which lets
    // GetConsoleScreenBufferInfo keep its own defaults.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
        return false;
    }
    *columns = size.ws_col;
    *rows = size.ws_row;
    return true;
}

bool Utf8Name(const wchar_t* name, char* out, std::size_t size) {
    std::size_t used = 0;
    for (; *name != L'\0'; ++name) {
        // wint_t, unsigned: a negative wchar_t lands above 0x10FFFF.
        const std::uint32_t code = std::char_traits<wchar_t>::to_int_type(*name);
        // Surrogates are refused because UTF-8 has no encoding for them.
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        const std::size_t length = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        // "Equal" fails too, which keeps a byte for the NUL: with size 4 a three-byte character
        // fits and a four-byte one does not.
        if (used + length >= size) {
            return false;
        }
        if (length == 1) {
            out[used++] = static_cast<char>(code);
            continue;
        }
        // The lead byte carries as many high bits as the sequence has bytes.
        const std::uint32_t lead = (0xF00u >> length) & 0xF0u;
        // Example: 0x20AC takes 3 bytes, so lead is 0xE0 and the first byte 0xE2 (0x20AC >> 12 is
        // 2). The loop then adds the lower bits six at a time, as 0x82 and 0xAC.
        out[used++] = static_cast<char>(lead | (code >> (6 * (length - 1))));
        for (std::size_t i = length - 1; i > 0; --i) {
            out[used++] = static_cast<char>(0x80u | ((code >> (6 * (i - 1))) & 0x3Fu));
        }
    }
    out[used] = '\0';
    return true;
}

int OpenFile(const wchar_t* name, int flags, int* fd) {
    char path[PATH_MAX];
    if (!Utf8Name(name, path, sizeof path)) {
        return EINVAL;
    }
    *fd = open(path, flags | O_CLOEXEC, 0666);
    return *fd < 0 ? errno : 0;
}

int StatFile(const wchar_t* name, struct stat* info) {
    char path[PATH_MAX];
    if (!Utf8Name(name, path, sizeof path)) {
        return EINVAL;
    }
    return stat(path, info) == 0 ? 0 : errno;
}

int RemoveFile(const wchar_t* name) {
    char path[PATH_MAX];
    if (!Utf8Name(name, path, sizeof path)) {
        return EINVAL;
    }
    return unlink(path) == 0 ? 0 : errno;
}

int WriteAll(int fd, const void* data, std::size_t size, std::size_t* written) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    *written = 0;
    while (*written < size) {
        const ssize_t put = write(fd, bytes + *written, size - *written);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            // A return of 0 sets no errno, so the error is chosen here; looping on it instead
            // might never end.
            return put < 0 ? errno : ENOSPC;
        }
        *written += static_cast<std::size_t>(put);
    }
    return 0;
}

int MoveFile(const wchar_t* from, const wchar_t* to, bool replace, bool writeThrough) {
    char source[PATH_MAX];
    char target[PATH_MAX];
    if (!Utf8Name(from, source, sizeof source) || !Utf8Name(to, target, sizeof target)) {
        return EINVAL;
    }
    if (writeThrough) {
        // The data must be on the disk first; otherwise a crash could leave the new name pointing
        // at a file whose contents were never stored.
        if (const int error = SyncPath(source, 0); error != 0) {
            return error;
        }
    }
    // RENAME_NOREPLACE makes the kernel test for the target and rename in one step, so no other
    // process can create `to` in between. A taken name gives EEXIST.
    const int moved = replace ? std::rename(source, target)
                              : renameat2(AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE);
    if (moved != 0) {
        return errno;
    }
    if (writeThrough) {
        char folder[PATH_MAX];
        FolderOf(target, folder, sizeof folder);
        SyncPath(folder, O_DIRECTORY);
    }
    return 0;
}

void SleepMs(std::uint32_t milliseconds) {
    timespec left = {static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep stores the unslept rest in `left`, so each retry sleeps only for what remains.
    // 1500 ms starts as 1 s and 500000000 ns.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

bool ReadOnly(const struct stat& info) {
    return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

DWORD Win32Attributes(const struct stat& info) {
    const DWORD kind = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    return kind | (ReadOnly(info) ? FILE_ATTRIBUTE_READONLY : 0);
}

bool OpenFlags(DWORD access, DWORD disposition, int* flags) {
    const bool reads = (access & GENERIC_READ) != 0;
    const bool writes = (access & GENERIC_WRITE) != 0;
    *flags = reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    switch (disposition) {
        case CREATE_NEW:
            *flags |= O_CREAT | O_EXCL;
            return true;
        case CREATE_ALWAYS:
            *flags |= O_CREAT | O_TRUNC;
            return true;
        case OPEN_EXISTING:
            return true;
        default:
            return false;
    }
}

DWORD Win32Error(int error) {
    switch (error) {
        case 0:
            return ERROR_SUCCESS;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
        case ENAMETOOLONG:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
        case ENOTEMPTY:
        case EBUSY:
        case ETXTBSY:
            return ERROR_ACCESS_DENIED;
        case EROFS:
            return ERROR_WRITE_PROTECT;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case ENOSPC:
        case EFBIG:
        case EDQUOT:
            return ERROR_DISK_FULL;
        case EXDEV:
            return ERROR_NOT_SAME_DEVICE;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case EBADF:
            return ERROR_INVALID_HANDLE;
        // Covers names that Utf8Name refused as well as the system's own EINVAL.
        case EINVAL:
            return ERROR_INVALID_PARAMETER;
        default:
            return ERROR_GEN_FAILURE;
    }
}

}  // namespace posix
