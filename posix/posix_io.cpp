#include "posix/posix_io.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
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
    const int length = std::snprintf(sequence, sizeof sequence, "\x1b[%dG", column + 1);
    std::fflush(stdout);
    return write(STDOUT_FILENO, sequence, static_cast<std::size_t>(length)) == length;
}

bool TerminalSize(int* columns, int* rows) {
    winsize size = {};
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
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        const std::size_t length = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        if (used + length >= size) {
            return false;
        }
        if (length == 1) {
            out[used++] = static_cast<char>(code);
            continue;
        }
        // The lead byte carries as many high bits as the sequence has bytes.
        const std::uint32_t lead = (0xF00u >> length) & 0xF0u;
        out[used++] = static_cast<char>(lead | (code >> (6 * (length - 1))));
        for (std::size_t i = length - 1; i > 0; --i) {
            out[used++] = static_cast<char>(0x80u | ((code >> (6 * (i - 1))) & 0x3Fu));
        }
    }
    out[used] = '\0';
    return true;
}

std::FILE* OpenFile(const wchar_t* name, const wchar_t* mode) {
    char path[PATH_MAX];
    char narrowMode[kModeSize];
    if (!Utf8Name(name, path, sizeof path) || !Utf8Name(mode, narrowMode, sizeof narrowMode)) {
        errno = EINVAL;
        return nullptr;
    }
    return std::fopen(path, narrowMode);
}

int RemoveFile(const wchar_t* name) {
    char path[PATH_MAX];
    if (!Utf8Name(name, path, sizeof path)) {
        errno = EINVAL;
        return -1;
    }
    return std::remove(path);
}

int MoveFile(const wchar_t* from, const wchar_t* to, bool replace, bool writeThrough) {
    char source[PATH_MAX];
    char target[PATH_MAX];
    if (!Utf8Name(from, source, sizeof source) || !Utf8Name(to, target, sizeof target)) {
        return EINVAL;
    }
    if (writeThrough) {
        if (const int error = SyncPath(source, 0); error != 0) {
            return error;
        }
    }
    const int moved = replace ? std::rename(source, target)
                              : renameat2(AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE);
    if (moved != 0) {
        return errno;
    }
    if (!writeThrough) {
        return 0;
    }
    char folder[PATH_MAX];
    FolderOf(target, folder, sizeof folder);
    return SyncPath(folder, O_DIRECTORY);
}

void SleepMs(std::uint32_t milliseconds) {
    timespec left = {static_cast<time_t>(milliseconds / 1000),
                     static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace posix
