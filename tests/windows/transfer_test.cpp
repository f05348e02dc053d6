// The bounded transfer on real overlapped handles: the two ends of a named
// pipe stand in for a device that may never answer.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/windows/win_test_util.h"
#include "transport/windows_loader.h"

namespace zeb_test {
namespace {

constexpr DWORD kReport = ZEB::kReportSize;
// The short bound is for transfers that must expire, the long one for those that must finish or
// fail by themselves, so a slow machine does not turn them into timeouts.
constexpr DWORD kShortBound = 200;
constexpr DWORD kLongBound = 5000;

class PipeTransfer : public testing::Test {
protected:
    void SetUp() override {
        static int serial = 0;
        // Process ID and serial number make each pipe name new, so neither the tests of one run
        // nor parallel runs share a pipe.
        const std::wstring name = L"\\\\.\\pipe\\zebornadump-test-" +
                                  std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(++serial);
        server_ = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, bufferSize_,
                                   bufferSize_, 0, nullptr);
        ASSERT_NE(server_, INVALID_HANDLE_VALUE) << LastErrorText();
        client_ = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
        ASSERT_NE(client_, INVALID_HANDLE_VALUE) << LastErrorText();
    }

    // Runs even when SetUp stopped half-way; a handle that was not opened still holds
    // INVALID_HANDLE_VALUE and is skipped.
    void TearDown() override {
        Close(client_);
        Close(server_);
    }

    // Taken by reference and reset, so that a test may close an end early and TearDown does not
    // close it again.
    static void Close(HANDLE& handle) {
        if (handle != INVALID_HANDLE_VALUE && handle != nullptr) {
            CloseHandle(handle);
        }
        handle = INVALID_HANDLE_VALUE;
    }

    // The device side puts bytes into the pipe.
    void Send(const std::vector<std::uint8_t>& bytes) {
        std::vector<std::uint8_t> copy = bytes;
        DWORD error = 0;
        ASSERT_TRUE(ZEB::TransferBounded(server_, true, copy.data(),
                                         static_cast<DWORD>(copy.size()), kLongBound, &error))
            << "error " << error;
    }

    DWORD bufferSize_ = 4096;
    HANDLE server_ = INVALID_HANDLE_VALUE;
    HANDLE client_ = INVALID_HANDLE_VALUE;
};

// A pipe without a buffer: a write completes only into a read of the far end.
class UnbufferedPipeTransfer : public PipeTransfer {
protected:
    // The base's initialiser has already set 4096 by now, and SetUp, which reads the value, runs
    // after construction.
    UnbufferedPipeTransfer() { bufferSize_ = 0; }
};

TEST_F(PipeTransfer, ReadWithNoDataEndsAtTheBoundAndTheHandleStaysUsable) {
    std::vector<std::uint8_t> first(kReport, 0xAA);
    DWORD error = 0;
    // GetTickCount64 moves in coarse steps, so the elapsed time is later held against half the
    // bound, 100 ms, and not the full 200.
    const ULONGLONG start = GetTickCount64();
    EXPECT_FALSE(ZEB::TransferBounded(client_, false, first.data(), kReport, kShortBound, &error));
    const ULONGLONG waited = GetTickCount64() - start;
    EXPECT_EQ(error, 1460u) << "ERROR_TIMEOUT";
    // A read that gave up without waiting would be no bound at all.
    EXPECT_GE(waited, kShortBound / 2);

    const std::vector<std::uint8_t> report = Pattern(kReport, 3);
    Send(report);
    // The cancelled read neither lands in its buffer nor takes the data.
    EXPECT_EQ(first, std::vector<std::uint8_t>(kReport, 0xAA));
    std::vector<std::uint8_t> second(kReport, 0);
    error = 0;
    EXPECT_TRUE(ZEB::TransferBounded(client_, false, second.data(), kReport, kLongBound, &error))
        << "error " << error;
    EXPECT_EQ(second, report);
}

TEST_F(UnbufferedPipeTransfer, WriteThatNobodyTakesEndsAtTheBoundAndTheHandleStaysUsable) {
    std::vector<std::uint8_t> first = Pattern(kReport, 11);
    DWORD error = 0;
    EXPECT_FALSE(ZEB::TransferBounded(client_, true, first.data(), kReport, kShortBound, &error));
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_TIMEOUT));

    // The far end starts reading; only the next write may reach it.
    std::vector<std::uint8_t> atServer(kReport, 0);
    OVERLAPPED pending = {};
    pending.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The read is started and may stay pending, so atServer and pending must outlive it;
    // GetOverlappedResult below waits for its end.
    const BOOL readNow = ReadFile(server_, atServer.data(), kReport, nullptr, &pending);
    ASSERT_TRUE(readNow || GetLastError() == ERROR_IO_PENDING) << LastErrorText();
    // Seed 12 and not 11, so that bytes of the cancelled first write would show up at the far end
    // as a mismatch.
    std::vector<std::uint8_t> second = Pattern(kReport, 12);
    EXPECT_TRUE(ZEB::TransferBounded(client_, true, second.data(), kReport, kLongBound, &error))
        << "error " << error;
    DWORD got = 0;
    EXPECT_TRUE(GetOverlappedResult(server_, &pending, &got, TRUE)) << LastErrorText();
    CloseHandle(pending.hEvent);
    EXPECT_EQ(got, kReport);
    EXPECT_EQ(atServer, second);
}

