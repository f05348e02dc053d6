/*
 * Exercises the simulated device through its request interface: which reads it answers, how
 * planned faults change its replies, and which image files it accepts. Requests are built as
 * packets and given to Handle, which fills a 64-byte reply buffer and returns an Answer with the
 * kind and length. Fault positions count the requests one device has received, so the tests that
 * depend on a clean count make their own ZebOrna.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "device/zeb_orna.h"
#include "tests/support/request.h"

namespace {

using zeb_device::Answer;
using zeb_device::Fault;
using zeb_device::ZebOrna;

using zeb_test::Packet;

// Takes the command first, while ReadRequest takes it last; the swap lets the case tables lead
// with the command.
Packet Request(std::uint8_t command, std::uint32_t length, std::uint32_t address) {
    return zeb_test::ReadRequest(length, address, command);
}

TEST(DeviceModelTest, AnswersReadsInsideEitherRegionAndRefusesTheRest) {
    struct Case {
        const char* name;
        Packet request;
        std::uint8_t code;
    };
    // The User Store ends at 0x0811FFFF. A 48-byte read at 0x0811FFF0 would run to 0x0812001F, and
    // is refused although the Debug Store follows directly. For the wrapping row, 0xFFFFFFF0 + 48
    // is 0x20 in 32 bits, so an end computed that way looks small.
    const std::vector<Case> cases = {
        {"first User Store bytes", Request(0x01, 48, 0x08110000), 0x81},
        {"last Debug Store bytes", Request(0x01, 32, 0x0813FFE0), 0x81},
        {"across the User Store's end", Request(0x01, 48, 0x0811FFF0), zeb_device::kReplyBadRange},
        {"below the User Store", Request(0x01, 1, 0x0810FFFF), zeb_device::kReplyBadRange},
        {"address wraps around", Request(0x01, 48, 0xFFFFFFF0), zeb_device::kReplyBadRange},
        {"length 0", Request(0x01, 0, 0x08110000), zeb_device::kReplyBadRange},
        {"length 49", Request(0x01, 49, 0x08110000), zeb_device::kReplyBadRange},
        {"unknown command", Request(0x02, 48, 0x08110000), zeb_device::kReplyUnknownCommand},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZebOrna device;
        std::uint8_t reply[64];
        EXPECT_EQ(device.Handle(c.request.data(), reply).kind, Answer::Kind::kReply);
        EXPECT_EQ(reply[0], c.code);
    }
    ZebOrna device;
    std::uint8_t reply[64];
    // The data starts at offset 16 of the reply, which leaves 64 - 16 = 48 bytes as the longest
    // read; 49 is refused above.
    device.Handle(Request(0x01, 32, 0x0813FFE0).data(), reply);
    for (std::uint32_t i = 0; i < 32; ++i) {
        EXPECT_EQ(reply[16 + i], zeb_device::DefaultByte(0x0813FFE0 + i));
    }
}

TEST(DeviceModelTest, FaultsStrikeAtTheirRequest) {
    ZebOrna device;
    device.AddFault({Fault::Kind::kReplyCode, 2, 0x33});
    device.AddFault({Fault::Kind::kShortTransfer, 3, 20});
    device.AddFault({Fault::Kind::kSilentOnce, 4});
    device.AddFault({Fault::Kind::kSilentFrom, 6});
    const Packet read = Request(0x01, 48, 0x08110000);
    std::uint8_t reply[64];
    struct Expected {
        Answer::Kind kind;
        std::uint32_t length;
        std::uint8_t code;
    };
    // Request numbers start at 1. The single silence at 4 is over by request 5, while the one from
    // 6 also covers 7.
    const std::vector<Expected> expected = {
        {Answer::Kind::kReply, 64, 0x81}, {Answer::Kind::kReply, 64, 0x33},
        {Answer::Kind::kReply, 20, 0x81}, {Answer::Kind::kSilent, 64, 0},
        {Answer::Kind::kReply, 64, 0x81}, {Answer::Kind::kSilent, 64, 0},
        {Answer::Kind::kSilent, 64, 0},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i + 1));
        const Answer answer = device.Handle(read.data(), reply);
        EXPECT_EQ(answer.kind, expected[i].kind);
        if (answer.kind == Answer::Kind::kReply) {
            EXPECT_EQ(answer.length, expected[i].length);
            EXPECT_EQ(reply[0], expected[i].code);
        }
    }
    // Silent requests count too: 7 sent, 7 counted.
    EXPECT_EQ(device.RequestCount(), expected.size());
}

TEST(DeviceModelTest, ImagesMustHaveTheRegionsSize) {
    const std::string path = ::testing::TempDir() + "zeb-image.bin";
    std::vector<std::uint8_t> image(0x10000);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i * 7);
    }
    auto write = [&](std::size_t size) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(image.data(), 1, size, file);
        std::fclose(file);
    };
    ZebOrna device;
    // 65535 bytes fit neither region. LoadImage returns an empty string on success, so any text
    // means refusal.
    write(image.size() - 1);
    EXPECT_NE(device.LoadImage(zeb_device::Region::kUserStore, path), "");
    EXPECT_NE(device.LoadImage(zeb_device::Region::kDebugStore, path), "");
    EXPECT_NE(device.LoadImage(zeb_device::Region::kUserStore, path + ".missing"), "");
    write(image.size());
    EXPECT_EQ(device.LoadImage(zeb_device::Region::kUserStore, path), "");
    EXPECT_EQ(device.Contents(zeb_device::Region::kUserStore), image);
    std::remove(path.c_str());
}

}  // namespace
