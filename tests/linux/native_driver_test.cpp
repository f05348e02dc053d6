// The native program's driver over the hidraw transport on fixture trees:
// what a user sees when a ZEB ORNA is there but cannot be opened.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// Runs the program in a child on the fixture, with standard output to a
// file; as an unprivileged user when asked and when we are root.
ProgramRun RunProgram(const SysfsFixture& fixture, bool unprivileged) {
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
        g_loader.sysRoot = fixture.SysRoot();
        g_loader.devRoot = fixture.DevRoot();
        _exit(ZebOrnaDumpMain() & 0xFF);
    }
    ProgramRun run;
    int status = 0;
    waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(outputName);
    std::stringstream text;
    text << in.rdbuf();
    run.lines = testing_support::SplitLines(text.str());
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

}  // namespace
