/*
 * Tests the emulator from the command line to the reply without a real device behind it. The
 * option tests pass argument lists to ParseOptions and check the filled fields or the reason for
 * refusal, with a temporary folder supplying real paths where a file is examined. The answering
 * tests build a 64-byte request, let a ZebOrna model handle it through AnswerRequest, and read the
 * outcome from a front end that only records what it is told. One front, one model and one Stats
 * object are shared by the calls within such a test, so the order of requests decides which fault
 * fires and what is counted.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/zeb_orna.h"
#include "emulator/front.h"
#include "emulator/options.h"
#include "emulator/uhid_front.h"
#include "zeb_config.h"

namespace {

using zeb_device::Fault;
using zeb_emu::Mode;
using zeb_emu::ParseOptions;
using zeb_emu::ParseResult;

// A folder of its own with an image file, a file nobody may read and a
// folder, for the options that name files.
class Files {
public:
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
    // pointer to a literal. The unreadable file gets its text before chmod takes every permission
    // away, because an ordinary user could not open it for writing afterwards.
    Files() {
        char pattern[] = "/tmp/zeb-emu-options-XXXXXX";
        base_ = mkdtemp(pattern);
        Write(Image(), "image");
        Write(Unreadable(), "secret");
        chmod(Unreadable().c_str(), 0);
        mkdir(Folder().c_str(), 0755);
    }
    // rmdir removes only empty folders, so the contents go before the base folder. Removing the
    // unreadable file works despite its mode 0, since deletion needs write permission on the
    // folder that holds it, not on the file.
    ~Files() {
        std::remove(Image().c_str());
        std::remove(Unreadable().c_str());
        rmdir(Folder().c_str());
        rmdir(base_.c_str());
    }
    // The destructor deletes the folder on disk, so a copy would pull it away from the object
    // still using it.
    Files(const Files&) = delete;
    Files& operator=(const Files&) = delete;

    std::string Image() const { return base_ + "/image.bin"; }
    std::string Unreadable() const { return base_ + "/unreadable.bin"; }
    std::string Folder() const { return base_ + "/folder"; }
    // Names a path that the constructor never creates, for the case of a file that is not there.
    std::string Missing() const { return base_ + "/missing.bin"; }

private:
    // A separate void function because ASSERT_NE returns from the function it stands in, which a
    // constructor does not allow. On failure only Write ends; the constructor carries on, with the
    // test already marked as failed.
    static void Write(const std::string& path, const char* text) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs(text, file);
        std::fclose(file);
    }
    std::string base_;
};

TEST(EmulatorOptionsTest, DefaultsPresentOneZebOrnaOfTheBuild) {
    const ParseResult parsed = ParseOptions({"uhid"});
    // ASSERT stops here if parsing failed, so the checks below never report on half-filled
    // options; the parser's own error text goes into the failure message.
    ASSERT_EQ(parsed.kind, ParseResult::Kind::kRun) << parsed.error;
    EXPECT_EQ(parsed.options.mode, Mode::kUhid);
    EXPECT_EQ(parsed.options.identity.vendorId, kZebVendorId);
    EXPECT_EQ(parsed.options.identity.productId, 5);
    EXPECT_EQ(parsed.options.identity.product, "ZEB ORNA");
    EXPECT_EQ(parsed.options.devices, 1u);
    EXPECT_TRUE(parsed.options.faults.empty());
    EXPECT_FALSE(parsed.options.verbose);
    EXPECT_EQ(parsed.options.replyLatencyUs, 0u);
}

// Numbers are given in both notations: 0x10 must arrive as 16 and 0x9C as a reply code, next to
// plain 2000 and 7. The three fault options must land in one list in the order they were written.
TEST(EmulatorOptionsTest, EveryOptionReachesItsField) {
    const Files files;
    const ParseResult parsed = ParseOptions({"gadget",
                                             "--user-image",
                                             files.Image(),
                                             "--debug-image",
                                             files.Image(),
                                             "--reply-code",
                                             "2000:0x9C",
                                             "--silent-from",
                                             "7",
                                             "--vanish-at",
                                             "0x10",
                                             "--product-id",
                                             "6",
                                             "--product",
                                             "ZEB ORNA2",
                                             "--second-device",
                                             "--stats",
                                             "s.txt",
                                             "--reply-latency-us",
                                             "1500",
                                             "--verbose"});
    ASSERT_EQ(parsed.kind, ParseResult::Kind::kRun) << parsed.error;
    const zeb_emu::Options& options = parsed.options;
    EXPECT_EQ(options.mode, Mode::kGadget);
    EXPECT_EQ(options.userImage, files.Image());
    EXPECT_EQ(options.debugImage, files.Image());
    // The size has to be asserted before the elements are indexed, or a missing fault would read
    // past the end of the vector.
    ASSERT_EQ(options.faults.size(), 3u);
    EXPECT_EQ(options.faults[0].kind, Fault::Kind::kReplyCode);
    EXPECT_EQ(options.faults[0].at, 2000u);
    EXPECT_EQ(options.faults[0].value, 0x9Cu);
    EXPECT_EQ(options.faults[1].kind, Fault::Kind::kSilentFrom);
    EXPECT_EQ(options.faults[1].at, 7u);
    EXPECT_EQ(options.faults[2].kind, Fault::Kind::kVanish);
    EXPECT_EQ(options.faults[2].at, 16u);
    EXPECT_EQ(options.identity.productId, 6);
    EXPECT_EQ(options.identity.product, "ZEB ORNA2");
    EXPECT_EQ(options.devices, 2u);
    EXPECT_EQ(options.statsPath, "s.txt");
    EXPECT_EQ(options.replyLatencyUs, 1500u);
    EXPECT_TRUE(options.verbose);
}

// The test creates neither u nor d, and parsing still succeeds: the two output names are taken as
// given, while the image option names a file that exists.
TEST(EmulatorOptionsTest, ContentsModeTakesTwoFilesAndOnlyImages) {
    const Files files;
    const ParseResult parsed = ParseOptions({"contents", "u", "d", "--debug-image", files.Image()});
    ASSERT_EQ(parsed.kind, ParseResult::Kind::kRun) << parsed.error;
    EXPECT_EQ(parsed.options.mode, Mode::kContents);
    EXPECT_EQ(parsed.options.userOut, "u");
    EXPECT_EQ(parsed.options.debugOut, "d");
    EXPECT_EQ(parsed.options.debugImage, files.Image());
}

// Every refusal names the option, or the word it cannot place.
TEST(EmulatorOptionsTest, RefusesBadCommandLinesWithAReason) {
    const Files files;
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    };
    // Many rows sit just past a limit: 4294967296 is 2^32, one more than 32 bits hold, 256 does
    // not fit a reply code byte, 0x10000 exceeds 16 bits, and 127 characters is one over 126.
    // Others are texts that the C number functions would accept in some form, such as a leading
    // space, a plus sign, a minus sign that wraps around, or 010 read as octal 8.
    std::vector<Case> cases = {
        {{}, "no front end"},
        {{"usb"}, "unknown front end 'usb'"},
        {{"uhid", "--bogus"}, "unknown option '--bogus'"},
        {{"uhid", "stray"}, "unexpected argument 'stray'"},
        {{"uhid", "--second-device", "2"}, "unexpected argument '2'"},
        {{"uhid", "--vanish-at"}, "--vanish-at needs a value"},
        {{"uhid", "--vanish-at", "0"}, "--vanish-at needs a request number >= 1"},
        {{"uhid", "--vanish-at", "4294967296"}, "--vanish-at needs a request number >= 1"},
        {{"uhid", "--silent-from", "-3"}, "--silent-from needs a request number >= 1"},
        {{"uhid", "--silent-from", "-1"}, "--silent-from needs a request number >= 1"},
        {{"uhid", "--silent-from", " 5"}, "--silent-from needs a request number >= 1"},
        {{"uhid", "--silent-from", "5 "}, "--silent-from needs a request number >= 1"},
        {{"uhid", "--silent-from", "+5"}, "--silent-from needs a request number >= 1"},
        {{"uhid", "--silent-from", "010"}, "--silent-from needs a request number >= 1"},
        {{"uhid", "--silent-from", "0x"}, "--silent-from needs a request number >= 1"},
        {{"uhid", "--silent-from", "1e3"}, "--silent-from needs a request number >= 1"},
        {{"uhid", "--reply-code", "5"}, "--reply-code needs K:CODE"},
        {{"uhid", "--reply-code", "5:256"}, "--reply-code needs K:CODE"},
        {{"uhid", "--reply-code", "5:-1"}, "--reply-code needs K:CODE"},
        {{"uhid", "--reply-code", "5:1:2"}, "--reply-code needs K:CODE"},
        {{"uhid", "--reply-code", "0:1"}, "--reply-code needs K:CODE"},
        {{"uhid", "--product-id", "0x10000"}, "--product-id needs a number from 0 to 0xFFFF"},
        {{"uhid", "--product-id", "-1"}, "--product-id needs a number from 0 to 0xFFFF"},
        {{"uhid", "--product-id", "5x"}, "--product-id needs a number from 0 to 0xFFFF"},
        {{"uhid", "--product", ""}, "--product needs 1 to 126 characters"},
        {{"uhid", "--product", std::string(127, 'Z')}, "--product needs 1 to 126 characters"},
        {{"uhid", "--reply-latency-us", "2000000"}, "--reply-latency-us needs a number from 0 to"},
        {{"uhid", "--reply-latency-us", "-1"}, "--reply-latency-us needs a number from 0 to"},
        {{"uhid", "--user-image", files.Folder()},
         "--user-image: '" + files.Folder() + "' is a folder"},
        {{"uhid", "--debug-image", files.Missing()},
         "--debug-image: cannot read '" + files.Missing()},
        {{"uhid", "--user-image", ""}, "--user-image: no file named"},
        {{"uhid", "--stats", files.Folder()}, "--stats: '" + files.Folder() + "' is a folder"},
        {{"contents", "u"}, "contents needs USER_FILE and DEBUG_FILE"},
        {{"contents", files.Folder(), "d"}, "contents: '" + files.Folder() + "' is a folder"},
        {{"contents", "u", "d", "--vanish-at", "3"}, "--vanish-at does not apply to contents"},
    };
    // Root reads whatever the mode says.
    if (geteuid() != 0) {
        cases.push_back({{"uhid", "--user-image", files.Unreadable()},
                         "--user-image: cannot read '" + files.Unreadable()});
    }
    for (const Case& c : cases) {
        const ParseResult parsed = ParseOptions(c.args);
        EXPECT_EQ(parsed.kind, ParseResult::Kind::kError) << c.reason;
        // The reason needs to be only a part of the error, so rows may leave out the end of a
        // message, as the unreadable and missing file rows do after the path.
        EXPECT_NE(parsed.error.find(c.reason), std::string::npos)
            << "got '" << parsed.error << "', expected '" << c.reason << "'";
    }
}

// Help is accepted in place of the front end's name and also after an otherwise complete command
// line.
TEST(EmulatorOptionsTest, HelpWinsAnywhere) {
    EXPECT_EQ(ParseOptions({"--help"}).kind, ParseResult::Kind::kHelp);
    EXPECT_EQ(ParseOptions({"gadget", "--vanish-at", "3", "-h"}).kind, ParseResult::Kind::kHelp);
}

// Each report byte holds its own index, so a shift shows in the values: with byte 0 dropped,
// packet byte 0 must be 1 and byte 63 must be 64.
TEST(UhidPacketTest, DropsTheReportIdOfAFullOutputReport) {
    std::uint8_t report[65];
    for (int i = 0; i < 65; ++i) {
        report[i] = static_cast<std::uint8_t>(i);
    }
    std::uint8_t packet[64];
    zeb_emu::PacketFromOutput(report, sizeof report, packet);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(packet[i], i + 1) << "byte " << i;
    }
    // Without the report ID byte the bytes are the packet itself; a short
    // report is padded with zeros.
    zeb_emu::PacketFromOutput(report, 10, packet);
    // The packet still holds the bytes of the first call, so zeros from index 10 on show that the
    // padding is really written and not just left over.
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(packet[i], i < 10 ? i : 0) << "byte " << i;
    }
}

// A front end that records what the serve logic does with it.
class RecordingFront : public zeb_emu::Front {
public:
    struct Sent {
        std::size_t device;
        std::vector<std::uint8_t> bytes;
    };
    std::size_t DeviceCount() const override { return 2; }
    // Once a device is removed its descriptor becomes -1. The 3 is merely a non-negative number;
    // nothing in this class reads or writes through it.
    int Fd(std::size_t device) const override { return removed[device] ? -1 : 3; }
    Event Receive(std::size_t, std::uint8_t*) override { return Event::kOther; }
    // The reply is copied, as the caller's buffer need not outlive the call, and it is recorded
    // even when sendWorks makes the call report failure.
    bool Send(std::size_t device, const std::uint8_t* reply, std::uint32_t length) override {
        sent.push_back({device, std::vector<std::uint8_t>(reply, reply + length)});
        return sendWorks;
    }
    void Remove(std::size_t device) override { removed[device] = true; }

    std::vector<Sent> sent;
    bool removed[2] = {false, false};
    bool sendWorks = true;
};

// A read request as the model receives it: the command in byte 0, the length in bytes 2 to 5 and
// the address in bytes 6 to 9. Byte 1 and everything from byte 10 on stay zero.
struct Read {
    std::uint8_t bytes[64] = {};
    Read(std::uint32_t length, std::uint32_t address) {
        bytes[0] = zeb_device::kReadMemory;
        // Both numbers go out lowest byte first. Address 0x08120030 becomes 30 00 12 08 in bytes 6
        // to 9, and length 48 becomes 30 00 00 00 in bytes 2 to 5.
        for (int i = 0; i < 4; ++i) {
            bytes[2 + i] = static_cast<std::uint8_t>(length >> (8 * i));
            bytes[6 + i] = static_cast<std::uint8_t>(address >> (8 * i));
        }
    }
};

// GoogleTest builds a new fixture object for each test, so recorded replies, added faults and
// counts start afresh every time.
class AnswerRequestTest : public ::testing::Test {
protected:
    // Both device numbers are answered by the same model and counted in the same stats. The result
    // is false when the request ended with the device being removed.
    bool Answer(std::size_t device, const Read& read) {
        return zeb_emu::AnswerRequest(front, device, model, read.bytes, stats, {});
    }

    RecordingFront front;
    zeb_device::ZebOrna model;
    zeb_emu::Stats stats;
};

TEST_F(AnswerRequestTest, SendsTheWholeReplyOfTheModelToTheAskingDevice) {
    EXPECT_TRUE(Answer(1, Read(48, 0x08120030)));
    ASSERT_EQ(front.sent.size(), 1u);
    EXPECT_EQ(front.sent[0].device, 1u);
    ASSERT_EQ(front.sent[0].bytes.size(), 64u);
    EXPECT_EQ(front.sent[0].bytes[0], 0x81);
    for (std::uint32_t i = 0; i < 48; ++i) {
        // The data starts at byte 16 of the reply, so 48 bytes fill the 64-byte packet exactly.
        // Each is compared with the model's default content at its own address.
        EXPECT_EQ(front.sent[0].bytes[16 + i], zeb_device::DefaultByte(0x08120030 + i)) << i;
    }
    EXPECT_FALSE(front.removed[1]);
    EXPECT_EQ(stats.requests, 1u);
}

// Request 1 is answered normally with 0x81, request 2 carries the code 0x9C, and requests 3 and 4
// get no reply. Silence still returns true and still counts, hence two packets sent but four
// requests.
TEST_F(AnswerRequestTest, FaultsBecomeACodeSilenceOrRemoval) {
    model.AddFault({Fault::Kind::kReplyCode, 2, 0x9C});
    model.AddFault({Fault::Kind::kSilentFrom, 3});
    EXPECT_TRUE(Answer(0, Read(48, 0x08110000)));
    EXPECT_TRUE(Answer(0, Read(48, 0x08110030)));
    EXPECT_TRUE(Answer(0, Read(48, 0x08110060)));
    EXPECT_TRUE(Answer(0, Read(48, 0x08110090)));
    ASSERT_EQ(front.sent.size(), 2u);
    EXPECT_EQ(front.sent[0].bytes[0], 0x81);
    EXPECT_EQ(front.sent[1].bytes[0], 0x9C);
    EXPECT_EQ(stats.requests, 4u);

    // A fresh model counts its requests from 1, so the fault fires on its first one although stats
    // already holds four. Only device 1 may disappear, and no further packet may be sent.
    zeb_device::ZebOrna vanishing;
    vanishing.AddFault({Fault::Kind::kVanish, 1});
    EXPECT_FALSE(
        zeb_emu::AnswerRequest(front, 1, vanishing, Read(48, 0x08110000).bytes, stats, {}));
    EXPECT_TRUE(front.removed[1]);
    EXPECT_FALSE(front.removed[0]);
    EXPECT_EQ(front.sent.size(), 2u);
}

TEST_F(AnswerRequestTest, ADeviceWhoseReplyCannotBeSentIsRemoved) {
    front.sendWorks = false;
    EXPECT_FALSE(Answer(0, Read(48, 0x08110000)));
    EXPECT_TRUE(front.removed[0]);
}

// Three requests leave two gaps between them, including the one that crosses from device 0 to
// device 1. The first time must stay put while the last moves on; it is compared with >= because
// the clock may not advance between quick calls.
TEST_F(AnswerRequestTest, StatsSpanTheFirstToTheLastRequest) {
    Answer(0, Read(48, 0x08110000));
    const auto first = stats.first;
    Answer(0, Read(48, 0x08110030));
    Answer(1, Read(48, 0x08110060));
    EXPECT_EQ(stats.requests, 3u);
    EXPECT_EQ(stats.first, first);
    EXPECT_GE(stats.last, first);
    EXPECT_EQ(stats.gapsUs.size(), 2u);
}

// No gaps give 0, and an even count gives the lower of the two middle values, so 9 and 3 yield 3,
// not 6. In the three-gap row the order is 4, 5, 100000, and the single huge gap does not move the
// result from 5.
TEST(MedianGapTest, TakesTheMiddleGapWhateverTheOrder) {
    struct Case {
        std::vector<std::uint32_t> gaps;
        std::uint32_t median;
    };
    const Case cases[] = {
        {{}, 0}, {{7}, 7}, {{9, 3}, 3}, {{5, 100000, 4}, 5}, {{8, 1, 9, 2, 7, 3, 6}, 6},
    };
    for (const Case& c : cases) {
        zeb_emu::Stats stats;
        stats.gapsUs = c.gaps;
        EXPECT_EQ(zeb_emu::MedianGapUs(stats), c.median) << c.gaps.size() << " gaps";
    }
}

}  // namespace