TEST_F(PipeTransfer, ReportsThatArriveWhileWaitingAreTakenWhole) {
    const std::vector<std::uint8_t> out = Pattern(kReport, 9);
    // The report is already in the pipe's buffer when the read begins; no other thread sends.
    Send(out);
    std::vector<std::uint8_t> in(kReport, 0);
    DWORD error = 0;
    ASSERT_TRUE(ZEB::TransferBounded(client_, false, in.data(), kReport, kLongBound, &error))
        << "error " << error;
    EXPECT_EQ(in, out);

    // The other direction. The write can finish before the server reads, because this pipe has a
    // buffer; in the unbuffered one it would run into the bound.
    std::vector<std::uint8_t> back = Pattern(kReport, 17);
    ASSERT_TRUE(ZEB::TransferBounded(client_, true, back.data(), kReport, kLongBound, &error))
        << "error " << error;
    std::vector<std::uint8_t> atServer(kReport, 0);
    ASSERT_TRUE(ZEB::TransferBounded(server_, false, atServer.data(), kReport, kLongBound, &error))
        << "error " << error;
    EXPECT_EQ(atServer, back);
}

// What the far end did before the read, and the error the read must give.
struct PeerCase {
    const char* name;
    DWORD sentBytes;
    bool peerCloses;
    DWORD expectedError;
};

class PipePeer : public PipeTransfer, public testing::WithParamInterface<PeerCase> {};

TEST_P(PipePeer, ReadFailsWithThePlatformsError) {
    const PeerCase& c = GetParam();
    if (c.sentBytes != 0) {
        Send(Pattern(c.sentBytes, 5));
    }
    // The server's end closes before the read, so the client reads from a broken pipe and not from
    // a silent one.
    if (c.peerCloses) {
        Close(server_);
    }
    std::vector<std::uint8_t> in(kReport, 0);
    DWORD error = 0;
    EXPECT_FALSE(ZEB::TransferBounded(client_, false, in.data(), kReport, kLongBound, &error));
    EXPECT_EQ(error, c.expectedError);
}

// Ten bytes complete a byte-mode read early, with fewer bytes than a report, which gives
// kShortTransferCode; a closed far end gives ERROR_BROKEN_PIPE. Neither may come back as a timeout
// after 5000 ms.
INSTANTIATE_TEST_SUITE_P(
    Cases, PipePeer,
    testing::Values(PeerCase{"ShortReport", 10, false, ZEB::kShortTransferCode},
                    PeerCase{"PeerGone", 0, true, static_cast<DWORD>(ERROR_BROKEN_PIPE)}),
    CaseName());

}  // namespace
}  // namespace zeb_test
