// The scenario files of the simulated platform: what each setting does, and
// every kind of line that must be refused, with the file and line named.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/zeb_orna.h"
#include "simwin/bus.h"

namespace {

// A folder of its own with a scenario file, images and a folder.
class Folder {
public:
    // The constructor lays out everything the image and folder cases refer to. mkdtemp replaces
    // the X characters of the pattern in place, so the pattern has to be a writable array.
    Folder() {
        char pattern[] = "/tmp/zeb-scenario-XXXXXX";
        base_ = mkdtemp(pattern);
        // This image has the one size that the user region accepts, and its 0x11 fill is what the
        // first test finds in the device.
        const std::vector<std::uint8_t> user(zeb_device::kUserStoreSize, 0x11);
        Write(Path("user.bin"), std::string(user.begin(), user.end()));
        Write(Path("short.bin"), "short");
        ::mkdir(Path("folder").c_str(), 0755);
    }
    ~Folder() {
        // The quotes keep the path one word for the shell. A failed removal is only reported,
        // since a destructor has no result.
        const std::string command = "rm -rf '" + base_ + "'";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "cannot remove %s\n", base_.c_str());
        }
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    std::string Path(const std::string& name) const { return base_ + "/" + name; }

    // Loads `text` as the scenario file "scenario".
    std::string Load(const std::string& text, zeb_simwin::Bus* bus) const {
        // The same name is written anew each time, so a later text replaces the earlier one, and
        // expected messages can be built from Path("scenario").
        Write(Path("scenario"), text);
        return zeb_simwin::LoadScenario(Path("scenario").c_str(), bus);
    }

    // The fatal assertion needs a function that returns void, and it leaves only Write, not its
    // caller. The text goes out by its size, so zero bytes would be kept.
    static void Write(const std::string& path, const std::string& text) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }

private:
    std::string base_;
};

TEST(ScenarioTest, EverySettingReachesTheBus) {
    const Folder folder;
    zeb_simwin::Bus bus;
    // Numbers come in both notations: 4660 is 0x1234, which the vendor check below expects. The
    // product text holds spaces, and a comment may follow a value on its line.
    const std::string error = folder.Load(
        "# a comment\n"
        "\n"
        "devices 2   # two of them\n"
        "product ZEB ORNA X\n"
        "pid 0x0006\n"
        "vid 4660\n"
        "held\n"
        "fault reply-code 0x10 229\n"
        "image user " +
            folder.Path("user.bin") + "\n",
        &bus);
    ASSERT_EQ(error, "");
    // Fatal, because the lines below index interfaces 0 and 1.
    ASSERT_EQ(bus.interfaces.size(), 2u);
    EXPECT_EQ(bus.interfaces[0].product, L"ZEB ORNA X");
    EXPECT_EQ(bus.interfaces[0].productId, 6);
    EXPECT_EQ(bus.interfaces[0].vendorId, 0x1234);
    EXPECT_TRUE(bus.interfaces[1].heldElsewhere);
    EXPECT_EQ(bus.interfaces[0].device->Contents(zeb_device::Region::kUserStore),
              std::vector<std::uint8_t>(zeb_device::kUserStoreSize, 0x11));
    EXPECT_NE(bus.interfaces[0].path, bus.interfaces[1].path);
}

TEST(ScenarioTest, NumbersAtTheEdgesOfTheirRanges) {
    const Folder folder;
    // These values lie inside limits that the next test oversteps: 256 devices pass and 257 do
    // not, 63 bytes pass and 64 do not. 0xFFFFFFFF and 4294967295 are the same number, the largest
    // that 32 bits hold.
    for (const std::string line :
         {"devices 0", "devices 256", "pid 0xFFFF", "vid 0", "fault reply-code 4294967295 255",
          "fault short 1 63", "fault short 1 0", "fault silent 0xFFFFFFFF"}) {
        zeb_simwin::Bus bus;
        EXPECT_EQ(folder.Load(line + "\n", &bus), "") << line;
    }
}

