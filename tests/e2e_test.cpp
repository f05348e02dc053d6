// End-to-end runs of zebornadump-sim as a separate process. Each run gets a
// fresh working folder, optionally a scenario for the simulated bus, its
// standard output in a file (or a tmux pane), and a time limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/zeb_orna.h"
#include "tests/support/inode_flags.h"
#include "tests/support/terminal.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Files = std::map<std::string, Bytes>;
using testing_support::SplitLines;
using zeb_device::DefaultContents;
using zeb_device::Region;

constexpr const char* kUserFile = "ZEBORNAUserStore.bin";
constexpr const char* kDebugFile = "ZEBORNADebugStore.bin";
constexpr int kFailureExit = 255;  // -1 as the shell sees it
constexpr auto kTimeLimit = std::chrono::seconds(30);

constexpr const char* kOneDevice = "Devices found: 1\n\nDumping ...\n\n";
constexpr const char* kUserStart =
    "Downloading User Store (65536 bytes to 'ZEBORNAUserStore.bin')\n>>  ";
constexpr const char* kDebugStart =
    "Downloading Debug Store (131072 bytes to 'ZEBORNADebugStore.bin')\n>>  ";

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

Bytes Junk(std::size_t size) {
    return Bytes(size, 0x5A);
}

// The progress fields from 1% to `last`% of device index 0, one behind the
// other, as they reach a file.
std::string Fields(int last) {
    std::string fields;
    for (int percent = 1; percent <= last; ++percent) {
        char field[16];
        std::snprintf(field, sizeof field, "%2d:%3d%%", 0, percent);
        fields += field;
    }
    return fields;
}

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        std::string candidate = folder + "/" + name;
        if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

struct Outcome {
    int exitStatus = -1;  // 0..255, or -signal
    bool timedOut = false;
    std::string output;
    std::string errors;
};

// A folder under /tmp: "work" is the program's working folder, open to every
// user; scenario, output and error files lie beside it.
class Workspace {
public:
    Workspace() {
        char pattern[] = "/tmp/zeb-e2e-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        base_ = pattern;
        work_ = base_ / "work";
        fs::create_directory(work_);
        fs::permissions(base_, static_cast<fs::perms>(0755));
        fs::permissions(work_, fs::perms::all);
    }
    ~Workspace() {
        std::error_code ignored;
        fs::remove_all(base_, ignored);
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    const fs::path& Base() const { return base_; }
    const fs::path& Work() const { return work_; }

    void Put(const Files& files) const {
        for (const auto& [name, bytes] : files) {
            WriteText(work_ / name, std::string(bytes.begin(), bytes.end()));
        }
    }

    Files WorkFiles() const {
        Files files;
        for (const fs::directory_entry& entry : fs::directory_iterator(work_)) {
            const std::string text = ReadText(entry.path());
            files[entry.path().filename().string()] = Bytes(text.begin(), text.end());
        }
        return files;
    }

    // Runs `command` in the working folder with ZEB_SIM_SCENARIO naming a
    // file of `scenario`, or unset when `scenario` is null, and with a
    // file-size limit of `fileSizeLimit` bytes (SIGXFSZ ignored, as under
    // `ulimit -f`) unless it is 0. The process is killed when it outlives
    // the time limit.
    Outcome Run(const std::vector<std::string>& command, const char* scenario,
                rlim_t fileSizeLimit = 0) const {
        const std::string scenarioPath = (base_ / "scenario").string();
        const std::string outputPath = (base_ / "stdout").string();
        const std::string errorsPath = (base_ / "stderr").string();
        if (scenario != nullptr) {
            WriteText(scenarioPath, scenario);
        }
        std::vector<char*> argv;
        for (const std::string& argument : command) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            const int input = open("/dev/null", O_RDONLY);
            const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int errors = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (input < 0 || output < 0 || errors < 0 || dup2(input, STDIN_FILENO) < 0 ||
                dup2(output, STDOUT_FILENO) < 0 || dup2(errors, STDERR_FILENO) < 0 ||
                chdir(work_.c_str()) != 0) {
                _exit(126);
            }
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            if (fileSizeLimit != 0) {
                signal(SIGXFSZ, SIG_IGN);
                const rlimit limit = {fileSizeLimit, fileSizeLimit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            unsetenv("TMUX");
            if (scenario != nullptr) {
                setenv("ZEB_SIM_SCENARIO", scenarioPath.c_str(), 1);
            } else {
                unsetenv("ZEB_SIM_SCENARIO");
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        Outcome outcome;
        if (pid < 0) {
            ADD_FAILURE() << "cannot fork";
            return outcome;
        }
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                outcome.timedOut = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        outcome.output = ReadText(outputPath);
        outcome.errors = ReadText(errorsPath);
        return outcome;
    }

private:
    fs::path base_;
    fs::path work_;
};

// "Build: [Mmm dd yyyy]" with a real date that is not in the future.
void ExpectBuildLine(const std::string& line) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::regex pattern(R"(Build: \[([A-Z][a-z]{2}) ([ 1-3][0-9]) ([0-9]{4})\])");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, pattern)) << line;
    const auto month = std::find(std::begin(kMonths), std::end(kMonths), match[1].str());
    ASSERT_NE(month, std::end(kMonths)) << line;
    using namespace std::chrono;
    const year_month_day date{year{std::stoi(match[3].str())},
                              std::chrono::month{static_cast<unsigned>(month - kMonths + 1)},
                              day{static_cast<unsigned>(std::stoi(match[2].str()))}};
    ASSERT_TRUE(date.ok()) << line;
    EXPECT_LE(sys_days(date), floor<days>(system_clock::now()) + days{1}) << line;
}

// The five banner lines: an empty line, the title, the maker's notice (any
// text of its own), the build line, an empty line.
void ExpectBanner(const std::vector<std::string>& lines) {
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "ZEBORNADump: ZEB ORNA Dump Utility");
    EXPECT_FALSE(lines[2].empty());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), lines[2]), 1)
        << "the maker's notice repeats another line: " << lines[2];
    ExpectBuildLine(lines[3]);
    EXPECT_EQ(lines[4], "");
}

