// Saving a region file through the real file API: replacing, refusing, and
// failing part-way. Every failure must leave the older file exactly as it
// was and no temporary file behind, or say that one is left.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/windows/win_test_util.h"
#include "tool/dump_driver.h"

namespace zeb_test {
namespace {

constexpr const char* kOlder = "earlier contents";

SaveOutcome Save(const std::wstring& name, const std::vector<std::uint8_t>& data) {
    const std::wstring temporary = name + L".tmp";
    return SaveRegionFile(name.c_str(), temporary.c_str(), data.data(),
                          static_cast<std::uint32_t>(data.size()));
}

void Remove(const std::wstring& name) {
    SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(name.c_str());
}

TEST(SaveRegionFile, ReplacesAnExistingFileWithTheWholeRegion) {
    const std::wstring name = L"replace.bin";
    ASSERT_TRUE(WriteWholeFile(name, std::string(200000, 'x')));
    const std::vector<std::uint8_t> region = Pattern(0x10000, 1);
    const SaveOutcome saved = Save(name, region);
    EXPECT_EQ(saved.result, SaveResult::kSaved);
    EXPECT_FALSE(saved.temporaryLeft);
    EXPECT_EQ(ReadWholeFile(name), AsString(region));
    EXPECT_FALSE(FileExists(name + L".tmp"));
    Remove(name);
}

TEST(SaveRegionFile, NamesThatCannotBeOpenedAreRefused) {
    ASSERT_TRUE(CreateDirectoryW(L"a-folder", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const std::vector<std::uint8_t> region = Pattern(64, 2);
    EXPECT_EQ(Save(L"a-folder", region).result, SaveResult::kOpenFailed);
    EXPECT_FALSE(FileExists(L"a-folder.tmp"));
    EXPECT_EQ(Save(L"no-such-folder\\region.bin", region).result, SaveResult::kOpenFailed);
    EXPECT_FALSE(FileExists(L"no-such-folder"));
    RemoveDirectoryW(L"a-folder");
}

// The temporary name is the tool's own: a file that a killed run left there
// is removed and the name made afresh; what cannot be removed (a folder)
// stays and is reported. The older file stays as it was until the move.
TEST(SaveRegionFile, ATakenTemporaryNameIsMadeAfreshOrReported) {
    struct Case {
        const char* what;
        bool folder;  // a folder holds the temporary name, else a file
        SaveResult expected;
    };
    const Case cases[] = {
        {"a killed run's file", false, SaveResult::kSaved},
        {"a folder", true, SaveResult::kTemporaryExists},
    };
    for (const Case& c : cases) {
        const std::wstring name = L"taken.bin";
        const std::wstring temporary = name + L".tmp";
        ASSERT_TRUE(WriteWholeFile(name, kOlder));
        if (c.folder) {
            ASSERT_TRUE(CreateDirectoryW(temporary.c_str(), nullptr)) << LastErrorText();
        } else {
            ASSERT_TRUE(WriteWholeFile(temporary, std::string(200000, 'y')));
        }
        const std::vector<std::uint8_t> region = Pattern(0x10000, 3);
        const SaveOutcome saved = Save(name, region);
        EXPECT_EQ(saved.result, c.expected) << c.what;
        EXPECT_FALSE(saved.temporaryLeft) << c.what;
        EXPECT_EQ(ReadWholeFile(name), c.folder ? kOlder : AsString(region)) << c.what;
        const DWORD attributes = GetFileAttributesW(temporary.c_str());
        EXPECT_EQ(attributes == INVALID_FILE_ATTRIBUTES, !c.folder) << c.what;
        Remove(name);
        RemoveDirectoryW(temporary.c_str());
    }
}

// Runs as an unprivileged user as well: the read-only attribute holds for
// every user, and permission bits for all but root.
TEST(ReadOnlyOutputFile, IsRefusedAndKeepsItsContents) {
    const std::wstring name = L"read-only.bin";
    Remove(name);
    ASSERT_TRUE(WriteWholeFile(name, kOlder));
    ASSERT_TRUE(SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_READONLY)) << LastErrorText();

    const SaveOutcome saved = Save(name, Pattern(0x10000, 4));
    EXPECT_EQ(saved.result, SaveResult::kOpenFailed);
    EXPECT_FALSE(saved.temporaryLeft);
    EXPECT_EQ(ReadWholeFile(name), kOlder);
    EXPECT_FALSE(FileExists(name + L".tmp"));

    ASSERT_TRUE(SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(Save(name, Pattern(100, 4)).result, SaveResult::kSaved);
    Remove(name);
}

// Runs with a file-size limit of 1 KiB (ZEB_FILE_SIZE_LIMIT_KIB=1): writes
// past it fail on the real handle (Wine's WriteFile then reports fewer bytes
// than asked for).
struct LimitCase {
    const char* name;
    std::size_t size;
    SaveResult expected;
};

class FileSizeLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(FileSizeLimit, AWriteFailureKeepsTheOlderFileAndLeavesNoTemporaryFile) {
    const char* limit = std::getenv("ZEB_FILE_SIZE_LIMIT_KIB");
    ASSERT_TRUE(limit != nullptr && std::string(limit) == "1")
        << "run this suite under a file-size limit of 1 KiB";
    const LimitCase& c = GetParam();
    const std::wstring name = L"limited.bin";
    ASSERT_TRUE(WriteWholeFile(name, kOlder));
    const std::vector<std::uint8_t> region = Pattern(c.size, 6);

    const SaveOutcome saved = Save(name, region);
    EXPECT_EQ(saved.result, c.expected);
    EXPECT_FALSE(saved.temporaryLeft);
    EXPECT_EQ(ReadWholeFile(name), c.expected == SaveResult::kSaved ? AsString(region) : kOlder);
    EXPECT_FALSE(FileExists(name + L".tmp"));
    Remove(name);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileSizeLimit,
                         testing::Values(LimitCase{"WithinTheLimit", 512, SaveResult::kSaved},
                                         LimitCase{"PastTheLimit", 2000, SaveResult::kWriteFailed},
                                         LimitCase{"FarPastTheLimit", 0x10000,
                                                   SaveResult::kWriteFailed}),
                         CaseName());

// Runs in a folder where files can be made but not removed or renamed
// (chattr +a on Linux; CTest's windows.unit_append_only arranges it). The new
// file cannot take the final name, and the temporary file that cannot go is
// reported.
TEST(AppendOnlyFolder, KeepsTheOlderFileAndReportsTheTemporaryFile) {
    ASSERT_TRUE(WriteWholeFile(L"probe", "x"));
    DeleteFileW(L"probe");
    if (!FileExists(L"probe")) {
        GTEST_SKIP() << "this folder allows removal (chattr +a needs root and a file system "
                        "with inode flags)";
    }
    const std::wstring name = L"append-only.bin";
    if (!FileExists(name)) {
        ASSERT_TRUE(WriteWholeFile(name, kOlder));
    }
    ASSERT_FALSE(FileExists(name + L".tmp")) << "left by an earlier run; make a fresh folder";
    const std::vector<std::uint8_t> region = Pattern(0x10000, 7);

    const SaveOutcome saved = Save(name, region);
    EXPECT_EQ(saved.result, SaveResult::kOpenFailed);
    EXPECT_TRUE(saved.temporaryLeft);
    EXPECT_EQ(ReadWholeFile(name), kOlder);
    EXPECT_EQ(ReadWholeFile(name + L".tmp"), AsString(region));
}

}  // namespace
}  // namespace zeb_test
