// The progress display on real Windows console semantics: appended fields
// when standard output is a file, fields written in place on a console.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "tests/windows/console_probe.h"
#include "tests/windows/win_test_util.h"
#include "tool/dump_driver.h"

namespace zeb_test {

namespace {

// Both the child process and the terminal test come through here, so they make the same calls; the
// lock exists only while they run.
void MakeProbeCalls() {
    InitializeCriticalSection(&g_consoleLock);
    for (const ProgressCall& call : kProbeCalls) {
        ShowProgress(call.index, call.percent);
    }
    DeleteCriticalSection(&g_consoleLock);
}

}  // namespace

int RunConsoleProbe() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    const bool console = GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) != 0;
    std::fputws(L">>  ", stdout);
    // Flushed so that the prefix is out before the first field, however ShowProgress writes.
    std::fflush(stdout);
    MakeProbeCalls();
    return console ? kProbeOnConsole : kProbeNoConsole;
}

namespace {

TEST(ConsoleRedirected, FieldsFollowOneAnotherWithoutCursorMoves) {
    const std::wstring outName = L"console-redirected.txt";
    // TRUE makes the handle inheritable; together with the TRUE passed to CreateProcessW it lets
    // the child use the same handle value as its standard output.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW(outName.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE) << LastErrorText();

    // The quotes keep a path with blanks as one argument, since main runs the probe only for argc
    // == 2. CreateProcessW may write into its command line, hence the modifiable string.
    std::wstring command = L"\"" + OwnExecutablePath() + L"\" ";
    for (const char* c = kConsoleProbeArg; *c != '\0'; ++c) {
        command += static_cast<wchar_t>(*c);
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION child = {};
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &child);
    // The child holds its own inherited handle, so the parent's goes at once, before an assertion
    // can leave the test.
    CloseHandle(out);
    ASSERT_TRUE(started) << LastErrorText();
    ASSERT_EQ(WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
    DWORD exitCode = 0;
    GetExitCodeProcess(child.hProcess, &exitCode);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);

    EXPECT_EQ(exitCode, static_cast<DWORD>(kProbeNoConsole))
        << "the screen buffer query must fail on a file";
    // Three fields of seven characters follow the four-character prefix, and the second field 0
    // does not replace the first.
    EXPECT_EQ(ReadWholeFile(outName), ">>   0:  1% 0:100% 1:  7%");
    DeleteFileW(outName.c_str());
}

// Runs only with standard output on a terminal (the suite's tmux check).
TEST(ConsoleTerminal, FieldsAreWrittenInPlace) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    ASSERT_TRUE(GetConsoleScreenBufferInfo(out, &info)) << "standard output must be a console";
    // Marks fill the row behind the prefix, so that every cell the display
    // writes, and every one it must leave alone, can be told apart.
    std::fputws(L"\n>>  ########################", stdout);
    std::fflush(stdout);
    ASSERT_TRUE(GetConsoleScreenBufferInfo(out, &info));
    const SHORT row = info.dwCursorPosition.Y;
    // Column 4 is right behind the prefix, so the fields land on the marks.
    SetConsoleCursorPosition(out, COORD{4, row});

    MakeProbeCalls();

    ASSERT_TRUE(GetConsoleScreenBufferInfo(out, &info));
    wchar_t cells[28] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadConsoleOutputCharacterW(out, cells, 28, COORD{0, row}, &read));
    std::fputws(L"\n", stdout);
    std::fflush(stdout);

    // Field 0 covers columns 4 to 10, where 100% has replaced 1%, and field 1 covers 12 to 18. The
    // mark in column 11 and those from 19 on survive, and the cursor rests behind field 1, at 19.
    EXPECT_EQ(std::wstring(cells, read), L">>   0:100%# 1:  7%#########");
    EXPECT_EQ(info.dwCursorPosition.X, 19);
    EXPECT_EQ(info.dwCursorPosition.Y, row);
}

}  // namespace
}  // namespace zeb_test
