// The POSIX platform layer of the native program: wide file names on disk,
// MoveFileExW's flags, the critical section and the console on a terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

class Folder {
public:
    Folder() {
        char name[] = "/tmp/zeb-posix-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~Folder() { fs::remove_all(path_); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    std::wstring Wide(const std::string& name) const {
        const std::string full = *this / name;
        return {full.begin(), full.end()};
    }

private:
    std::string path_;
};

void Write(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PosixFiles, WideNamesAreUtf8OnDisk) {
    Folder folder;
    const std::wstring name = folder.Wide("") + L"\u00C4\u20AC\U0001F600.bin";
    std::FILE* file = _wfopen(name.c_str(), L"wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_TRUE(fs::exists(folder / "\xC3\x84\xE2\x82\xAC\xF0\x9F\x98\x80.bin"));
    EXPECT_EQ(_wremove(name.c_str()), 0);
    EXPECT_FALSE(fs::exists(folder / "\xC3\x84\xE2\x82\xAC\xF0\x9F\x98\x80.bin"));

    // A lone surrogate is no character: nothing is created.
    const std::wstring broken = folder.Wide("") + static_cast<wchar_t>(0xD800);
    EXPECT_EQ(_wfopen(broken.c_str(), L"wb"), nullptr);
    EXPECT_TRUE(fs::is_empty(folder / ""));
}

TEST(PosixFiles, MoveFileExWReplacesOnlyWhenAskedAndRefusesOtherFlags) {
    struct Case {
        const char* what;
        DWORD flags;
        bool targetExists;
        BOOL result;
        int error;
        const char* target;  // the target's contents afterwards
    };
    const Case cases[] = {
        {"replace", MOVEFILE_REPLACE_EXISTING, true, TRUE, 0, "new"},
        {"replace, write through", MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, true, TRUE,
         0, "new"},
        {"write through to a new name", MOVEFILE_WRITE_THROUGH, false, TRUE, 0, "new"},
        {"no replace over a file", 0, true, FALSE, EEXIST, "old"},
        {"an unknown flag (copy allowed)", MOVEFILE_REPLACE_EXISTING | 0x2, true, FALSE, EINVAL,
         "old"},
    };
    for (const Case& c : cases) {
        Folder folder;
        Write(folder / "file.tmp", "new");
        if (c.targetExists) {
            Write(folder / "file.bin", "old");
        }
        errno = 0;
        EXPECT_EQ(
            MoveFileExW(folder.Wide("file.tmp").c_str(), folder.Wide("file.bin").c_str(), c.flags),
            c.result)
            << c.what;
        if (c.result == FALSE) {
            EXPECT_EQ(errno, c.error) << c.what;
        }
        EXPECT_EQ(Read(folder / "file.bin"), c.target) << c.what;
        EXPECT_EQ(fs::exists(folder / "file.tmp"), c.result == FALSE) << c.what;
    }
}

TEST(PosixCriticalSection, IsRecursiveAndExcludesOtherThreads) {
    CRITICAL_SECTION section = {};
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);
    bool entered = false;
    std::thread other([&] {
        EnterCriticalSection(&section);
        entered = true;
        LeaveCriticalSection(&section);
    });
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
    const pid_t child = forkpty(&master, nullptr, nullptr, &size);
    ASSERT_GE(child, 0);
    if (child == 0) {
        CONSOLE_SCREEN_BUFFER_INFO info;
        const HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
        if (GetConsoleScreenBufferInfo(console, &info) == FALSE) {
            _exit(1);
        }
        std::printf("[%d %d %d]", info.dwCursorPosition.Y, info.dwSize.X, info.dwSize.Y);
        _exit(SetConsoleCursorPosition(console, {11, info.dwCursorPosition.Y}) == TRUE ? 0 : 2);
    }
    std::string output;
    char buffer[256];
    ssize_t got = 0;
    while ((got = read(master, buffer, sizeof buffer)) > 0) {
        output.append(buffer, static_cast<std::size_t>(got));
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(master);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(output, "[0 100 30]\x1b[12G");
}

}  // namespace
