// The POSIX platform layer of the native program: the disk file calls and
// the Win32 errors they report, MoveFileExW's flags, the critical section
// and the console on a terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/support/win32_outcome.h"

namespace {

namespace fs = std::filesystem;

// Checks the platform layer's Win32-style calls for files, locks and the console against real
// files, threads and a pseudo-terminal. The file tests are tables: each case gets a new temporary
// directory, makes its calls there, and then has both the reported outcome and the contents left
// on disk compared. The last error is shared state between calls, so it is set to a known value
// before each case and read before another call can change it. Steps that alter a whole process or
// need a terminal of their own run in a forked child, which answers through its exit status.
class Folder {
public:
    // mkdtemp fills in the X's in place, so the template has to be a writable array rather than a
    // string literal.
    Folder() {
        char name[] = "/tmp/zeb-posix-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~Folder() { fs::remove_all(path_); }
    // A copy would remove the directory in its destructor while the first object was still using
    // it.
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    // An empty name gives the directory itself with a trailing slash; several cases rely on that
    // to append a name of their own or to ask about the folder.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Widens byte by byte, which is right for ASCII only. Names with other characters are appended
    // to Wide("") as wide literals instead.
    std::wstring Wide(const std::string& name) const {
        const std::string full = *this / name;
        return {full.begin(), full.end()};
    }

private:
    std::string path_;
};

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the next call looks at it. An existing file is truncated.
void Write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// A file that cannot be opened reads as an empty string, which matches neither "old" nor "new".
std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

HANDLE Create(const std::wstring& path, DWORD disposition) {
    return CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

using testing_support::Error;
using testing_support::Outcome;

// Creates, writes "new", flushes and closes; the first failure's outcome.
std::string WriteNew(const std::wstring& path, DWORD disposition) {
    HANDLE file = Create(path, disposition);
    if (file == INVALID_HANDLE_VALUE) {
        return Outcome(file);
    }
    DWORD written = 0;
    // A failed CreateFileW is told by INVALID_HANDLE_VALUE, so a null handle here counts as a
    // failure too, and so does a short count with a TRUE result.
    if (file == nullptr || !WriteFile(file, "new", 3, &written, nullptr) || written != 3) {
        return "write failed";
    }
    if (!FlushFileBuffers(file)) {
        return "flush failed";
    }
    return Outcome(CloseHandle(file));
}

TEST(PosixFiles, CallsReportAsWindowsDoes) {
    struct Case {
        const char* what;
        std::function<std::string(const Folder&)> body;
        std::string expected;
        const char* file;  // the contents of "a" afterwards; null: there is none
    };
    const std::vector<Case> cases = {
        {"CREATE_NEW makes a file",
         [](const Folder& f) { return WriteNew(f.Wide("a"), CREATE_NEW); }, "ok", "new"},
        {"CREATE_NEW on a taken name",
         [](const Folder& f) {
             Write(f / "a", "old");
             return WriteNew(f.Wide("a"), CREATE_NEW);
         },
         Error(ERROR_FILE_EXISTS), "old"},
        {"CREATE_ALWAYS replaces the contents",
         [](const Folder& f) {
             Write(f / "a", "older");
             return WriteNew(f.Wide("a"), CREATE_ALWAYS);
         },
         "ok", "new"},
        {"a folder is no file to write",
         [](const Folder& f) {
             fs::create_directory(f / "d");
             return Outcome(Create(f.Wide("d"), CREATE_ALWAYS));
         },
         Error(ERROR_ACCESS_DENIED), nullptr},
        {"a disposition the layer does not take (OPEN_ALWAYS)",
         [](const Folder& f) { return Outcome(Create(f.Wide("a"), 4)); },
         Error(ERROR_INVALID_PARAMETER), nullptr},
        {"wide names are UTF-8 on disk",
         [](const Folder& f) {
             // The three characters take two, three and four bytes in UTF-8, so each multi-byte
             // length is tried once.
             std::string outcome = WriteNew(f.Wide("") + L"\u00C4\u20AC\U0001F600", CREATE_NEW);
             // The rename throws unless exactly these bytes are the name on disk. Moving the file
             // to "a" then lets the common check below read its contents.
             fs::rename(f / "\xC3\x84\xE2\x82\xAC\xF0\x9F\x98\x80", f / "a");
             return outcome;
         },
         "ok", "new"},
        {"a lone surrogate is no character",
         [](const Folder& f) {
             return Outcome(Create(f.Wide("") + static_cast<wchar_t>(0xD800), CREATE_NEW)) +
                    (fs::is_empty(f / "") ? "" : " (made)");
         },
         Error(ERROR_INVALID_PARAMETER), nullptr},
        {"handles that are no file's",
         [](const Folder&) {
             // Starts at a value no call would give, so the 0 in the expected text shows that the
             // failing WriteFile cleared it. Each handle adds "6660 ": error 6, invalid handle,
             // from three calls, then the count 0.
             DWORD written = 7;
             const HANDLE handles[] = {INVALID_HANDLE_VALUE, nullptr,
                                       GetStdHandle(STD_OUTPUT_HANDLE)};
             std::string outcome;
             for (HANDLE handle : handles) {
                 outcome += Outcome(WriteFile(handle, "x", 1, &written, nullptr));
                 outcome += Outcome(FlushFileBuffers(handle));
                 outcome += Outcome(CloseHandle(handle));
                 outcome += std::to_string(written) + " ";
             }
             return outcome;
         },
         "6660 6660 6660 ", nullptr},
        // In a child, so that the limit ends with it.
        {"WriteFile on a full disk moves what fits and fails with the count",
         [](const Folder& f) {
             const pid_t child = fork();
             if (child == 0) {
                 // Past the size limit the default action of SIGXFSZ ends the process; when it is
                 // ignored, the write returns an error that WriteFile can report.
                 std::signal(SIGXFSZ, SIG_IGN);
                 // With 100 bytes allowed and 300 asked for, the first 100 reach the file and the
                 // rest fail, hence the expected count of 100.
                 const rlimit limit = {100, 100};
                 setrlimit(RLIMIT_FSIZE, &limit);
                 HANDLE file = Create(f.Wide("a"), CREATE_NEW);
                 const std::string data(300, 'x');
                 DWORD written = 0;
                 const BOOL wrote = WriteFile(file, data.data(), 300, &written, nullptr);
                 // Evaluated before CloseHandle, which could change the last error.
                 const bool full = !wrote && GetLastError() == ERROR_DISK_FULL && written == 100;
                 _exit(CloseHandle(file) && full ? 0 : 1);
             }
             int status = -1;
             waitpid(child, &status, 0);
             // Zero means a normal exit with code 0. A failed check shows as "status 256", since
             // the exit code sits in the second byte of the raw status.
             return status == 0 ? std::string("full") : "status " + std::to_string(status);
         },
         "full",
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
         "xxxxxxxxxxx"},
        {"attributes: a file, a read-only file, a folder, none",
         [](const Folder& f) {
             Write(f / "a", "old");
             Write(f / "ro", "old");
             fs::permissions(f / "ro", fs::perms::owner_read | fs::perms::group_read);
             Write(f / "mine", "old");
             // The owner may write although group and others may not, and the file must still not
             // count as read-only.
             fs::permissions(f / "mine", fs::perms::owner_read | fs::perms::owner_write);
             std::string outcome;
             // "missing" has to come last, because the error read after the loop is the one its
             // lookup leaves. The empty name stands for the folder itself.
             for (const char* name : {"a", "ro", "mine", "", "missing"}) {
                 outcome += std::to_string(GetFileAttributesW(f.Wide(name).c_str())) + " ";
             }
             return outcome + Error(GetLastError());
         },
         std::to_string(FILE_ATTRIBUTE_ARCHIVE) + " " +
             std::to_string(FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY) + " " +
             std::to_string(FILE_ATTRIBUTE_ARCHIVE) + " " +
             std::to_string(FILE_ATTRIBUTE_DIRECTORY) + " " +
             std::to_string(INVALID_FILE_ATTRIBUTES) + " " + Error(ERROR_FILE_NOT_FOUND),
         "old"},
        {"DeleteFileW removes a file",
         [](const Folder& f) {
             Write(f / "a", "old");
             return Outcome(DeleteFileW(f.Wide("a").c_str()));
         },
         "ok", nullptr},
        {"DeleteFileW of a missing file and of a folder",
         [](const Folder& f) {
             fs::create_directory(f / "d");
             // Turned into text before the second call, which sets an error of its own.
             const std::string missing = Outcome(DeleteFileW(f.Wide("a").c_str()));
             return missing + " " + Outcome(DeleteFileW(f.Wide("d").c_str()));
         },
         Error(ERROR_FILE_NOT_FOUND) + " " + Error(ERROR_ACCESS_DENIED), nullptr},
    };
    for (const Case& c : cases) {
        Folder folder;
        // Keeps an error left by the previous case from passing as this one's.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(c.body(folder), c.expected) << c.what;
        if (c.file == nullptr) {
            EXPECT_FALSE(fs::exists(folder / "a")) << c.what;
        } else {
            EXPECT_EQ(Read(folder / "a"), c.file) << c.what;
        }
    }
}

TEST(PosixFiles, MoveFileExWReplacesOnlyWhenAskedAndRefusesOtherFlags) {
    struct Case {
        const char* what;
        DWORD flags;
        bool targetExists;
        BOOL result;
        DWORD error;
        const char* target;  // the target's contents afterwards
    };
    const Case cases[] = {
        {"replace", MOVEFILE_REPLACE_EXISTING, true, TRUE, ERROR_SUCCESS, "new"},
        {"replace, write through", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, true, TRUE,
         ERROR_SUCCESS, "new"},
        {"write through to a new name", MOVEFILE_WRITE_THROUGH, false, TRUE, ERROR_SUCCESS, "new"},
        {"no replace over a file", 0, true, FALSE, ERROR_ALREADY_EXISTS, "old"},
        {"an unknown flag (copy allowed)", MOVEFILE_REPLACE_EXISTING | 0x2, true, FALSE,
         ERROR_INVALID_PARAMETER, "old"},
    };
    for (const Case& c : cases) {
        Folder folder;
        Write(folder / "file.tmp", "new");
        if (c.targetExists) {
            Write(folder / "file.bin", "old");
        }
        // A successful move is expected to leave ERROR_SUCCESS, so starting from another error
        // proves that MoveFileExW sets it itself.
        SetLastError(ERROR_GEN_FAILURE);
        EXPECT_EQ(
            MoveFileExW(folder.Wide("file.tmp").c_str(), folder.Wide("file.bin").c_str(), c.flags),
            c.result)
            << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        EXPECT_EQ(Read(folder / "file.bin"), c.target) << c.what;
        // The source must be gone after a move that worked and still be there after one that was
        // refused.
        EXPECT_EQ(fs::exists(folder / "file.tmp"), c.result == FALSE) << c.what;
    }
}

TEST(PosixCriticalSection, IsRecursiveAndExcludesOtherThreads) {
    CRITICAL_SECTION section = {};
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    // A lock that is not recursive would hang here.
    EnterCriticalSection(&section);
    bool entered = false;
    // The section guards `entered`: the thread writes it only while inside, and the test reads it
    // either while holding the section or after the join.
    std::thread other([&] {
        EnterCriticalSection(&section);
        entered = true;
        LeaveCriticalSection(&section);
    });
    // Two entries less one leave still hold the section, so the other thread must stay blocked
    // through the sleep.
    LeaveCriticalSection(&section);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool enteredWhileHeld = entered;
    LeaveCriticalSection(&section);
    other.join();
    EXPECT_FALSE(enteredWhileHeld);
    EXPECT_TRUE(entered);
    DeleteCriticalSection(&section);
}

TEST(PosixConsole, RedirectedOutputHasNoConsole) {
    // ctest hands the test a pipe, never a terminal.
    if (isatty(STDOUT_FILENO) == 1) {
        GTEST_SKIP() << "standard output is a terminal";
    }
    CONSOLE_SCREEN_BUFFER_INFO info;
    EXPECT_EQ(GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info), FALSE);
    EXPECT_EQ(SetConsoleCursorPosition(GetStdHandle(STD_OUTPUT_HANDLE), {4, 0}), FALSE);
}

TEST(PosixConsole, OnATerminalTheRowReadsZeroAndTheCursorMovesInItsRow) {
    int master = -1;
    winsize size = {};
    size.ws_col = 100;
    size.ws_row = 30;
    // The child gets the terminal as its standard input, output and error, with the size given
    // here, which it should read back as 100 by 30.
    const pid_t child = forkpty(&master, nullptr, nullptr, &size);
    ASSERT_GE(child, 0);
    if (child == 0) {
        CONSOLE_SCREEN_BUFFER_INFO info;
        const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
        if (GetConsoleScreenBufferInfo(console, &info) == FALSE) {
            _exit(1);
        }
        // There is no newline and _exit does not flush stdio, so this text arrives, and ahead of
        // the escape sequence, only if the cursor call flushes standard output first.
        std::printf("[%d %d %d]", info.dwCursorPosition.Y, info.dwSize.X, info.dwSize.Y);
        // Console columns count from 0 and the terminal's from 1, so column 11 becomes "\x1b[12G".
        // That sequence sets the column alone and leaves the row as it is.
        _exit(SetConsoleCursorPosition(console, {11, info.dwCursorPosition.Y}) == TRUE ? 0 : 2);
    }
    std::string output;
    char buffer[256];
    ssize_t got = 0;
    // Reading goes on until the child has exited and its side of the terminal is closed; on Linux
    // read then fails, which ends the loop.
    while ((got = read(master, buffer, sizeof buffer)) > 0) {
        output.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(master);
    // 1 means the child found no console, 2 that the cursor move was refused.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(output, "[0 100 30]\x1b[12G");
}

}  // namespace