// What follows the banner's five lines.
std::string BehindBanner(const std::string& output) {
    std::size_t at = 0;
    for (int line = 0; line < 5; ++line) {
        at = output.find('\n', at);
        if (at == std::string::npos) {
            return {};
        }
        ++at;
    }
    return output.substr(at);
}

void ExpectFiles(const Files& actual, const Files& expected) {
    std::vector<std::string> actualNames;
    std::vector<std::string> expectedNames;
    for (const auto& entry : actual) {
        actualNames.push_back(entry.first);
    }
    for (const auto& entry : expected) {
        expectedNames.push_back(entry.first);
    }
    EXPECT_EQ(actualNames, expectedNames);
    for (const auto& [name, bytes] : expected) {
        const auto found = actual.find(name);
        if (found == actual.end()) {
            continue;
        }
        const Bytes& got = found->second;
        const auto difference = std::mismatch(got.begin(), got.end(), bytes.begin(), bytes.end());
        EXPECT_TRUE(got == bytes) << name << ": " << got.size() << " bytes, " << bytes.size()
                                  << " expected, first difference at byte "
                                  << (difference.first - got.begin());
    }
}

void ExpectNormalRun(const Outcome& outcome) {
    EXPECT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.errors, "");
}

// One run with standard output in a file: no console, so the progress fields
// follow one another on their line.
struct RunCase {
    const char* name;
    const char* scenario;  // null: no scenario, the executable's default bus
    Files before;          // the working folder's files when the run starts
    int exitStatus;
    std::string afterBanner;
    Files after;
};

std::vector<RunCase> RunCases() {
    const Bytes user = DefaultContents(Region::kUserStore);
    const Bytes debug = DefaultContents(Region::kDebugStore);
    return {
        {"DefaultBusReplacesBothFiles",
         nullptr,
         {{kUserFile, Junk(70000)}, {kDebugFile, Junk(140000)}},
         0,
         std::string(kOneDevice) + kUserStart + Fields(100) + "\n" + kDebugStart + Fields(100) +
             "\n\nSuccess!\n",
         {{kUserFile, user}, {kDebugFile, debug}}},
        {"NoDevice", "devices 0\n", {}, kFailureExit, "!ERROR: Unable to find ZEB5\n\n", {}},
        {"TwoDevices", "devices 2\n", {}, kFailureExit, "!ERROR: Multiple ZEBs unsupported", {}},
        // Refused at once: an old User Store file stays as it was.
        {"UserStoreFirstReplyRefused",
         "fault reply-code 1 229\n",
         {{kUserFile, Junk(100)}},
         kFailureExit,
         std::string(kOneDevice) + kUserStart + "!ERROR: Send failure (229)",
         {{kUserFile, Junk(100)}}},
        // Request 1366 is the User Store's last; 65520 of 65536 bytes are in.
        {"UserStoreLastReplyRefused",
         "fault reply-code 1366 127\n",
         {},
         kFailureExit,
         std::string(kOneDevice) + kUserStart + Fields(99) + "!ERROR: Send failure (127)",
         {}},
        // Request 2732 is the Debug Store's 1366th; 65520 of 131072 bytes are in.
        {"DebugStoreReplyRefused",
         "fault reply-code 2732 229\n",
         {},
         kFailureExit,
         std::string(kOneDevice) + kUserStart + Fields(100) + "\n" + kDebugStart + Fields(49) +
             "!ERROR: Send failure (229)",
         {{kUserFile, user}}},
        // The read really waits out its time-out.
        {"DeviceNeverReplies",
         "fault silent-from 1\n",
         {},
         kFailureExit,
         std::string(kOneDevice) + kUserStart + "!ERROR: Read transport failure (1460)",
         {}},
    };
}

