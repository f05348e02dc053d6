/*
 * Runs the dump program's own code against a simulated Windows platform and compares what it
 * prints, its exit status and the files it leaves. Each run happens in a child, so globals,
 * resource limits and planned faults cannot leak from one case into the next. The child resets the
 * simulated bus, runs the code, and hands observations back as named facts, which the parent
 * checks together with the captured output and the folder's contents. Later tests call single
 * functions of the driver directly, and must then do the set-up that the whole program otherwise
 * does for itself.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <regex>

#include "device/zeb_orna.h"
#include "simwin/bus.h"
#include "tests/support/child_run.h"
#include "tests/support/failing_new.h"
#include "tests/support/inode_flags.h"
#include "tests/support/terminal.h"
#include "tests/support/transcript.h"
#include "tool/dump_driver.h"
#include "transport/windows_loader.h"

namespace {

using zeb_device::Region;
using zeb_test::ChildResult;
using zeb_test::Fact;
using zeb_test::RenderScreen;
using zeb_test::RunInChild;
using Lines = std::vector<std::string>;

const std::string kUserFile = "ZEBORNAUserStore.bin";
const std::string kDebugFile = "ZEBORNADebugStore.bin";
const std::string kUserTemporary = "ZEBORNAUserStore.bin.tmp";
// The constants below and kDumping read this reference during static initialisation. Within one
// file that runs from top to bottom, so it has to stay above them.
const zeb_test::Transcript& kTranscript = zeb_test::TheTranscript();
const std::string kUserAnnounce = kTranscript.userAnnounce;
const std::string kDebugAnnounce = kTranscript.debugAnnounce;

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

std::vector<std::uint8_t> Contents(Region region) {
    return zeb_device::DefaultContents(region);
}

zeb_simwin::Bus Terminal(zeb_simwin::Bus bus) {
    bus.console = zeb_simwin::Console::kTerminal;
    return bus;
}

// Plans the faults on the default bus's first interface. Their request numbers run on through both
// regions, as the device counts requests and not regions.
zeb_simwin::Bus OneDevice(const std::vector<zeb_device::Fault>& faults = {}) {
    zeb_simwin::Bus bus = zeb_simwin::DefaultBus();
    for (const zeb_device::Fault& fault : faults) {
        bus.interfaces[0].device->AddFault(fault);
    }
    return bus;
}

// Starts from an empty bus, not the default one, so Devices(0) really has no device. The index at
// the end keeps the paths distinct.
zeb_simwin::Bus Devices(int n) {
    zeb_simwin::Bus bus;
    for (int i = 0; i < n; ++i) {
        bus.interfaces.push_back(
            zeb_simwin::ZebOrnaInterface(L"\\\\?\\hid#zeb#" + std::to_wstring(i)));
    }
    return bus;
}

// Runs the whole program in a child on the given bus; `before` and `after`
// run in the child around it.
ChildResult RunProgram(const zeb_simwin::Bus& bus, const zeb_test::Setup& setup = {},
                       const std::function<void()>& before = {},
                       const std::function<void()>& after = {}) {
    // The bus is reset before `before` runs, so that hook changes the state the program will see.
    // FactPlatform comes last, to record the handles and violations that remain after the program
    // and `after` are done.
    return RunInChild(
        [&] {
            zeb_simwin::Reset(bus);
            if (before) {
                before();
            }
            const int status = ZebOrnaDumpMain();
            if (after) {
                after();
            }
            zeb_test::FactPlatform();
            return status;
        },
        setup);
}

// In the child: a file-size limit stands in for a full disk.
void LimitFileSize(rlim_t bytes) {
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored the write fails with an error instead, which the program can report as it would a
    // full disk. Lowering the hard limit as well cannot be undone without privilege, so this
    // belongs in a child.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
}

bool SetInodeFlag(const std::string& path, int flag, bool on) {
    return zeb_test::SetInodeFlag(path.c_str(), flag, on);
}

// The five banner lines, then `rest`, exactly.
void ExpectScreen(const Lines& screen, const Lines& rest) {
    // The size is asserted first because the lines below index the screen without a check. ASSERT
    // leaves just this helper; the calling test goes on.
    ASSERT_EQ(screen.size(), 5 + rest.size()) << ::testing::PrintToString(screen);
    EXPECT_EQ(screen[0], "");
    EXPECT_EQ(screen[1], kTranscript.banner[1]);
    EXPECT_FALSE(screen[2].empty()) << "the maker's notice";
    // The day is padded with a space, as __DATE__ writes it: "Jan  5 2024" has two spaces and
    // matches, "Jan 05 2024" does not.
    EXPECT_TRUE(std::regex_match(
        screen[3], std::regex(R"(Build: \[(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) )"
                              R"(( [1-9]|[12][0-9]|3[01]) 20[0-9]{2}\])")))
        << screen[3];
    EXPECT_EQ(screen[4], "");
    for (std::size_t i = 0; i < rest.size(); ++i) {
        EXPECT_EQ(screen[5 + i], rest[i]) << "line " << 6 + i;
    }
}

const Lines kDumping = kTranscript.dumping;

// The first list is taken by value, so joining onto a shared constant such as kDumping leaves the
// constant unchanged.
Lines Join(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A folder under a file's name makes opening that name for writing fail even for root, which mode
// bits would not do.
void MakeFolder(const std::string& path) {
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
}

// Writes up to the first NUL, so the text must not contain one. An existing file is emptied first.
void WriteFile(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs(text.c_str(), file);
    std::fclose(file);
}

// Looks the facts up with at(), which throws when the child ended before recording them, so a
// crashed run cannot pass for one without violations.
void ExpectCleanPlatform(const ChildResult& result, const std::string& openHandles = "0") {
    EXPECT_EQ(result.facts.at("violations"), "");
    EXPECT_EQ(result.facts.at("open handles"), openHandles);
}

TEST(DriverTest, SuccessfulRunMatchesTheTranscript) {
    const ChildResult result = RunProgram(Terminal(OneDevice()));
    EXPECT_EQ(result.exitStatus, 0);
    // The extra empty string is the line after the final newline. Expected screens that end
    // without it belong to runs whose last text has no newline.
    ExpectScreen(RenderScreen(result.output), Join(kTranscript.run, {""}));
    EXPECT_EQ(result.files.size(), 2u);
    EXPECT_EQ(result.files.at(kUserFile), Contents(Region::kUserStore));
    EXPECT_EQ(result.files.at(kDebugFile), Contents(Region::kDebugStore));
    ExpectCleanPlatform(result);
}

TEST(DriverTest, TheReadmeShowsTheTranscript) {
    EXPECT_EQ(zeb_test::ReadmeTranscript(), zeb_test::FixtureTranscript());
}

// Also the temporary files that a run killed while saving left behind.
TEST(DriverTest, SuccessfulRunReplacesExistingFiles) {
    // 70000 bytes are more than the User Store's 65536, so writing over the old file without
    // cutting it would leave a tail; "old" is the shorter case. The leftover temporary files vary
    // in the same way, and the count of two files shows that both are gone afterwards.
    const ChildResult result = RunProgram(OneDevice(), [](const std::string& folder) {
        WriteFile(folder + "/" + kUserFile, std::string(70000, 'x'));
        WriteFile(folder + "/" + kDebugFile, "old");
        WriteFile(folder + "/" + kUserTemporary, "left");
        WriteFile(folder + "/" + kDebugFile + ".tmp", std::string(200000, 'y'));
    });
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.files.size(), 2u);
    EXPECT_EQ(result.files.at(kUserFile), Contents(Region::kUserStore));
    EXPECT_EQ(result.files.at(kDebugFile), Contents(Region::kDebugStore));
    ExpectCleanPlatform(result);
}

TEST(DriverTest, RedirectedOutputAppendsTheFieldsOnOneLine) {
    zeb_simwin::Bus bus = OneDevice();
    bus.console = zeb_simwin::Console::kRedirected;
    const ChildResult result = RunProgram(bus);
    EXPECT_EQ(result.exitStatus, 0);
    std::string fields = ">>  ";
    // Without a cursor to move, the 100 fields follow one another after the prompt. Each is 7
    // characters wide, such as " 0:  7%", so the line comes to 4 + 700 characters. The same text
    // serves both regions, since each passes through every percentage from 1 to 100.
    for (int percent = 1; percent <= 100; ++percent) {
        char field[16];
        std::snprintf(field, sizeof field, "%2d:%3d%%", 0, percent);
        fields += field;
    }
    EXPECT_EQ(result.output.find('\x1b'), std::string::npos);
    ExpectScreen(zeb_test::SplitLines(result.output),
                 Join(kDumping, {kUserAnnounce, fields, kDebugAnnounce, fields, "",
                                 kTranscript.run.back(), ""}));
}

// Every row of the driver's failure table, and the faults we mend.
struct FailureCase {
    const char* name;
    zeb_simwin::Bus bus;
    zeb_test::Setup setup;
    // A message that ends in two newlines shows as the text and two empty strings; one without a
    // newline is the last entry.
    Lines rest;                                              // screen after the banner
    // A folder is listed with a slash behind its name and no bytes, which tells it from an empty
    // file.
    std::map<std::string, std::vector<std::uint8_t>> files;  // the folder afterwards
    std::function<void()> before = {};
};

std::vector<FailureCase> FailureCases() {
    using zeb_device::Fault;
    auto existingUserFile = [](const std::string& folder) {
        WriteFile(folder + "/" + kUserFile, "old");
    };
    zeb_simwin::Bus noList = OneDevice();
    noList.classDevsFailInPass = 1;
    // At 48 bytes per request the User Store takes 1365 full requests (65520 bytes) and one of 16,
    // so 1366 in all, and request 1367 is the Debug Store's first. When request 100 fails, 99 * 48
    // = 4752 bytes have arrived; that is 7.25% of 65536 and leaves 7% on the screen.
    return {
        {"no device", zeb_simwin::Bus{}, {}, {"!ERROR: Unable to find ZEB5", "", ""}, {}},
        {"the device list cannot be obtained",
         noList,
         {},
         {"!ERROR: Unable to find ZEB5", "", ""},
         {}},
        {"two devices", Devices(2), {}, {"!ERROR: Multiple ZEBs unsupported"}, {}},
        {"User Store fails at its first transaction",
         OneDevice({{Fault::Kind::kReplyCode, 1, 7}}),
         existingUserFile,
         Join(kDumping, {kUserAnnounce, ">>  !ERROR: Send failure (7)"}),
         {{kUserFile, Bytes("old")}}},
        {"User Store fails at transaction 100",
         OneDevice({{Fault::Kind::kReplyCode, 100, 7}}),
         {},
         Join(kDumping, {kUserAnnounce, ">>   0:  7%!ERROR: Send failure (7)"}),
         {}},
        {"User Store file cannot be opened",
         OneDevice(),
         [](const std::string& folder) { MakeFolder(folder + "/" + kUserFile); },
         Join(kDumping,
              {kUserAnnounce, ">>   0:100%!ERROR: Couldn't open 'ZEBORNAUserStore.bin'", "", ""}),
         {{kUserFile + "/", {}}}},
        {"Debug Store fails at its first transaction",
         OneDevice({{Fault::Kind::kReplyCode, 1367, 9}}),
         {},
         Join(kDumping,
              {kUserAnnounce, ">>   0:100%", kDebugAnnounce, ">>  !ERROR: Send failure (9)"}),
         {{kUserFile, Contents(Region::kUserStore)}}},
        {"Debug Store file cannot be opened",
         OneDevice(),
         [](const std::string& folder) { MakeFolder(folder + "/" + kDebugFile); },
         Join(kDumping, {kUserAnnounce, ">>   0:100%", kDebugAnnounce,
                         ">>   0:100%!ERROR: Couldn't open 'ZEBORNADebugStore.bin'", "", ""}),
         {{kUserFile, Contents(Region::kUserStore)}, {kDebugFile + "/", {}}}},
        {"User Store file cannot be written in full",
         OneDevice(),
         existingUserFile,
         Join(kDumping,
              {kUserAnnounce, ">>   0:100%!ERROR: Couldn't write 'ZEBORNAUserStore.bin'", "", ""}),
         {{kUserFile, Bytes("old")}},
         [] { LimitFileSize(60000); }},
        {"Debug Store file cannot be written in full after a good User Store",
         OneDevice(),
         [](const std::string& folder) {
             // The limit for this row, 100000 bytes, lies between the region sizes 65536 and
             // 131072: the first save fits and the second is cut off. The 60000 of the row above
             // already stops the User Store.
             WriteFile(folder + "/" + kUserFile, "old");
             WriteFile(folder + "/" + kDebugFile, "older debug");
         },
         Join(kDumping, {kUserAnnounce, ">>   0:100%", kDebugAnnounce,
                         ">>   0:100%!ERROR: Couldn't write 'ZEBORNADebugStore.bin'", "", ""}),
         {{kUserFile, Contents(Region::kUserStore)}, {kDebugFile, Bytes("older debug")}},
         [] { LimitFileSize(100000); }},
        {"User Store file is read-only",
         OneDevice(),
         [](const std::string& folder) {
             // On POSIX systems a rename needs write permission on the folder, not on the file it
             // replaces. The refusal expected here therefore has to come from the file's own mode
             // being respected.
             WriteFile(folder + "/" + kUserFile, "old");
             ::chmod((folder + "/" + kUserFile).c_str(), 0444);
         },
         Join(kDumping,
              {kUserAnnounce, ">>   0:100%!ERROR: Couldn't open 'ZEBORNAUserStore.bin'", "", ""}),
         {{kUserFile, Bytes("old")}}},
        {"a temporary name that a folder holds",
         OneDevice(),
         [](const std::string& folder) {
             // The message names the temporary file here, not the final one, so the user learns
             // which name is in the way. The older file stays.
             WriteFile(folder + "/" + kUserFile, "old");
             MakeFolder(folder + "/" + kUserTemporary);
         },
         Join(kDumping, {kUserAnnounce,
                         ">>   0:100%!ERROR: Couldn't open 'ZEBORNAUserStore.bin.tmp'", "", ""}),
         {{kUserFile, Bytes("old")}, {kUserTemporary + "/", {}}}},
        {"a platform error code of 2^31 or more prints in signed decimal",
         [] {
             // 0x80070005 is 2147942405 unsigned; less 2^32 that gives -2147024891, the number
             // expected on the screen.
             zeb_simwin::Bus bus = OneDevice();
             bus.transferFaults.push_back(
                 {true, 1, zeb_simwin::TransferFault::Kind::kFail, 0x80070005, 0});
             return bus;
         }(),
         {},
         Join(kDumping, {kUserAnnounce, ">>  !ERROR: Write transport failure (-2147024891)"}),
         {}},
        {"no memory for the User Store buffer",
         OneDevice(),
         {},
         Join(kDumping, {"!ERROR: Not enough memory for 65536 bytes", "", ""}),
         {},
         [] { zeb_test::FailArrayAllocations() = true; }},
    };
}

TEST(DriverTest, EveryFailureSaysWhatFailedAndEndsTheRun) {
    for (const FailureCase& c : FailureCases()) {
        SCOPED_TRACE(c.name);
        const ChildResult result = RunProgram(Terminal(c.bus), c.setup, c.before);
        // The parent sees the low 8 bits of the exit status, so -1 arrives as 255.
        EXPECT_EQ(result.exitStatus, 255);
        ExpectScreen(RenderScreen(result.output), c.rest);
        std::map<std::string, std::vector<std::uint8_t>> files = result.files;
        EXPECT_EQ(files, c.files);
        const bool severalOpen = c.bus.interfaces.size() > 1;
        // With several devices the handles are left to the end of the process.
        ExpectCleanPlatform(result, severalOpen ? "2" : "0");
    }
}

TEST(DriverTest, RegionBufferIsReleasedAfterEveryDump) {
    using zeb_device::Fault;
    struct Case {
        const char* name;
        zeb_simwin::Bus bus;
        zeb_test::Setup setup;
        int expected;
        std::function<void()> before = {};
    };
    const std::vector<Case> cases = {
        {"success", OneDevice(), {}, 1},
        {"download failure", OneDevice({{Fault::Kind::kReplyCode, 5, 3}}), {}, 0},
        {"open failure", OneDevice(), [](const std::string& f) { MakeFolder(f + "/" + kUserFile); },
         0},
        {"write failure", OneDevice(), {}, 0, [] { LimitFileSize(60000); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Calls DumpUserStore without the main program, because the buffer and its size are
        // globals that can be inspected only in the child that ran the dump. The loader must be
        // opened and the console lock initialised first, as the dump uses both.
        const ChildResult result = RunInChild(
            [&] {
                zeb_simwin::Reset(c.bus);
                if (c.before) {
                    c.before();
                }
                g_loader.Open(&g_deviceCount);
                InitializeCriticalSection(&g_consoleLock);
                const int dumped = DumpUserStore();
                Fact("buffer", g_dumpBuffer == nullptr ? "null" : "set");
                Fact("size", std::to_string(g_dumpSize));
                return dumped;
            },
            c.setup);
        // This status is DumpUserStore's own result, 1 for success and 0 for failure, the reverse
        // of a program's exit status.
        EXPECT_EQ(result.exitStatus, c.expected);
        EXPECT_EQ(result.facts.at("buffer"), "null");
        EXPECT_EQ(result.facts.at("size"), "0");
    }
}

TEST(DriverTest, CloseAllDevicesClosesEachDeviceBelowTheCountOnce) {
    struct Case {
        int devices;
        std::uint32_t count;
        const char* closedFirst;
        const char* closedAgain;
        const char* handlesLeft;
    };
    // The last row opens two devices but sets the count to 1: the first is closed and the second
    // keeps its handle, which shows that the count, not the number of open devices, is the bound.
    for (const Case c :
         {Case{0, 0, "0", "0", "0"}, Case{1, 1, "1", "1", "0"}, Case{2, 1, "1", "1", "1"}}) {
        SCOPED_TRACE(c.devices);
        const ChildResult result = RunInChild([&] {
            zeb_simwin::Reset(Devices(c.devices));
            std::uint32_t found = 0;
            g_loader.Open(&found);
            // Open reports into a local variable so that the global count can be set to the case's
            // value, independent of what was found.
            g_deviceCount = c.count;
            CloseAllDevices();
            // The record is a running total. The same number after the second call means that this
            // call closed nothing more.
            Fact("closed first", std::to_string(zeb_simwin::Recorded().closes.size()));
            CloseAllDevices();
            Fact("closed again", std::to_string(zeb_simwin::Recorded().closes.size()));
            Fact("count", std::to_string(g_deviceCount));
            Fact("handles left", std::to_string(zeb_simwin::OpenHandleCount()));
            Fact("path 0", g_loader.devices[0].devicePath[0] == 0 ? "empty" : "kept");
            return 0;
        });
        EXPECT_EQ(result.facts.at("closed first"), c.closedFirst);
        EXPECT_EQ(result.facts.at("closed again"), c.closedAgain);
        EXPECT_EQ(result.facts.at("count"), std::to_string(c.count));
        EXPECT_EQ(result.facts.at("handles left"), c.handlesLeft);
        EXPECT_EQ(result.facts.at("path 0"), "empty");
    }
}

TEST(DriverTest, ShowProgressWritesItsFieldInPlaceUnderTheLock) {
    const ChildResult result = RunInChild([] {
        zeb_simwin::Bus bus;
        bus.console = zeb_simwin::Console::kTerminal;
        zeb_simwin::Reset(bus);
        InitializeCriticalSection(&g_consoleLock);
        std::fputws(L">>  ", stdout);
        // The prompt fills columns 0 to 3, and the field of index n starts at 4 + 8 * n: 4, 12 and
        // 20. The calls are out of order, and index 0 comes twice, so a field that relied on where
        // the cursor was left would land in the wrong place.
        ShowProgress(0, 1);
        ShowProgress(2, 55);
        ShowProgress(1, 7);
        ShowProgress(0, 100);
        Fact("lock entries", std::to_string(zeb_simwin::Recorded().lockEntries));
        std::string columns;
        for (const COORD& move : zeb_simwin::Recorded().cursorMoves) {
            columns += std::to_string(move.X) + " ";
        }
        Fact("columns", columns);
        DeleteCriticalSection(&g_consoleLock);
        zeb_test::FactPlatform();
        return 0;
    });
    // Column 11, between the first two fields, is never written.
    EXPECT_EQ(RenderScreen(result.output), Lines({">>   0:100%  1:  7%  2: 55%"}));
    // Four calls, four entries: each call takes the lock once for its whole field.
    EXPECT_EQ(result.facts.at("lock entries"), "4");
    EXPECT_EQ(result.facts.at("columns"), "4 20 12 4 ");
    EXPECT_EQ(result.facts.at("violations"), "");
}

// Every way a save can end, each with an older file beside it that must
// stay as it was unless the save succeeds.
TEST(DriverTest, SaveRegionFileReplacesTheOlderFileOnlyByACompleteOne) {
    using Files = std::map<std::string, std::vector<std::uint8_t>>;
    // Longer than the 4096-byte limit used below, so a save under that limit stops part of the way
    // through.
    const std::vector<std::uint8_t> region(5000, 0xAB);
    const std::vector<std::uint8_t> older = Bytes("earlier contents");
    struct Case {
        const char* name;
        std::function<bool()> before;  // in the child's folder; false: cannot be arranged here
        SaveResult result;
        // Refers to a temporary file made by this save. One that was there before and blocks the
        // save counts as kTemporaryExists, and this stays false although the name is still taken.
        bool temporaryLeft;
        Files after;
        // Lifts what `before` did to the folder. While such a flag is set, the files in the folder
        // cannot be removed.
        std::function<void()> undo = {};
    };
    // The older file is written before `more` runs, since `more` may forbid new files or limit
    // their size. `more` is captured by value because the returned function outlives this call.
    auto withOlder = [](const std::function<bool()>& more = {}) {
        return [more] {
            WriteFile("region.bin", "earlier contents");
            return more ? more() : true;
        };
    };
    auto limit = [](rlim_t bytes) {
        return [bytes] {
            LimitFileSize(bytes);
            return true;
        };
    };
    auto appendOnly = [](const std::function<bool()>& more = {}) {
        // A failed flag stops the chain and returns false, which marks the case as skipped rather
        // than failed.
        return [more] { return SetInodeFlag(".", FS_APPEND_FL, true) && (!more || more()); };
    };
    auto noAppendOnly = [] { SetInodeFlag(".", FS_APPEND_FL, false); };
    const std::vector<Case> cases = {
        {"a new file", [] { return true; }, SaveResult::kSaved, false, {{"region.bin", region}}},
        {"an older file", withOlder(), SaveResult::kSaved, false, {{"region.bin", region}}},
        {"a read-only older file",
         withOlder([] { return ::chmod("region.bin", 0444) == 0; }),
         SaveResult::kOpenFailed,
         false,
         {{"region.bin", older}}},
        {"a folder of that name",
         [] { return ::mkdir("region.bin", 0755) == 0; },
         SaveResult::kOpenFailed,
         false,
         {{"region.bin/", {}}}},
        // Root creates files wherever the mode bits say no; not where the
        // folder is immutable.
        {"a folder where nothing can be created",
         withOlder([] {
             return geteuid() == 0 ? SetInodeFlag(".", FS_IMMUTABLE_FL, true)
                                   : ::chmod(".", 0555) == 0;
         }),
         SaveResult::kOpenFailed,
         false,
         {{"region.bin", older}},
         [] {
             // The flag goes first, as an immutable folder refuses a change of mode. Both steps
             // run whichever of the two was used to lock the folder.
             SetInodeFlag(".", FS_IMMUTABLE_FL, false);
             ::chmod(".", 0755);
         }},
        {"a full disk",
         withOlder(limit(4096)),
         SaveResult::kWriteFailed,
         false,
         {{"region.bin", older}}},
        // A killed run's temporary file is replaced; the older file stays
        // as it was until the new one is complete.
        {"a temporary file that a killed run left",
         withOlder([] {
             WriteFile("region.bin.tmp", "left");
             return true;
         }),
         SaveResult::kSaved,
         false,
         {{"region.bin", region}}},
        {"a temporary file that a killed run left, and a full disk",
         withOlder([] {
             // Written before the limit applies, or it would itself be cut at 4096 bytes. At 6000
             // bytes it is also longer than the new region.
             WriteFile("region.bin.tmp", std::string(6000, 'y'));
             LimitFileSize(4096);
             return true;
         }),
         SaveResult::kWriteFailed,
         false,
         {{"region.bin", older}}},
        {"a temporary name that a folder holds",
         withOlder([] { return ::mkdir("region.bin.tmp", 0755) == 0; }),
         SaveResult::kTemporaryExists,
         false,
         {{"region.bin", older}, {"region.bin.tmp/", {}}}},
        {"a temporary file that a killed run left, in a folder that refuses removal",
         withOlder([] {
             // Append-only folders accept new files but no removal, so the leftover cannot be
             // cleared and its four bytes must survive unchanged.
             WriteFile("region.bin.tmp", "left");
             return SetInodeFlag(".", FS_APPEND_FL, true);
         }),
         SaveResult::kTemporaryExists,
         false,
         {{"region.bin", older}, {"region.bin.tmp", Bytes("left")}},
         noAppendOnly},
        // chattr +a: the new file is made and written, but neither takes the
        // final name nor goes away.
        {"a folder that refuses removal",
         withOlder(appendOnly()),
         SaveResult::kOpenFailed,
         true,
         {{"region.bin", older}, {"region.bin.tmp", region}},
         noAppendOnly},
        {"a folder that refuses removal and a full disk",
         withOlder(appendOnly(limit(4096))),
         SaveResult::kWriteFailed,
         true,
         {{"region.bin", older}, {"region.bin.tmp", std::vector<std::uint8_t>(4096, 0xAB)}},
         noAppendOnly},
    };
    std::vector<std::string> skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildResult result = RunInChild([&] {
            zeb_simwin::Reset(zeb_simwin::Bus{});
            // A skipped case records no result, so the parent has to move on before it looks one
            // up. The undo below runs in either case.
            if (!c.before()) {
                Fact("skipped", "yes");
            } else {
                const SaveOutcome saved =
                    SaveRegionFile(L"region.bin", L"region.bin.tmp", region.data(), 5000);
                Fact("result", std::to_string(static_cast<int>(saved.result)));
                Fact("temporary left", saved.temporaryLeft ? "yes" : "no");
            }
            if (c.undo) {
                c.undo();
            }
            zeb_test::FactPlatform();
            return 0;
        });
        if (result.facts.count("skipped") != 0) {
            skipped.push_back(c.name);
            continue;
        }
        EXPECT_EQ(result.facts.at("result"), std::to_string(static_cast<int>(c.result)));
        EXPECT_EQ(result.facts.at("temporary left"), c.temporaryLeft ? "yes" : "no");
        EXPECT_EQ(result.files, c.after);
        ExpectCleanPlatform(result);
    }
    // Skipping waits until the loop is done, so the cases that could be arranged have been checked
    // by then, and the message names the others.
    if (!skipped.empty()) {
        GTEST_SKIP() << "cannot be arranged here (chattr needs root and a file system with inode "
                        "flags): "
                     << ::testing::PrintToString(skipped);
    }
}

// A removal that fails is reported, in the error line's style, behind the
// failure that made it necessary.
TEST(DriverTest, ATemporaryFileThatCannotBeRemovedIsReported) {
    const ChildResult result = RunProgram(
        Terminal(OneDevice()),
        [](const std::string& folder) { WriteFile(folder + "/" + kUserFile, "old"); },
        [] {
            // Runs in the child, where "." is the working folder. The flag still lets the
            // temporary file be created but blocks its removal, and 60000 bytes are too few for
            // the 65536 of the User Store, so both errors occur in one run.
            Fact("arranged", SetInodeFlag(".", FS_APPEND_FL, true) ? "yes" : "no");
            LimitFileSize(60000);
        },
        [] { SetInodeFlag(".", FS_APPEND_FL, false); });
    // Without the flag the removal would succeed and the second error line would be missing, so
    // the checks below would not apply.
    if (result.facts.at("arranged") != "yes") {
        GTEST_SKIP() << "chattr +a is not possible here";
    }
    EXPECT_EQ(result.exitStatus, 255);
    ExpectScreen(
        RenderScreen(result.output),
        Join(kDumping, {kUserAnnounce, ">>   0:100%!ERROR: Couldn't write 'ZEBORNAUserStore.bin'",
                        "", "!ERROR: Couldn't remove 'ZEBORNAUserStore.bin.tmp'", "", ""}));
    EXPECT_EQ(result.files.at(kUserFile), Bytes("old"));
    // What reached the temporary file before the disk was full.
    const std::vector<std::uint8_t> user = Contents(Region::kUserStore);
    // The partial file holds exactly the first 60000 bytes, up to the limit.
    EXPECT_EQ(result.files.at(kUserTemporary),
              std::vector<std::uint8_t>(user.begin(), user.begin() + 60000));
    ExpectCleanPlatform(result);
}

}  // namespace
