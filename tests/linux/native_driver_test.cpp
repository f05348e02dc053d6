// The native program's driver over the hidraw transport on fixture trees:
// what a user sees when a ZEB ORNA is there but cannot be opened, and a
// whole run against the device model behind a terminal.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/zeb_orna.h"
#include "tests/support/sysfs_fixture.h"
#include "tests/support/terminal.h"
#include "tool/dump_driver.h"
#include "transport/tool_loader.h"

namespace {

using testing_support::HidNode;
using testing_support::SysfsFixture;

struct ProgramRun {
    int status = -1;
    std::vector<std::string> lines;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the program in a child on the fixture, with standard output to a
// file; as an unprivileged user when asked and when we are root; in
// `folder` when one is given.
ProgramRun RunProgram(const SysfsFixture& fixture, bool unprivileged,
                      const std::string& folder = "") {
    char outputName[] = "/tmp/zeb-native-out-XXXXXX";
    const int output = mkstemp(outputName);
    EXPECT_GE(output, 0);
    const pid_t child = fork();
    if (child == 0) {
        // A fresh stream: the program's first print makes it wide.
        if (std::freopen(outputName, "w", stdout) == nullptr) {
            _exit(101);
        }
        if (unprivileged && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
             setresuid(65534, 65534, 65534) != 0)) {
            _exit(100);
        }
        if (!folder.empty() && chdir(folder.c_str()) != 0) {
            _exit(102);
        }
        g_loader.sysRoot = fixture.SysRoot();
        g_loader.devRoot = fixture.DevRoot();
        _exit(ZebOrnaDumpMain() & 0xFF);
    }
    ProgramRun run;
    int status = 0;
    waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.lines = testing_support::SplitLines(ReadAll(outputName));
    close(output);
    unlink(outputName);
    return run;
}

// Everything behind the five banner lines.
std::vector<std::string> AfterBanner(const ProgramRun& run) {
    if (run.lines.size() < 5) {
        return run.lines;
    }
    EXPECT_EQ(run.lines[1], "ZEBORNADump: ZEB ORNA Dump Utility");
    return {run.lines.begin() + 5, run.lines.end()};
}

TEST(NativeDriver, NamesTheNodeAndWhyBeforeUnableToFind) {
    struct Case {
        const char* what;
        bool hold;
        bool forbid;
        std::string message;  // the extra line; empty: none
    };
    const Case cases[] = {
        {"nothing in the way", false, false, ""},
        {"held by another program", true, false, "!ERROR: @: in use by another program"},
        {"not the user's to open", false, true,
         "!ERROR: @: permission denied (see the README, \"On Linux with a ZEB ORNA\")"},
    };
    for (const Case& c : cases) {
        SysfsFixture fixture;
        HidNode node;
        node.usbProduct = "another product";
        fixture.Add(node);
        HidNode zeb;
        zeb.name = "hidraw1";
        fixture.Add(zeb);
        const std::string path = fixture.NodePath("hidraw1");
        // Both nodes are in the way; only the ZEB ORNA is named.
        std::vector<int> holders;
        for (const char* name : {"hidraw0", "hidraw1"}) {
            if (c.hold) {
                holders.push_back(open(fixture.NodePath(name).c_str(), O_RDWR));
                ASSERT_EQ(flock(holders.back(), LOCK_EX | LOCK_NB), 0);
            }
            if (c.forbid) {
                ASSERT_EQ(chmod(fixture.NodePath(name).c_str(), 0), 0);
            }
        }
        const bool unprivileged = c.forbid;
        if (!c.hold && !c.forbid) {
            // The run would find the device; take it away first.
            fixture.Remove("hidraw1");
        }
        const ProgramRun run = RunProgram(fixture, unprivileged);
        std::vector<std::string> expected;
        if (!c.message.empty()) {
            std::string line = c.message;
            line.replace(line.find('@'), 1, path);
            expected.push_back(line);
        }
        expected.insert(expected.end(), {"!ERROR: Unable to find ZEB5", "", ""});
        EXPECT_EQ(run.status, 255) << c.what;
        EXPECT_EQ(AfterBanner(run), expected) << c.what;
        for (const int holder : holders) {
            close(holder);
        }
    }
}

// A ZEB ORNA behind a pseudo-terminal in raw mode, which passes reports
// unchanged: the program opens the terminal through a link at the node's
// path, and a thread answers on the other side from the device model, one
// 64-byte reply to each 65-byte report.
class TerminalDevice {
public:
    TerminalDevice() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(master_, 0);
        EXPECT_EQ(grantpt(master_), 0);
        EXPECT_EQ(unlockpt(master_), 0);
        name_ = ptsname(master_);
        // Held open here too, so that the master never reads a hang-up.
        slave_ = open(name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios mode = {};
        EXPECT_EQ(tcgetattr(slave_, &mode), 0);
        cfmakeraw(&mode);
        EXPECT_EQ(tcsetattr(slave_, TCSANOW, &mode), 0);
        server_ = std::thread([this] { Serve(); });
    }
    ~TerminalDevice() {
        stop_ = true;
        server_.join();
        close(slave_);
        close(master_);
    }
    TerminalDevice(const TerminalDevice&) = delete;
    TerminalDevice& operator=(const TerminalDevice&) = delete;

