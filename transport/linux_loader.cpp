/*
 * Finds matching hidraw nodes through sysfs, holds each one open under an exclusive lock, and
 * moves fixed-size packets to and from them. Open runs Pass repeatedly; Pass lists the class
 * folder and hands each hidraw name to Consider, which checks the identity with IsZebOrnaNode
 * before it opens, locks and records the node. The position in the table then serves as the index
 * for WriteReport, ReadReport and Close, so Open has to come first. Refused tells why a matching
 * node was left out in the latest pass.
 */
#include "transport/linux_loader.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "posix/posix_io.h"
#include "zeb_config.h"

namespace ZEB {

namespace {

constexpr std::uint32_t kUsbBus = 0x0003;
constexpr const char* kProductString = "ZEB ORNA";
constexpr const char* kNodePrefix = "hidraw";
constexpr std::size_t kAttributeSize = 4096;

// Reads a small sysfs file whole into `text`, NUL-terminated.
bool ReadAttribute(const char* path, char* text, std::size_t size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    std::size_t used = 0;
    ssize_t got = 0;
    // The text may arrive in pieces, so reading goes on until 0 or an error. One byte stays free
    // for the NUL: a 4096-byte buffer takes at most 4095, and longer text is cut there without
    // counting as a failure.
    while (used + 1 < size && (got = read(fd, text + used, size - 1 - used)) > 0) {
        used += static_cast<std::size_t>(got);
    }
    close(fd);
    text[used] = '\0';
    return got >= 0;
}

// The value of `key` in KEY=VALUE lines, ending at the line's end; null
// when the key is missing.
const char* FindValue(const char* text, const char* key) {
    const std::size_t length = std::strlen(key);
    for (const char* line = text; *line != '\0';) {
        // The '=' must follow at once, so HID_ID does not match a line such as HID_IDX=1. The
        // result points into the text and runs on past its line, hence the AtLineEnd checks on
        // parsed values.
        if (std::strncmp(line, key, length) == 0 && line[length] == '=') {
            return line + length + 1;
        }
        const char* end = std::strchr(line, '\n');
        if (end == nullptr) {
            break;
        }
        line = end + 1;
    }
    return nullptr;
}

// Parses one to eight hexadecimal digits and leaves the cursor behind them.
bool ParseHex(const char** cursor, std::uint32_t* value) {
    std::uint32_t result = 0;
    int digits = 0;
    for (const char* p = *cursor;; ++p, ++digits) {
        const char c = *p;
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<std::uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<std::uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<std::uint32_t>(c - 'A' + 10);
        } else {
            *cursor = p;
            *value = result;
            return digits > 0;
        }
        // A ninth digit would push the first out of 32 bits, so it fails the parse and leaves
        // cursor and value untouched. For "1F" the result goes 0, 1, 31.
        if (digits == 8) {
            return false;
        }
        result = result * 16 + digit;
    }
}

bool AtLineEnd(const char* p) {
    return *p == '\0' || *p == '\n';
}

// HID_ID=BBBB:VVVVVVVV:PPPPPPPP
bool HasZebOrnaId(const char* uevent) {
    const char* id = FindValue(uevent, "HID_ID");
    std::uint32_t bus = 0;
    std::uint32_t vendor = 0;
    std::uint32_t product = 0;
    // Each parse stops on the first character that is no digit, which must be the separator that
    // id++ then steps over. The fields compare as numbers, so leading zeros and letter case make
    // no difference.
    if (id == nullptr || !ParseHex(&id, &bus) || *id++ != ':' || !ParseHex(&id, &vendor) ||
        *id++ != ':' || !ParseHex(&id, &product) || !AtLineEnd(id)) {
        return false;
    }
    return bus == kUsbBus && vendor == kZebVendorId && product == kProductId;
}

// A value that holds exactly "ZEB ORNA" up to its line's end.
bool IsProductString(const char* value) {
    const std::size_t length = std::strlen(kProductString);
    // strncmp fails at the NUL of a shorter value, so the character behind the name is read only
    // after all eight matched; "ZEB ORNA 2" fails there on its space.
    return std::strncmp(value, kProductString, length) == 0 && AtLineEnd(value + length);
}

// Drops the last component of an absolute path; false at the root.
bool DropLastComponent(char* path) {
    char* slash = std::strrchr(path, '/');
    if (slash == nullptr || slash == path) {
        return false;
    }
    *slash = '\0';
    return true;
}

// Walks up from the HID device's folder (resolved, below the resolved
// `root`) to the first ancestor with idVendor, the USB device; false, with
// `folder` spoilt, when there is none.
bool FindUsbAncestor(const char* root, char* folder) {
    const std::size_t rootLength = std::strlen(root);
    // A component is dropped before the first test, so the HID folder itself is not checked. The
    // length test ends the climb at the root, which works because both paths are resolved.
    while (DropLastComponent(folder) && std::strlen(folder) > rootLength) {
        char attribute[PATH_MAX];
        if (std::snprintf(attribute, sizeof attribute, "%s/idVendor", folder) <
                static_cast<int>(sizeof attribute) &&
            access(attribute, F_OK) == 0) {
            return true;
        }
    }
    return false;
}

LoaderStatus TransportFailure(const wchar_t* text, int error) {
    return {static_cast<std::int32_t>(error), 0, 0, text};
}

}  // namespace

