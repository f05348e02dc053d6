// The simulated platform's calls on disk files, against what Windows
// documents for them: exclusive creation, sharing, the refusals of
// MoveFileExW and DeleteFileW, and a full disk in WriteFile.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "simwin/bus.h"
#include "tests/support/child_run.h"
#include "tests/support/win32_outcome.h"

namespace {

using zeb_test::ChildResult;
using zeb_test::Fact;
using zeb_test::RunInChild;

// Writes through stdio instead of the simulated calls, so the preparation leaves no simulated
// handle or sharing state behind. Relative names land in the child's working folder.
void Put(const char* path, const std::string& text) {
    std::FILE* file = std::fopen(path, "wb");
    std::fputs(text.c_str(), file);
    std::fclose(file);
}

HANDLE Create(const wchar_t* path, DWORD access, DWORD share, DWORD disposition) {
    return CreateFileW(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

using zeb_test::Error;
using zeb_test::Outcome;

// Each case runs in a child of its own folder and records the outcome of
// the call it is about.
struct Case {
    const char* name;
    // Runs in the child and returns the outcome as text, since it travels to the parent as a fact.
    std::function<std::string()> body;
    std::string expected;
    // The whole working folder after the case, with a '/' at the end of a folder's name. It is
    // compared for equality, so a stray file fails the case too.
    std::map<std::string, std::vector<std::uint8_t>> after;
};

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(SimulatedFilesTest, BehaveAsWindowsDocumentsThem) {
    const std::vector<Case> cases = {
        {"CREATE_NEW makes a file",
         [] {
             HANDLE file = Create(L"a", GENERIC_WRITE, 0, CREATE_NEW);
             std::string outcome = Outcome(file);
             CloseHandle(file);
             return outcome;
         },
         "ok",
         {{"a", {}}}},
        {"CREATE_NEW does not open an existing file",
         [] {
             Put("a", "old");
             // The old text among the expected files shows that the refused call truncated
             // nothing.
             return Outcome(Create(L"a", GENERIC_WRITE, 0, CREATE_NEW));
         },
         Error(ERROR_FILE_EXISTS),
         {{"a", Bytes("old")}}},
        {"a second open of a file shared with nobody",
         [] {
             HANDLE first = Create(L"a", GENERIC_WRITE, 0, CREATE_NEW);
             // The first handle was opened with share mode 0, so this reader is refused although
             // it offers FILE_SHARE_READ itself. The first handle must stay open until the outcome
             // is taken.
             std::string outcome =
                 Outcome(Create(L"a", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING));
             CloseHandle(first);
             return outcome;
         },
         Error(ERROR_SHARING_VIOLATION),
         {{"a", {}}}},
        {"CREATE_ALWAYS on a read-only file",
         [] {
             Put("a", "old");
             ::chmod("a", 0444);
             return Outcome(Create(L"a", GENERIC_WRITE, 0, CREATE_ALWAYS));
         },
         Error(ERROR_ACCESS_DENIED),
         {{"a", Bytes("old")}}},
        {"a path in a missing folder, with a backslash",
         [] { return Outcome(Create(L"missing\\a", GENERIC_WRITE, 0, CREATE_NEW)); },
         Error(ERROR_FILE_NOT_FOUND),
         {}},
        // The limit is above the size of the facts the child records.
        {"WriteFile on a full disk moves what fits and fails",
         [] {
             // Going past RLIMIT_FSIZE raises SIGXFSZ, which would kill the child; when it is
             // ignored, the write fails with an error instead.
             std::signal(SIGXFSZ, SIG_IGN);
             // Of the 5000 bytes, 4096 fit and 904 do not. The limit ends with the child, so the
             // other cases do not see it.
             const rlimit limit = {4096, 4096};
             setrlimit(RLIMIT_FSIZE, &limit);
             HANDLE file = Create(L"a", GENERIC_WRITE, 0, CREATE_NEW);
             const std::string data(5000, 'x');
             // A start value that is neither 0 nor 4096 shows whether WriteFile sets the count.
             DWORD written = 99;
             const std::string outcome =
                 Outcome(WriteFile(file, data.data(), 5000, &written, nullptr));
             CloseHandle(file);
             return outcome + " " + std::to_string(written);
         },
         Error(ERROR_DISK_FULL) + " 4096",
         {{"a", Bytes(std::string(4096, 'x'))}}},
        {"MoveFileExW replaces a file",
         [] {
             Put("new", "new");
             Put("a", "old");
             return Outcome(
                 MoveFileExW(L"new", L"a", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
         },
         "ok",
         {{"a", Bytes("new")}}},
        {"MoveFileExW replaces nothing without MOVEFILE_REPLACE_EXISTING",
         [] {
             Put("new", "new");
             Put("a", "old");
             return Outcome(MoveFileExW(L"new", L"a", MOVEFILE_WRITE_THROUGH));
         },
         Error(ERROR_ALREADY_EXISTS),
         {{"a", Bytes("old")}, {"new", Bytes("new")}}},
        {"MoveFileExW never replaces a read-only file",
         [] {
             Put("new", "new");
             Put("a", "old");
             ::chmod("a", 0444);
             // On Linux a plain rename would succeed here, because it depends on the rights of the
             // folder and not on the mode of the file replaced. The refusal therefore has to come
             // from the simulated call.
             return Outcome(MoveFileExW(L"new", L"a", MOVEFILE_REPLACE_EXISTING));
         },
         Error(ERROR_ACCESS_DENIED),
         {{"a", Bytes("old")}, {"new", Bytes("new")}}},
        {"MoveFileExW never replaces a folder",
         [] {
             Put("new", "new");
             ::mkdir("a", 0755);
             return Outcome(MoveFileExW(L"new", L"a", MOVEFILE_REPLACE_EXISTING));
         },
         Error(ERROR_ACCESS_DENIED),
         {{"a/", {}}, {"new", Bytes("new")}}},
        {"MoveFileExW does not move a file that is open without FILE_SHARE_DELETE",
         [] {
             HANDLE file = Create(L"new", GENERIC_WRITE, 0, CREATE_NEW);
             // The handle has share mode 0 and is still open here. Nothing named "a" exists, so
             // the open source is the sole cause of the refusal.
             std::string outcome = Outcome(MoveFileExW(L"new", L"a", MOVEFILE_REPLACE_EXISTING));
             CloseHandle(file);
             return outcome;
         },
         Error(ERROR_SHARING_VIOLATION),
         {{"new", {}}}},
        {"DeleteFileW removes a file",
         [] {
             Put("a", "old");
             return Outcome(DeleteFileW(L"a"));
         },
         "ok",
         {}},
        {"DeleteFileW never removes a read-only file",
         [] {
             Put("a", "old");
             ::chmod("a", 0444);
             // As with the rename, Linux would let the folder's owner remove this file in spite of
             // its mode.
             return Outcome(DeleteFileW(L"a"));
         },
         Error(ERROR_ACCESS_DENIED),
         {{"a", Bytes("old")}}},
        {"DeleteFileW of a missing file",
         [] { return Outcome(DeleteFileW(L"a")); },
         Error(ERROR_FILE_NOT_FOUND),
         {}},
        {"GetFileAttributesW tells read-only files and folders",
         [] {
             Put("a", "old");
             ::chmod("a", 0444);
             ::mkdir("f", 0755);
             // With the Windows values this reads "33 16 4294967295": 32 + 1 for the archive and
             // read-only bits, 16 for a folder, and all 32 bits set for the missing name.
             return std::to_string(GetFileAttributesW(L"a")) + " " +
                    std::to_string(GetFileAttributesW(L"f")) + " " +
                    std::to_string(GetFileAttributesW(L"missing"));
         },
         std::to_string(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY) + " " +
             std::to_string(FILE_ATTRIBUTE_DIRECTORY) + " " +
             std::to_string(INVALID_FILE_ATTRIBUTES),
         {{"a", Bytes("old")}, {"f/", {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fork gives the child a copy of this process, so `c` can be used by reference, and
        // changed signals or limits stay in the child.
        const ChildResult result = RunInChild([&] {
            // Comes before the body, so that the violations and handles recorded belong to this
            // case.
            zeb_simwin::Reset(zeb_simwin::Bus{});
            Fact("outcome", c.body());
            // Comes last, to count the handles that the case left open.
            zeb_test::FactPlatform();
            return 0;
        });
        // at() throws when the fact is missing, as when the child died before recording it.
        EXPECT_EQ(result.facts.at("outcome"), c.expected);
        EXPECT_EQ(result.files, c.after);
        EXPECT_EQ(result.facts.at("violations"), "");
        EXPECT_EQ(result.facts.at("open handles"), "0");
    }
}

}  // namespace
