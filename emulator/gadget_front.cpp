/*
 * Builds one USB HID gadget per emulated device from configfs folders and attribute files, and
 * moves its reports through the /dev/hidg node that belongs to it. Create gives each gadget a
 * controller of its own; Build configures the gadget, binds it and opens the node, in that order.
 * Everything Build makes is recorded, so that TearDown can undo it backwards, even when Build
 * stopped half way. Receive and Send use the open descriptor until Remove or the destructor tears
 * the gadget down.
 */
#include "emulator/gadget_front.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace zeb_emu {

namespace {

constexpr const char* kGadgetRoot = "/sys/kernel/config/usb_gadget";
constexpr const char* kUdcClass = "/sys/class/udc";
constexpr int kNodeWaitMs = 5000;

// Reads errno, so it must be called before another call can change it.
std::string Failure(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// Sends the value in a single write, as configfs expects, and counts a short write as failure.
// Without O_CREAT a missing attribute is an error.
bool WriteAttribute(const std::string& path, const void* data, std::size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const ssize_t written = write(fd, data, size);
    // close may change errno, which the callers' messages still need.
    const int saved = errno;
    close(fd);
    errno = saved;
    return written == static_cast<ssize_t>(size);
}

bool WriteText(const std::string& path, const std::string& text) {
    return WriteAttribute(path, text.data(), text.size());
}

std::string Hex16(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

// Returns an empty list when the folder cannot be opened, which Create then reports as 0
// controllers found.
std::vector<std::string> ListControllers() {
    std::vector<std::string> names;
    DIR* dir = opendir(kUdcClass);
    if (dir == nullptr) {
        return names;
    }
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(dir);
    // readdir promises no order; sorting makes device n get the same controller on each run with
    // the same controllers.
    std::sort(names.begin(), names.end());
    return names;
}

// Opens the /dev/hidgN node whose device number the function reports.
int OpenFunctionNode(const std::string& function) {
    std::FILE* file = std::fopen((function + "/dev").c_str(), "r");
    unsigned major = 0;
    unsigned minor = 0;
    const bool read = file != nullptr && std::fscanf(file, "%u:%u", &major, &minor) == 2;
    if (file != nullptr) {
        std::fclose(file);
    }
    if (!read) {
        return -1;
    }
    const dev_t wanted = makedev(major, minor);
    // The node may appear some time after the bind, so /dev is scanned up to 500 times with 10 ms
    // between scans. The limit counts only the pauses, so the real wait can be a little longer.
    for (int waited = 0; waited < kNodeWaitMs; waited += 10) {
        DIR* dir = opendir("/dev");
        while (dir != nullptr) {
            const dirent* entry = readdir(dir);
            if (entry == nullptr) {
                break;
            }
            const std::string path = std::string("/dev/") + entry->d_name;
            struct stat info {};
            // The device number decides, not the N in hidgN, because other gadgets may already
            // hold lower numbers.
            if (std::strncmp(entry->d_name, "hidg", 4) == 0 && stat(path.c_str(), &info) == 0 &&
                S_ISCHR(info.st_mode) && info.st_rdev == wanted) {
                closedir(dir);
                return open(path.c_str(), O_RDWR | O_CLOEXEC);
            }
        }
        if (dir != nullptr) {
            closedir(dir);
        }
        const timespec pause{0, 10'000'000};
        nanosleep(&pause, nullptr);
    }
    // Gives the caller's message a fitting reason after the time ran out, in place of whatever the
    // last scan left in errno.
    errno = ENOENT;
    return -1;
}

}  // namespace

std::unique_ptr<GadgetFront> GadgetFront::Create(const Identity& identity, std::uint32_t count,
                                                 std::string* error) {
    struct stat info {};
    if (stat(kGadgetRoot, &info) != 0 || !S_ISDIR(info.st_mode)) {
        *error = std::string(kGadgetRoot) +
                 " does not exist: mount configfs at /sys/kernel/config and load libcomposite";
        return nullptr;
    }
    const std::vector<std::string> controllers = ListControllers();
    if (controllers.size() < count) {
        *error = "needs " + std::to_string(count) + " USB device controller(s) in " + kUdcClass +
                 ", found " + std::to_string(controllers.size()) +
                 " (load dummy_hcd, with num=2 for two devices)";
        return nullptr;
    }
    std::unique_ptr<GadgetFront> front(new GadgetFront);
    // Sized once before the loop, so the references to its elements stay valid. Gadgets not yet
    // built have no descriptor and nothing recorded, so the destructor can run over them.
    front->gadgets_.resize(count);
    for (std::uint32_t n = 0; n < count; ++n) {
        Gadget& gadget = front->gadgets_[n];
        // The process id keeps the folders of two emulators running at once apart.
        gadget.dir = std::string(kGadgetRoot) + "/zeb-orna-" + std::to_string(getpid()) + "-" +
                     std::to_string(n);
        *error = front->Build(gadget, identity, controllers[n]);
        // Returning destroys front, whose destructor takes down this half-built gadget and the
        // ones before it.
        if (!error->empty()) {
            return nullptr;
        }
    }
    return front;
}

std::string GadgetFront::Build(Gadget& gadget, const Identity& identity, const std::string& udc) {
    const auto makeDir = [&gadget](const std::string& path) {
        if (mkdir(path.c_str(), 0755) != 0) {
            return false;
        }
        // Recorded only when mkdir succeeded, so a folder that already existed is never removed by
        // TearDown.
        gadget.made.push_back(path);
        return true;
    };
    const std::string& dir = gadget.dir;
    const std::string strings = dir + "/strings/0x409";
    const std::string config = dir + "/configs/c.1";
    const std::string function = dir + "/functions/hid.0";
    if (!makeDir(dir)) {
        return Failure("cannot create the gadget " + dir);
    }
    // No manufacturer string: the host names a USB HID device after its
    // manufacturer and product strings together.
    if (!WriteText(dir + "/idVendor", Hex16(identity.vendorId)) ||
        !WriteText(dir + "/idProduct", Hex16(identity.productId)) ||
        !WriteText(dir + "/bcdDevice", "0x0100") || !WriteText(dir + "/bcdUSB", "0x0200") ||
        !makeDir(strings) || !WriteText(strings + "/product", identity.product) ||
        !makeDir(config) || !WriteText(config + "/MaxPower", "100")) {
        return Failure("cannot configure the gadget " + dir);
    }
    if (!makeDir(function)) {
        return Failure("cannot create a HID function (is usb_f_hid loaded?)");
    }
    // The report length must agree with the 64-byte reports in kReportDescriptor and with
    // kPacketSize.
    if (!WriteText(function + "/protocol", "0") || !WriteText(function + "/subclass", "0") ||
        !WriteText(function + "/report_length", "64") ||
        !WriteAttribute(function + "/report_desc", kReportDescriptor, sizeof kReportDescriptor)) {
        return Failure("cannot configure the HID function");
    }
    const std::string link = config + "/hid.0";
    if (symlink(function.c_str(), link.c_str()) != 0) {
        return Failure("cannot add the HID function to the configuration");
    }
    gadget.made.push_back(link);
    // Writing the controller's name makes the device visible to the host, so all descriptors must
    // be complete by now.
    if (!WriteText(dir + "/UDC", udc)) {
        return Failure("cannot bind the gadget to " + udc);
    }
    gadget.bound = true;
    gadget.fd = OpenFunctionNode(function);
    if (gadget.fd < 0) {
        return Failure("cannot open the HID function's /dev/hidg node");
    }
    return {};
}

// Resets each part as it is undone, so a second call, as when the destructor follows Remove, does
// nothing.
void GadgetFront::TearDown(Gadget& gadget) {
    if (gadget.bound) {
        // Unbinding disconnects the device from the bus.
        WriteText(gadget.dir + "/UDC", "\n");
        gadget.bound = false;
    }
    if (gadget.fd >= 0) {
        close(gadget.fd);
        gadget.fd = -1;
    }
    // Goes backwards because a folder can only go once what was made in it or links to it is gone:
    // the link, the function, the configuration, the strings, then the gadget itself.
    for (auto path = gadget.made.rbegin(); path != gadget.made.rend(); ++path) {
        struct stat info {};
        // lstat looks at the link itself; stat would follow it to the function's folder, and rmdir
        // would then fail on the link.
        if (lstat(path->c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
            unlink(path->c_str());
        } else {
            rmdir(path->c_str());
        }
    }
    gadget.made.clear();
}

GadgetFront::~GadgetFront() {
    for (Gadget& gadget : gadgets_) {
        TearDown(gadget);
    }
}

Front::Event GadgetFront::Receive(std::size_t device, std::uint8_t* packet) {
    // A report shorter than 64 bytes leaves zeros in the rest of the packet, not bytes of an
    // earlier request.
    std::memset(packet, 0, zeb_device::kPacketSize);
    const ssize_t got = read(gadgets_[device].fd, packet, zeb_device::kPacketSize);
    if (got > 0) {
        return Event::kRequest;
    }
    // An interrupted or empty read is harmless and can be tried again; end of file or another
    // error means the device is lost.
    return got < 0 && (errno == EINTR || errno == EAGAIN) ? Event::kOther : Event::kFailed;
}

bool GadgetFront::Send(std::size_t device, const std::uint8_t* reply, std::uint32_t length) {
    return write(gadgets_[device].fd, reply, length) == static_cast<ssize_t>(length);
}

// The slot stays in gadgets_ with descriptor -1, so the indexes of the other devices do not shift.
void GadgetFront::Remove(std::size_t device) {
    TearDown(gadgets_[device]);
}

}  // namespace zeb_emu