// Each bad line is refused with "FILE:LINE: " and a reason.
TEST(ScenarioTest, RefusesEveryBadLineNamingItsLine) {
    const Folder folder;
    struct Case {
        std::string text;
        int line;
        // Only a part of the message, so a case can state just the stretch it is about.
        std::string reason;
    };
    // Some of these values would pass if they were read loosely. 4294967297 is 2^32 + 1 and would
    // become 1 when cut to 32 bits; 010 would be 8 in octal or 10 in decimal; 2x would be 2 if
    // reading stopped at the first character that is no digit. The 127 letters are one above the
    // limit for a product.
    const std::vector<Case> cases = {
        {"devices -1\n", 1, "devices must be a number from 0 to 256, not '-1'"},
        {"devices 257\n", 1, "devices must be a number from 0 to 256, not '257'"},
        {"devices 4294967297\n", 1, "devices must be a number from 0 to 256"},
        {"devices\n", 1, "too few words, the form is 'devices N'"},
        {"devices 2 3\n", 1, "unexpected '3' after 'devices N'"},
        {"devices 2x\n", 1, "not '2x'"},
        {"devices 010\n", 1, "not '010'"},
        {"devices +1\n", 1, "not '+1'"},
        {"# fine\ndevices 1\npid 0x10000\n", 3, "pid must be a number from 0 to 0xFFFF"},
        {"vid 65536\n", 1, "vid must be a number from 0 to 0xFFFF"},
        {"vid -1\n", 1, "vid must be a number from 0 to 0xFFFF"},
        {"product\n", 1, "product needs a text of 1 to 126 characters"},
        {"product " + std::string(127, 'Z') + "\n", 1, "product needs a text of 1 to 126"},
        {"held yes\n", 1, "unexpected 'yes' after 'held'"},
        {"fault silent -1\n", 1,
         "AT of 'fault silent AT' must be a number from 1 to 4294967295, not '-1'"},
        {"fault silent 0\n", 1,
         "AT of 'fault silent AT' must be a number from 1 to 4294967295, not '0'"},
        {"fault silent 4294967296\n", 1,
         "AT of 'fault silent AT' must be a number from 1 to 4294967295"},
        {"fault silent 5 6\n", 1, "unexpected '6' after 'fault silent AT'"},
        {"fault vanish\n", 1, "too few words, the form is 'fault KIND AT [VALUE]'"},
        {"fault reply-code 5\n", 1, "too few words, the form is 'fault reply-code AT CODE'"},
        {"fault reply-code 5 256\n", 1,
         "CODE of 'fault reply-code AT CODE' must be a number from 0 to 255, not '256'"},
        {"fault reply-code 5 -1\n", 1,
         "CODE of 'fault reply-code AT CODE' must be a number from 0 to 255, not '-1'"},
        {"fault short 5 64\n", 1,
         "BYTES of 'fault short AT BYTES' must be a number from 0 to 63, not '64'"},
        {"fault short 5 10 junk\n", 1, "unexpected 'junk' after 'fault short AT BYTES'"},
        {"fault slow 5\n", 1, "unknown fault 'slow'"},
        {"image usr " + folder.Path("user.bin") + "\n", 1,
         "the region must be user or debug, not 'usr'"},
        {"image user\n", 1, "too few words, the form is 'image user|debug PATH'"},
        {"image debug " + folder.Path("folder") + "\n", 1,
         "'" + folder.Path("folder") + "' is a folder"},
        {"image debug " + folder.Path("missing.bin") + "\n", 1,
         "cannot read '" + folder.Path("missing.bin") + "'"},
        {"image user " + folder.Path("short.bin") + "\n", 1, "must be exactly 65536 bytes"},
        {"device 2\n", 1, "unknown setting 'device'"},
        {"\n\n  bogus\n", 3, "unknown setting 'bogus'"},
    };
    for (const Case& c : cases) {
        // The last check expects the single interface of this default bus, so a refused text must
        // not have changed the count.
        zeb_simwin::Bus bus = zeb_simwin::DefaultBus();
        const std::string error = folder.Load(c.text, &bus);
        const std::string where = folder.Path("scenario") + ":" + std::to_string(c.line) + ": ";
        EXPECT_TRUE(error.starts_with(where)) << c.text << "got '" << error << "'";
        EXPECT_NE(error.find(c.reason), std::string::npos)
            << c.text << "got '" << error << "', expected '" << c.reason << "'";
        EXPECT_EQ(bus.interfaces.size(), 1u) << "a refused scenario leaves the bus alone";
    }
}

TEST(ScenarioTest, RefusesAFolderOrAnUnreadableFile) {
    const Folder folder;
    zeb_simwin::Bus bus;
    const std::string folderName = folder.Path("folder");
    EXPECT_EQ(zeb_simwin::LoadScenario(folderName.c_str(), &bus),
              "scenario '" + folderName + "' is a folder, not a file");
    const std::string missing = folder.Path("missing");
    EXPECT_EQ(zeb_simwin::LoadScenario(missing.c_str(), &bus),
              "cannot read scenario '" + missing + "': No such file or directory");
    if (geteuid() != 0) {  // root reads whatever the mode says
        const std::string secret = folder.Path("secret");
        // Written while the mode still allows it, and only then closed to its owner. The folder
        // can still be removed, because deleting an entry depends on the rights of the folder that
        // holds it.
        Folder::Write(secret, "devices 2\n");
        ::chmod(secret.c_str(), 0);
        EXPECT_EQ(zeb_simwin::LoadScenario(secret.c_str(), &bus),
                  "cannot read scenario '" + secret + "': Permission denied");
    }
}

}  // namespace