// A node qualifies only when both its HID_ID numbers and its product string match; an attribute
// that cannot be read counts as no match.
bool IsZebOrnaNode(const char* sysRoot, const char* name) {
    char path[PATH_MAX];
    char text[kAttributeSize];
    if (std::snprintf(path, sizeof path, "%s/class/hidraw/%s/device/uevent", sysRoot, name) >=
            static_cast<int>(sizeof path) ||
        !ReadAttribute(path, text, sizeof text) || !HasZebOrnaId(text)) {
        return false;
    }
    // On USB, HID_NAME is "manufacturer product": the product string proper
    // is the USB device's own attribute.
    const char* hidName = FindValue(text, "HID_NAME");
    char root[PATH_MAX];
    char folder[PATH_MAX];
    std::snprintf(path, sizeof path, "%s/class/hidraw/%s/device", sysRoot, name);
    if (realpath(sysRoot, root) == nullptr || realpath(path, folder) == nullptr) {
        return false;
    }
    // hidName points into text, which the product read below overwrites, so it has to be used
    // before that. Without a USB ancestor, HID_NAME alone must equal the product string.
    if (!FindUsbAncestor(root, folder)) {
        return hidName != nullptr && IsProductString(hidName);
    }
    if (std::snprintf(path, sizeof path, "%s/product", folder) >= static_cast<int>(sizeof path) ||
        !ReadAttribute(path, text, sizeof text)) {
        return false;
    }
    return IsProductString(text);
}

// Only forgets the records. CloseRecorded needs the descriptors still in the table, so it runs
// before this when Open starts over.
void LinuxLoader::ClearTable() {
    for (HidrawRecord& record : devices) {
        record = HidrawRecord{};
    }
}

void LinuxLoader::CloseRecorded(std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) {
        close(devices[i].fd);
    }
}

void LinuxLoader::Refuse(Refusal why, const char* node) {
    // The first refusal of a pass is kept; later ones do not replace it.
    if (refusal_ == Refusal::kNone) {
        refusal_ = why;
        std::snprintf(refusedNode_, sizeof refusedNode_, "%s", node);
    }
}

// The node name points into the loader's own buffer, so another Open changes it.
RefusedDevice LinuxLoader::Refused() const {
    return {refusal_, refusal_ == Refusal::kNone ? nullptr : refusedNode_};
}

void LinuxLoader::Consider(const char* name, std::uint32_t* n, int* passesLeft) {
    char node[kNodePathSize];
    if (std::snprintf(node, sizeof node, "%s/%s", devRoot, name) >= static_cast<int>(sizeof node)) {
        return;
    }
    // A node already held is only marked as present. Opening it again would run into the loader's
    // own lock, since flock treats separate opens as separate holders, and it would be reported as
    // held.
    for (std::uint32_t i = 0; i < *n; ++i) {
        if (std::strcmp(devices[i].nodePath, node) == 0) {
            devices[i].seen = 1;
            return;
        }
    }
    if (!IsZebOrnaNode(sysRoot, name)) {
        return;
    }
    const int fd = open(node, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        // Other errors, such as a node that vanished after the listing, are passed over without a
        // refusal.
        if (errno == EACCES || errno == EPERM) {
            Refuse(Refusal::kPermission, node);
        }
        return;
    }
    // The lock lasts as long as the descriptor and works against programs that also use flock.
    // LOCK_NB makes a held node fail at once instead of blocking discovery.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because close may change errno.
        const int error = errno;
        close(fd);
        if (error == EWOULDBLOCK) {
            Refuse(Refusal::kHeld, node);
        }
        return;
    }
    // With a full table the node is released and the countdown is not restarted, so a surplus
    // device cannot keep Open looping.
    if (*n == kMaxDevices) {
        close(fd);
        return;
    }
    HidrawRecord& record = devices[*n];
    std::memcpy(record.nodePath, node, sizeof node);
    record.fd = fd;
    record.seen = 1;
    // A new device restarts the countdown, from which Open still subtracts the current pass: were
    // kQuietPasses 3, two more passes would follow.
    ++*n;
    *passesLeft = kQuietPasses;
}

