// zeb-orna-hidraw-probe: the floor of one read-memory transaction over
// Linux hidraw. Opens the first /dev/hidrawN with the ZEB ORNA's vendor and
// product IDs and reads both regions in 48-byte requests, one 65-byte write
// and one blocking read each, with nothing else in the loop. With
// "--bounded" each read is waited for at most 2 s (poll), as the tool does;
// "--soak N" runs N such requests and counts the late replies.
#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "device/zeb_orna.h"
#include "probe/probe_loop.h"
#include "zeb_config.h"

namespace {

constexpr const char* kName = "zeb-orna-hidraw-probe";
constexpr int kMaxNodes = 256;

int OpenDevice() {
    for (int n = 0; n < kMaxNodes; ++n) {
        char node[32];
        std::snprintf(node, sizeof node, "/dev/hidraw%d", n);
        const int fd = open(node, O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        hidraw_devinfo info = {};
        if (ioctl(fd, HIDIOCGRAWINFO, &info) == 0 &&
            static_cast<std::uint16_t>(info.vendor) == kZebVendorId &&
            static_cast<std::uint16_t>(info.product) == zeb_device::kProductId) {
            return fd;
        }
        close(fd);
    }
    return -1;
}

class HidrawPort : public zeb_probe::Port {
public:
    explicit HidrawPort(int fd) : fd_(fd) {}

    bool Write(const std::uint8_t* packet, std::int64_t* error) override {
        std::uint8_t report[zeb_device::kReportSize] = {};
        std::memcpy(report + 1, packet, zeb_probe::kPacketSize);
        const ssize_t written = write(fd_, report, sizeof report);
        *error = written < 0 ? errno : 0;
        return written == static_cast<ssize_t>(sizeof report);
    }

    Read ReadPacket(std::uint8_t* packet, std::int32_t limitMs, std::int64_t* error) override {
        if (limitMs >= 0) {
            pollfd waiting = {fd_, POLLIN, 0};
            const int ready = poll(&waiting, 1, limitMs);
            if (ready == 0) {
                return Read::kTimedOut;
            }
            if (ready < 0) {
                *error = errno;
                return Read::kFailed;
            }
        }
        const ssize_t got = read(fd_, packet, zeb_probe::kPacketSize);
        *error = got < 0 ? errno : 0;
        return got == static_cast<ssize_t>(zeb_probe::kPacketSize) ? Read::kDone : Read::kFailed;
    }

private:
    int fd_;
};

}  // namespace

int main(int argc, char** argv) {
    zeb_probe::Mode mode;
    if (!zeb_probe::ParseArguments(kName, argc, argv, &mode)) {
        return 2;
    }
    const int fd = OpenDevice();
    if (fd < 0) {
        std::printf("%s: no /dev/hidraw node with vendor ID 0x%04X and product ID %u\n", kName,
                    kZebVendorId, zeb_device::kProductId);
        return 1;
    }
    HidrawPort port(fd);
    const int status = zeb_probe::Run(kName, port, mode);
    close(fd);
    return status;
}