    const std::string& Name() const { return name_; }
    std::uint32_t Requests() const { return requests_; }

private:
    void Serve() {
        constexpr std::size_t kReport = ZEB::kPacketSize + 1;
        std::vector<std::uint8_t> pending;
        while (!stop_) {
            pollfd waiting = {master_, POLLIN, 0};
            std::uint8_t bytes[256];
            if (poll(&waiting, 1, 10) <= 0) {
                continue;
            }
            const ssize_t got = read(master_, bytes, sizeof bytes);
            if (got <= 0) {
                continue;
            }
            pending.insert(pending.end(), bytes, bytes + got);
            while (pending.size() >= kReport) {
                std::uint8_t reply[ZEB::kPacketSize];
                const zeb_device::Answer answer = model_.Handle(pending.data() + 1, reply);
                if (answer.kind == zeb_device::Answer::Kind::kReply) {
                    EXPECT_EQ(write(master_, reply, answer.length),
                              static_cast<ssize_t>(answer.length));
                }
                ++requests_;
                pending.erase(pending.begin(), pending.begin() + kReport);
            }
        }
    }

    int master_ = -1;
    int slave_ = -1;
    std::string name_;
    zeb_device::ZebOrna model_;
    std::atomic<bool> stop_ = false;
    std::atomic<std::uint32_t> requests_ = 0;
    std::thread server_;
};

TEST(NativeDriver, ASuccessfulRunOverHidrawFramingWritesBothFiles) {
    SysfsFixture fixture;
    fixture.Add(HidNode{});
    TerminalDevice device;
    const std::string node = fixture.NodePath("hidraw0");
    std::filesystem::remove(node);
    std::filesystem::create_symlink(device.Name(), node);
    char folder[] = "/tmp/zeb-native-run-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // An older file, and the temporary file of a run killed while saving.
    std::ofstream(std::string(folder) + "/ZEBORNAUserStore.bin") << "older";
    std::ofstream(std::string(folder) + "/ZEBORNAUserStore.bin.tmp") << "left";

    const ProgramRun run = RunProgram(fixture, false, folder);
    std::string fields = ">>  ";
    for (int percent = 1; percent <= 100; ++percent) {
        char field[16];
        std::snprintf(field, sizeof field, "%2d:%3d%%", 0, percent);
        fields += field;
    }
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(AfterBanner(run),
              (std::vector<std::string>{
                  "Devices found: 1", "", "Dumping ...", "",
                  "Downloading User Store (65536 bytes to 'ZEBORNAUserStore.bin')", fields,
                  "Downloading Debug Store (131072 bytes to 'ZEBORNADebugStore.bin')", fields, "",
                  "Success!", ""}));
    EXPECT_EQ(device.Requests(), 1366u + 2731u);
    const std::string base = std::string(folder) + "/";
    for (const auto region : {zeb_device::Region::kUserStore, zeb_device::Region::kDebugStore}) {
        const std::vector<std::uint8_t> expected = zeb_device::DefaultContents(region);
        const std::string file =
            base + (region == zeb_device::Region::kUserStore ? "ZEBORNAUserStore.bin"
                                                             : "ZEBORNADebugStore.bin");
        const std::string contents = ReadAll(file);
        EXPECT_TRUE(contents == std::string(expected.begin(), expected.end())) << file;
    }
    const auto entries = std::distance(std::filesystem::directory_iterator(folder),
                                       std::filesystem::directory_iterator());
    EXPECT_EQ(entries, 2);
    std::filesystem::remove_all(folder);
}

}  // namespace