bool LinuxLoader::Pass(std::uint32_t* n, int* passesLeft) {
    char path[PATH_MAX];
    if (std::snprintf(path, sizeof path, "%s/class/hidraw", sysRoot) >=
        static_cast<int>(sizeof path)) {
        return false;
    }
    const int folder = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        // Without the hidraw module the class does not exist: no device.
        return errno == ENOENT;
    }
    alignas(dirent64) char entries[4096];
    ssize_t got = 0;
    // A failed read ends the pass, like the end of the list.
    while ((got = getdents64(folder, entries, sizeof entries)) > 0) {
        // Entries differ in length, so d_reclen leads to the next one. One call can return many,
        // and the outer loop asks again until none are left.
        for (ssize_t offset = 0; offset < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + offset);
            offset += entry->d_reclen;
            if (std::strncmp(entry->d_name, kNodePrefix, std::strlen(kNodePrefix)) == 0) {
                Consider(entry->d_name, n, passesLeft);
            }
        }
    }
    close(folder);
    return true;
}

bool LinuxLoader::Open(std::uint32_t* count) {
    *count = 0;
    ClearTable();
    int passesLeft = kQuietPasses;
    std::uint32_t n = 0;
    std::uint32_t pass = 0;
    while (passesLeft != 0) {
        // Cleared for each pass, so a node refused at first but opened later leaves no refusal
        // behind.
        refusal_ = Refusal::kNone;
        refusedNode_[0] = '\0';
        for (std::uint32_t i = 0; i < n; ++i) {
            devices[i].seen = 0;
        }
        if (!Pass(&n, &passesLeft)) {
            return false;
        }
        --passesLeft;
        // One lost node discards the whole table, including nodes still present, and discovery
        // begins again with a full countdown.
        if (AnyUnseen(devices, n)) {
            CloseRecorded(n);
            ClearTable();
            n = 0;
            passesLeft = kQuietPasses;
        }
        ++pass;
        if (passHook != nullptr) {
            passHook(passHookContext, pass);
        }
        zeb_posix::SleepMs(kPassPauseMs);
    }
    *count = n;
    return true;
}

// A second Close of the same index does nothing, as the descriptor is -1 by then. The other
// records keep their indexes.
void LinuxLoader::Close(std::uint32_t index) {
    HidrawRecord& record = devices[index];
    if (record.fd < 0) {
        return;
    }
    close(record.fd);
    record.fd = -1;
    record.nodePath[0] = '\0';
}

LoaderStatus LinuxLoader::WriteReport(std::uint32_t index, const std::uint8_t* packet) {
    // Byte 0 is the report number that hidraw expects in front of the data, 0 for a device without
    // numbered reports; the packet follows from byte 1.
    std::uint8_t report[kReportSize] = {};
    std::memcpy(report + 1, packet, kPacketSize);
    errno = 0;
    const ssize_t written = write(devices[index].fd, report, sizeof report);
    if (written != static_cast<ssize_t>(sizeof report)) {
        return TransportFailure(L"Write transport failure",
                                written < 0 ? errno : kShortHidrawTransferCode);
    }
    return g_successStatus;
}

LoaderStatus LinuxLoader::ReadReport(std::uint32_t index, std::uint8_t* packet) {
    constexpr const wchar_t* kText = L"Read transport failure";
    const int fd = devices[index].fd;
    // poll ignores a negative descriptor, so without this test a closed device would wait out the
    // timeout and look like ETIMEDOUT.
    if (fd < 0) {
        return TransportFailure(kText, EBADF);
    }
    pollfd waiting = {fd, POLLIN, 0};
    const int ready = poll(&waiting, 1, readTimeoutMs);
    if (ready == 0) {
        return TransportFailure(kText, ETIMEDOUT);
    }
    if (ready < 0) {
        return TransportFailure(kText, errno);
    }
    // A removed device hangs up at once: EIO, as hidraw's read then fails.
    const bool hungUp = (waiting.revents & (POLLERR | POLLHUP)) != 0;
    // Readable data comes before a hang-up: if both are flagged, the read below still goes ahead.
    if ((waiting.revents & POLLIN) == 0) {
        return TransportFailure(kText, (waiting.revents & POLLNVAL) != 0 ? EBADF : EIO);
    }
    // One byte more than a packet, so that a longer report shows.
    std::uint8_t report[kPacketSize + 1];
    const ssize_t got = read(fd, report, sizeof report);
    if (got != static_cast<ssize_t>(kPacketSize)) {
        // An empty read after a hang-up becomes EIO; every other wrong length gets the
        // short-transfer code. The caller's packet stays untouched in both cases.
        const int error = got < 0 ? errno : got == 0 && hungUp ? EIO : kShortHidrawTransferCode;
        return TransportFailure(kText, error);
    }
    std::memcpy(packet, report, kPacketSize);
    return g_successStatus;
}

}  // namespace ZEB