void PrintTo(const RunCase& run, std::ostream* out) {
    *out << run.name;
}

class ExecutableScenario : public testing::TestWithParam<RunCase> {};

TEST_P(ExecutableScenario, PrintsExitsAndLeavesFiles) {
    const RunCase& run = GetParam();
    Workspace workspace;
    workspace.Put(run.before);
    const Outcome outcome = workspace.Run({ZEB_SIM_EXE}, run.scenario);
    ExpectNormalRun(outcome);
    EXPECT_EQ(outcome.exitStatus, run.exitStatus);
    ExpectBanner(SplitLines(outcome.output));
    EXPECT_EQ(BehindBanner(outcome.output), run.afterBanner);
    ExpectFiles(workspace.WorkFiles(), run.after);
}

INSTANTIATE_TEST_SUITE_P(Runs, ExecutableScenario, testing::ValuesIn(RunCases()),
                         [](const testing::TestParamInfo<RunCase>& run) {
                             return std::string(run.param.name);
                         });

TEST(Executable, ReadOnlyUserStoreFileEndsTheRunAfterTheDownload) {
    Workspace workspace;
    const Bytes old = Junk(100);
    workspace.Put({{kUserFile, old}});
    fs::permissions(workspace.Work() / kUserFile,
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    std::vector<std::string> command = {ZEB_SIM_EXE};
    if (geteuid() == 0) {
        // Root writes whatever the mode says; nobody may not. A copy of the
        // program is reachable whatever the build folder's parents allow.
        const std::string setpriv = FindProgram("setpriv");
        if (setpriv.empty()) {
            GTEST_SKIP() << "setpriv is not installed";
        }
        const fs::path copy = workspace.Base() / "zebornadump-sim";
        fs::copy_file(ZEB_SIM_EXE, copy);
        command = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", copy.string()};
    }
    const Outcome outcome = workspace.Run(command, nullptr);
    ExpectNormalRun(outcome);
    EXPECT_EQ(outcome.exitStatus, kFailureExit);
    ExpectBanner(SplitLines(outcome.output));
    EXPECT_EQ(BehindBanner(outcome.output), std::string(kOneDevice) + kUserStart + Fields(100) +
                                                "!ERROR: Couldn't open 'ZEBORNAUserStore.bin'\n\n");
    ExpectFiles(workspace.WorkFiles(), {{kUserFile, old}});
}

// After a good run, a full disk during the Debug Store's save keeps the
// older Debug Store file as it was and leaves no temporary file.
TEST(Executable, AFullDiskKeepsTheOlderFile) {
    Workspace workspace;
    const Bytes olderDebug = Junk(1000);
    workspace.Put({{kUserFile, Junk(100)}, {kDebugFile, olderDebug}});
    const Outcome outcome = workspace.Run({ZEB_SIM_EXE}, nullptr, rlim_t{100} * 1024);
    ExpectNormalRun(outcome);
    EXPECT_EQ(outcome.exitStatus, kFailureExit);
    EXPECT_EQ(BehindBanner(outcome.output),
              std::string(kOneDevice) + kUserStart + Fields(100) + "\n" + kDebugStart +
                  Fields(100) + "!ERROR: Couldn't write 'ZEBORNADebugStore.bin'\n\n");
    ExpectFiles(workspace.WorkFiles(),
                {{kUserFile, DefaultContents(Region::kUserStore)}, {kDebugFile, olderDebug}});
}

// chattr +a: files can be made in the folder but not removed or renamed.
bool SetAppendOnly(const fs::path& folder, bool on) {
    return testing_support::SetInodeFlag(folder.c_str(), FS_APPEND_FL, on);
}

// Where nothing can be removed, a failed save keeps the older file and says
// which temporary file is left.
TEST(Executable, AFolderThatRefusesRemovalKeepsTheOlderFileAndSaysWhatIsLeft) {
    Workspace workspace;
    const Bytes older = Junk(100);
    workspace.Put({{kUserFile, older}});
    if (!SetAppendOnly(workspace.Work(), true)) {
        GTEST_SKIP() << "chattr +a needs root and a file system with inode flags";
    }
    const Outcome outcome = workspace.Run({ZEB_SIM_EXE}, nullptr, rlim_t{100} * 1024);
    SetAppendOnly(workspace.Work(), false);
    ExpectNormalRun(outcome);
    EXPECT_EQ(outcome.exitStatus, kFailureExit);
    EXPECT_EQ(BehindBanner(outcome.output),
              std::string(kOneDevice) + kUserStart + Fields(100) +
                  "!ERROR: Couldn't open 'ZEBORNAUserStore.bin'\n\n"
                  "!ERROR: Couldn't remove 'ZEBORNAUserStore.bin.tmp'\n\n");
    ExpectFiles(
        workspace.WorkFiles(),
        {{kUserFile, older}, {"ZEBORNAUserStore.bin.tmp", DefaultContents(Region::kUserStore)}});
}

// A scenario that the simulated platform cannot take ends the run at the
// program's first platform call (behind the banner), with the file and line
// on standard error.
TEST(Executable, ABadScenarioIsRefusedWithItsLine) {
    Workspace workspace;
    const Outcome outcome = workspace.Run({ZEB_SIM_EXE}, "devices 1\nfault silent -1\n");
    EXPECT_FALSE(outcome.timedOut);
    EXPECT_EQ(outcome.exitStatus, 3);
    ExpectBanner(SplitLines(outcome.output));
    EXPECT_EQ(BehindBanner(outcome.output), "");
    EXPECT_EQ(outcome.errors,
              "simulated platform: " + (workspace.Base() / "scenario").string() +
                  ":2: AT of 'fault silent AT' must be a number from 1 to 4294967295, not "
                  "'-1'\n");
    ExpectFiles(workspace.WorkFiles(), {});
}

// A tmux server of the test's own, its socket inside the workspace, with a
// pane that stays after its program ends.
class Tmux {
public:
    explicit Tmux(const Workspace& workspace)
        : workspace_(workspace),
          program_(FindProgram("tmux")),
          socket_((workspace.Base() / "tmux.socket").string()),
          config_((workspace.Base() / "tmux.conf").string()) {
        WriteText(config_, "set -g remain-on-exit on\nset -g default-shell /bin/sh\n");
    }
    ~Tmux() {
        if (!program_.empty()) {
            Command({"kill-server"});
        }
    }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    bool Installed() const { return !program_.empty(); }

    Outcome Command(const std::vector<std::string>& arguments) const {
        std::vector<std::string> command = {program_, "-S", socket_, "-f", config_};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return workspace_.Run(command, nullptr);
    }

    // Dead once tmux has read the pane's output to its end.
    bool PaneDead(const std::string& target) const {
        return Command({"display-message", "-p", "-t", target, "#{pane_dead}"}).output == "1\n";
    }

private:
    const Workspace& workspace_;
    std::string program_;
    std::string socket_;
    std::string config_;
};

TEST(Executable, ProgressCountsInPlaceOnATerminal) {
    Workspace workspace;
    Tmux tmux(workspace);
    ASSERT_TRUE(tmux.Installed()) << "tmux is not installed";
    // tmux 3.3 may miss the exit of a short-lived pane and never learn its
    // status, so the shell of the pane records it.
    const fs::path statusFile = workspace.Base() / "status";
    const Outcome started = tmux.Command(
        {"new-session", "-d", "-s", "zeb", "-x", "100", "-y", "30", "-c", workspace.Work().string(),
         "'" + std::string(ZEB_SIM_EXE) + "'; echo $? > '" + statusFile.string() + "'"});
    ASSERT_EQ(started.exitStatus, 0) << started.errors;
    bool dead = false;
    const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
    while (!dead && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        dead = tmux.PaneDead("zeb");
    }
    ASSERT_TRUE(dead) << "the program outlived the time limit";
    EXPECT_EQ(ReadText(statusFile), "0\n");

    // From the top of the history: the notice of the dead pane may scroll
    // the screen by a line.
    const std::vector<std::string> screen =
        SplitLines(tmux.Command({"capture-pane", "-p", "-S", "-", "-t", "zeb"}).output);
    ExpectBanner(screen);
    ASSERT_GE(screen.size(), 15u);
    const std::vector<std::string> expected = {
        "Devices found: 1",
        "",
        "Dumping ...",
        "",
        "Downloading User Store (65536 bytes to 'ZEBORNAUserStore.bin')",
        ">>   0:100%",
        "Downloading Debug Store (131072 bytes to 'ZEBORNADebugStore.bin')",
        ">>   0:100%",
        "",
        "Success!",
    };
    EXPECT_EQ(std::vector<std::string>(screen.begin() + 5, screen.begin() + 15), expected);
    for (std::size_t row = 15; row < screen.size(); ++row) {
        EXPECT_TRUE(screen[row].empty() || screen[row].starts_with("Pane is dead"))
            << "row " << row << ": " << screen[row];
    }
    ExpectFiles(workspace.WorkFiles(), {{kUserFile, DefaultContents(Region::kUserStore)},
                                        {kDebugFile, DefaultContents(Region::kDebugStore)}});
}

}  // namespace
