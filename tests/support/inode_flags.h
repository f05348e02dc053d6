// Inode flags of a file or folder, as chattr sets them.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace testing_support {

// Sets or clears FS_APPEND_FL (+a: entries can be made but not removed or
// renamed) or FS_IMMUTABLE_FL (+i: nothing changes, not even for root).
// False where the file system or the user's rights do not allow it.
inline bool SetInodeFlag(const char* path, int flag, bool on) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? flags | flag : flags & ~flag;
        ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

}  // namespace testing_support
