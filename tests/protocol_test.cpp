/*
 * Checks how a memory range is read in request and reply transactions of at most 48 bytes, and how
 * the progress shown follows from it. ReadMemoryRange and ReadMemory run on a scripted loader that
 * logs requests and counts reads; data is compared with a model of the device's memory. Progress
 * goes to a static log that also notes how many requests had been sent. The log must be emptied
 * and pointed at the loader in use before a range is read, because recording an entry dereferences
 * that pointer.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "device/zeb_orna.h"
#include "protocol/read_memory.h"
#include "tests/support/scripted_loader.h"

namespace {

using zeb_test::Packet;
using zeb_test::ScriptedLoader;

struct Shown {
    std::uint32_t index;
    std::int32_t percent;
    std::size_t afterTransactions;
};

// ShowProgress stand-in: what was shown, and after how many transactions.
struct ProgressLog {
    // The callback is a static function without an object, so its state lives in function-local
    // statics shared by all tests.
    static std::vector<Shown>& Entries() {
        static std::vector<Shown> entries;
        return entries;
    }
    // Returns a reference to the pointer, so a test sets the loader by assigning to the call.
    static const ScriptedLoader*& Loader() {
        static const ScriptedLoader* loader = nullptr;
        return loader;
    }
    static void Record(std::uint32_t index, std::int32_t percent) {
        Entries().push_back({index, percent, Loader()->requests.size()});
    }
    static std::vector<std::int32_t> Percents() {
        std::vector<std::int32_t> percents;
        for (const Shown& shown : Entries()) {
            percents.push_back(shown.percent);
        }
        return percents;
    }
};

class ProtocolTest : public ::testing::Test {
protected:
    // Leftovers of the previous test would otherwise count as this one's progress, and the pointer
    // could still lead to a loader that is gone.
    void SetUp() override {
        ProgressLog::Entries().clear();
        ProgressLog::Loader() = &loader;
    }
    LoaderStatus Range(std::uint32_t start, std::uint8_t* destination, std::uint32_t length) {
        // The length is passed twice, as the bytes to read and as the total that progress is
        // measured against.
        return ZEB::ReadMemoryRange(loader, 0, start, destination, length, length,
                                    ProgressLog::Record);
    }
    ScriptedLoader loader;
};

std::vector<std::uint8_t> ModelBytes(std::uint32_t address, std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) {
        bytes[i] = zeb_device::DefaultByte(address + static_cast<std::uint32_t>(i));
    }
    return bytes;
}

// Bytes behind the given head are zero, so comparing whole packets also checks that the rest of a
// request is empty.
Packet RequestBytes(std::initializer_list<std::uint8_t> head) {
    Packet packet = {};
    std::copy(head.begin(), head.end(), packet.begin());
    return packet;
}

// Byte 2 holds the length and bytes 6 to 9 the address, low byte first: 0x08110000 becomes 00 00
// 11 08. 65536 bytes make 1365 chunks of 48 and one of 16, so the last request asks for 0x10 bytes
// at 0x0811FFF0.
TEST_F(ProtocolTest, UserStoreRequestsAreLaidOutByteByByte) {
    std::vector<std::uint8_t> buffer(0x10000);
    ASSERT_EQ(Range(0x08110000, buffer.data(), 0x10000), g_successStatus);
    ASSERT_EQ(loader.requests.size(), 1366u);
    EXPECT_EQ(loader.requests.front(),
              RequestBytes({0x01, 0x00, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x11, 0x08}));
    EXPECT_EQ(loader.requests.back(),
              RequestBytes({0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0xF0, 0xFF, 0x11, 0x08}));
    EXPECT_EQ(buffer, ModelBytes(0x08110000, 0x10000));
    for (const std::uint32_t index : loader.indices) {
        ASSERT_EQ(index, 0u);
    }
    ASSERT_FALSE(ProgressLog::Entries().empty());
    // Zero percent is not shown. After 13 chunks 624 of 65536 bytes are done, still under one
    // percent; the 14th makes 672 and shows 1.
    EXPECT_EQ(ProgressLog::Entries().front().afterTransactions, 14u);
}

std::vector<std::int32_t> OneToHundred() {
    std::vector<std::int32_t> all(100);
    std::iota(all.begin(), all.end(), 1);
    return all;
}

struct RangeCase {
    std::uint32_t start;
    std::uint32_t length;
    std::size_t transactions;
    std::vector<std::int32_t> shown;
    std::uint32_t lastAddress;
    std::uint8_t lastLength;
};

// Percentages are rounded down and shown only when they change. Of 49 bytes the first chunk is
// 97.9 percent, shown as 97; the 1366 chunks of 65536 bytes give just the hundred values from 1 to
// 100. Length 0 succeeds without a request or any progress.
TEST_F(ProtocolTest, ChunksAndProgressFollowTheLength) {
    const std::vector<RangeCase> cases = {
        {0x08110000, 0, 0, {}, 0, 0},
        {0x08110000, 1, 1, {100}, 0x08110000, 1},
        {0x08110000, 48, 1, {100}, 0x08110000, 48},
        {0x08110000, 49, 2, {97, 100}, 0x08110030, 1},
        {0x08110000, 96, 2, {50, 100}, 0x08110030, 48},
        {0x08110000, 100, 3, {48, 96, 100}, 0x08110060, 4},
        {0x08110000, 65536, 1366, OneToHundred(), 0x0811FFF0, 16},
        {0x08120000, 131072, 2731, OneToHundred(), 0x0813FFE0, 32},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE("length " + std::to_string(c.length));
        // Called again by hand to empty the log for each case. The loader is shared between cases,
        // so its requests are cleared too.
        SetUp();
        loader.requests.clear();
        // The extra byte is a guard behind the range, and it must still be 0xCC afterwards.
        std::vector<std::uint8_t> buffer(c.length + 1, 0xCC);
        ASSERT_EQ(Range(c.start, buffer.data(), c.length), g_successStatus);
        EXPECT_EQ(loader.requests.size(), c.transactions);
        EXPECT_EQ(ProgressLog::Percents(), c.shown);
        EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.end() - 1),
                  ModelBytes(c.start, c.length));
        EXPECT_EQ(buffer.back(), 0xCC) << "wrote past the range";
        // Length 0 sends nothing, and back() on an empty list would be undefined.
        if (c.transactions > 0) {
            const Packet& last = loader.requests.back();
            EXPECT_EQ(last[2], c.lastLength);
            EXPECT_EQ(zeb_device::LittleEndian32(last.data() + 6), c.lastAddress);
        }
    }
}

TEST_F(ProtocolTest, TheFirstFailureStopsTheRangeAndArrivesUnchanged) {
    const LoaderStatus writeFailure = {1167, 0, 0, L"Write transport failure"};
    const LoaderStatus readFailure = {31, 0, 0, L"Read transport failure"};
    enum class Where { kWrite, kRead, kReply };
    struct Case {
        Where where;
        std::uint32_t k;
    };
    // 4800 bytes: every chunk of 48 is one percent.
    constexpr std::uint32_t kLength = 4800;
    for (const Case c : {Case{Where::kWrite, 1}, Case{Where::kRead, 1}, Case{Where::kReply, 1},
                         Case{Where::kWrite, 3}, Case{Where::kRead, 3}, Case{Where::kReply, 3},
                         Case{Where::kReply, 100}}) {
        SCOPED_TRACE("failure at transaction " + std::to_string(c.k) + ", kind " +
                     std::to_string(static_cast<int>(c.where)));
        ScriptedLoader fresh;
        ProgressLog::Entries().clear();
        // The log must follow the loader of this case, or it would count the requests of the
        // fixture's idle one.
        ProgressLog::Loader() = &fresh;
        LoaderStatus expected = {};
        switch (c.where) {
            case Where::kWrite:
                fresh.FailWrite(c.k, writeFailure);
                expected = writeFailure;
                break;
            case Where::kRead:
                fresh.FailRead(c.k, readFailure);
                expected = readFailure;
                break;
            case Where::kReply:
                // The device answers transaction k with code 0x42, which the caller gets as the
                // status code.
                fresh.device.AddFault({zeb_device::Fault::Kind::kReplyCode, c.k, 0x42});
                expected = {0x42, 0, 0, L"Send failure"};
                break;
        }
        std::vector<std::uint8_t> buffer(kLength, 0xCC);
        const LoaderStatus status = ZEB::ReadMemoryRange(fresh, 0, 0x08110000, buffer.data(),
                                                         kLength, kLength, ProgressLog::Record);
        EXPECT_EQ(status.code, expected.code);
        EXPECT_EQ(status.aux1, 0u);
        EXPECT_EQ(status.aux2, 0u);
        EXPECT_STREQ(status.text, expected.text);
        EXPECT_EQ(fresh.requests.size(), c.k);
        // A failed write ends the transaction before its reply is read, so there is one read fewer
        // than requests.
        EXPECT_EQ(fresh.reads, c.where == Where::kWrite ? c.k - 1 : c.k);
        // Transactions count from 1, so k - 1 chunks arrived: k = 3 leaves 96 good bytes and
        // progress 1, 2. All bytes behind them must still be 0xCC, including those of the failed
        // chunk.
        const std::size_t good = std::size_t{c.k - 1} * 48;
        EXPECT_EQ(
            std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<long>(good)),
            ModelBytes(0x08110000, good));
        EXPECT_EQ(std::count(buffer.begin() + static_cast<long>(good), buffer.end(), 0xCC),
                  static_cast<long>(kLength - good));
        std::vector<std::int32_t> shown(c.k - 1);
        std::iota(shown.begin(), shown.end(), 1);
        EXPECT_EQ(ProgressLog::Percents(), shown);
    }
}

TEST_F(ProtocolTest, ReplyCodeDecidesTheTransaction) {
    struct Case {
        std::uint8_t replyCode;
        std::int32_t expectedCode;
    };
    // Only 0x81 means success; other codes become the status code. Code 0 has to be replaced by
    // kZeroReplyCode, because a status code of 0 would read as success.
    for (const Case c : {Case{0x81, 0}, Case{0x01, 1}, Case{0x00, ZEB::kZeroReplyCode},
                         Case{0xFF, 255}, Case{0x80, 128}}) {
        SCOPED_TRACE("reply code " + std::to_string(c.replyCode));
        ScriptedLoader fresh;
        Packet reply;
        for (std::size_t i = 0; i < reply.size(); ++i) {
            reply[i] = static_cast<std::uint8_t>(0xA0 + i);
        }
        reply[0] = c.replyCode;
        fresh.cannedReplies.push_back(reply);
        // Four bytes more than are read: they stay 0xCC on success, and all twenty do on failure.
        std::vector<std::uint8_t> destination(20, 0xCC);
        const LoaderStatus status = ZEB::ReadMemory(fresh, 0, 0x08110000, 16, destination.data());
        EXPECT_EQ(status.code, c.expectedCode);
        std::vector<std::uint8_t> expected(20, 0xCC);
        if (c.expectedCode == 0) {
            EXPECT_EQ(status, g_successStatus);
            // Bytes 1 to 15 and those behind the data are not looked at.
            for (std::size_t i = 0; i < 16; ++i) {
                // The data starts at byte 16 of the reply, so the first byte delivered is 0xA0 +
                // 16 = 0xB0.
                expected[i] = static_cast<std::uint8_t>(0xA0 + 16 + i);
            }
        } else {
            EXPECT_STREQ(status.text, L"Send failure");
            EXPECT_EQ(status.aux1 | status.aux2, 0u);
        }
        EXPECT_EQ(destination, expected);
        EXPECT_EQ(fresh.requests.at(0),
                  RequestBytes({0x01, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x11, 0x08}));
    }
}

TEST_F(ProtocolTest, NullDestinationTestsTheReplyAndDropsTheData) {
    EXPECT_EQ(ZEB::ReadMemory(loader, 0, 0x08110000, 48, nullptr), g_successStatus);
    // The reply is still fetched, so it cannot be taken for the answer to a later request.
    EXPECT_EQ(loader.reads, 1u);
}

TEST_F(ProtocolTest, LengthsOutsideOneChunkAreRefusedBeforeSending) {
    // The values lie just below and just above the allowed 1 to 48, and at the 32-bit maximum.
    for (const std::uint32_t length : {0u, 49u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(length);
        std::uint8_t destination[64] = {};
        const LoaderStatus status = ZEB::ReadMemory(loader, 0, 0x08110000, length, destination);
        EXPECT_NE(status.code, 0);
        EXPECT_NE(status.text, nullptr);
        EXPECT_TRUE(loader.requests.empty());
    }
}

TEST_F(ProtocolTest, ProgressCannotOverflowOnLongRanges) {
    // Past 42,949,672 bytes a 32-bit done * 100 would wrap around.
    constexpr std::uint32_t kLength = 45'000'000;
    std::vector<std::uint8_t> buffer(kLength);
    loader.answerEverything = true;
    ASSERT_EQ(Range(0, buffer.data(), kLength), g_successStatus);
    EXPECT_EQ(ProgressLog::Percents(), OneToHundred());
}

TEST_F(ProtocolTest, ZeroProgressTotalShowsNothing) {
    std::vector<std::uint8_t> buffer(100);
    // Called directly because Range would pass the length as the total. A total of 0 must not be
    // divided by; the data still arrives in full, in chunks of 48, 48 and 4.
    ASSERT_EQ(
        ZEB::ReadMemoryRange(loader, 0, 0x08110000, buffer.data(), 100, 0, ProgressLog::Record),
        g_successStatus);
    EXPECT_EQ(loader.requests.size(), 3u);
    EXPECT_TRUE(ProgressLog::Entries().empty());
    EXPECT_EQ(buffer, ModelBytes(0x08110000, 100));
}

// Other tests compare whole statuses with this value, so the text must be null as well as the
// numbers zero.
TEST(StatusTest, SuccessValueIsAllZero) {
    EXPECT_EQ(g_successStatus.code, 0);
    EXPECT_EQ(g_successStatus.aux1, 0u);
    EXPECT_EQ(g_successStatus.aux2, 0u);
    EXPECT_EQ(g_successStatus.text, nullptr);
    EXPECT_FALSE(Failed(g_successStatus));
}

}  // namespace
