// Saving a region file through the real file API: replacing, refusing, and
// failing part-way.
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

SaveResult Save(const std::wstring& name, const std::vector<std::uint8_t>& data) {
    return SaveRegionFile(name.c_str(), data.data(), static_cast<std::uint32_t>(data.size()));
}

TEST(SaveRegionFile, ReplacesAnExistingFileWithTheWholeRegion) {
    const std::wstring name = L"replace.bin";
    ASSERT_TRUE(WriteWholeFile(name, std::string(200000, 'x')));
    const std::vector<std::uint8_t> region = Pattern(0x10000, 1);
    EXPECT_EQ(Save(name, region), SaveResult::kSaved);
    EXPECT_EQ(ReadWholeFile(name), AsString(region));
    DeleteFileW(name.c_str());
}

TEST(SaveRegionFile, NamesThatCannotBeOpenedAreRefused) {
    ASSERT_TRUE(CreateDirectoryW(L"a-folder", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const std::vector<std::uint8_t> region = Pattern(64, 2);
    EXPECT_EQ(Save(L"a-folder", region), SaveResult::kOpenFailed);
    EXPECT_EQ(Save(L"no-such-folder\\region.bin", region), SaveResult::kOpenFailed);
    EXPECT_FALSE(FileExists(L"no-such-folder"));
    RemoveDirectoryW(L"a-folder");
}

// Runs as an unprivileged user: for root the platform ignores the
// read-only bit.
TEST(ReadOnlyOutputFile, IsRefusedAndKeepsItsContents) {
    const std::wstring name = L"read-only.bin";
    SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
    ASSERT_TRUE(WriteWholeFile(name, "earlier contents"));
    ASSERT_TRUE(SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_READONLY)) << LastErrorText();

    EXPECT_EQ(Save(name, Pattern(0x10000, 4)), SaveResult::kOpenFailed);
    EXPECT_EQ(ReadWholeFile(name), "earlier contents");

    ASSERT_TRUE(SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(Save(name, Pattern(100, 4)), SaveResult::kSaved);
    DeleteFileW(name.c_str());
}

// Runs with a file-size limit of 1 KiB (ZEB_FILE_SIZE_LIMIT_KIB=1): writes
// past it fail on the real handle, either in the write call itself (a region
// larger than the stream's buffer) or in the flush of the close.
struct LimitCase {
    const char* name;
    std::size_t size;
    SaveResult expected;
};

class FileSizeLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(FileSizeLimit, AWriteFailureLeavesNoPartialFile) {
    const char* limit = std::getenv("ZEB_FILE_SIZE_LIMIT_KIB");
    ASSERT_TRUE(limit != nullptr && std::string(limit) == "1")
        << "run this suite under a file-size limit of 1 KiB";
    const LimitCase& c = GetParam();
    const std::wstring name = L"limited.bin";
    ASSERT_TRUE(WriteWholeFile(name, "earlier contents"));
    const std::vector<std::uint8_t> region = Pattern(c.size, 6);

    EXPECT_EQ(Save(name, region), c.expected);
    if (c.expected == SaveResult::kSaved) {
        EXPECT_EQ(ReadWholeFile(name), AsString(region));
    } else {
        EXPECT_FALSE(FileExists(name));
    }
    DeleteFileW(name.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileSizeLimit,
    testing::Values(LimitCase{"WithinTheLimit", 512, SaveResult::kSaved},
                    LimitCase{"FailsInTheClose", 2000, SaveResult::kWriteFailed},
                    LimitCase{"FailsInTheWrite", 0x10000, SaveResult::kWriteFailed}),
    CaseName());

}  // namespace
}  // namespace zeb_test
