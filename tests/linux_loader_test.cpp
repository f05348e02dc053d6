// ZEB::LinuxLoader on fixture trees: a node's identity from sysfs, discovery
// over passes in which nodes come and go, refused nodes, and the transfer of
// single reports over a socket pair standing in for the node.
#include "transport/linux_loader.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/sysfs_fixture.h"

namespace {

using testing_support::HidKind;
using testing_support::HidNode;
using testing_support::SysfsFixture;
using Packet = std::array<std::uint8_t, ZEB::kPacketSize>;

// Open's count is preset to this value, so a test that then finds 0 knows that Open wrote it, even
// when Open failed.
constexpr std::uint32_t kUntouchedCount = 77;

HidNode Node(const std::string& name) {
    HidNode node;
    node.name = name;
    return node;
}

// The directory iterator holds a descriptor of its own while it counts, so only the difference
// between two calls means something.
int OpenFds() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// A loader on the fixture whose pass hook runs the test's changes: before
// pass p + 1, changes[p] (when there is one).
struct Discovery {
    // The hook is a lambda without captures and reaches the test's state through the context
    // pointer. That pointer is this object's address, so a Discovery must stay where it was built
    // for as long as its loader runs passes.
    explicit Discovery(const SysfsFixture& fixture) : loader(std::make_unique<ZEB::LinuxLoader>()) {
        loader->sysRoot = fixture.SysRoot();
        loader->devRoot = fixture.DevRoot();
        loader->passHook = [](void* context, std::uint32_t pass) {
            auto* self = static_cast<Discovery*>(context);
            // Keeps the latest pass number reported, which after Open is the number of passes it
            // took.
            self->passes = pass;
            if (const auto change = self->changes.find(pass); change != self->changes.end()) {
                change->second();
            }
        };
        loader->passHookContext = this;
    }

    bool Open() {
        count = kUntouchedCount;
        return loader->Open(&count);
    }

    // Returns a copy as a string, so a path taken during a pass stays valid after the record is
    // rewritten.
    std::string PathAt(std::uint32_t index) const { return loader->devices[index].nodePath; }

    std::unique_ptr<ZEB::LinuxLoader> loader;
    std::map<std::uint32_t, std::function<void()>> changes;
    std::uint32_t passes = 0;
    std::uint32_t count = 0;
};

// ---- Identity ----------------------------------------------------------

struct IdentityCase {
    const char* what;
    HidNode node;
    bool broken;  // the uevent cannot be read
    bool matches;
};

// Each case states only how it differs from the default hidraw0 node. The change runs last, so it
// may replace the name as well.
HidNode With(const std::function<void(HidNode&)>& change) {
    HidNode node = Node("hidraw0");
    change(node);
    return node;
}

// On USB the product string decides, compared exactly and with case: a matching HID_NAME does not
// rescue a wrong or absent one, and a different HID_NAME does not spoil a right one. On uhid the
// HID name decides and must match to its end, so "ZEB ORNAX" fails. Bluetooth is turned down even
// with the same IDs and name, and an unreadable uevent counts as no match.
TEST(LinuxLoaderIdentity, ReadsTheUsbProductStringAndFallsBackToTheHidNameOnlyWithoutUsb) {
    const IdentityCase cases[] = {
        {"USB, no manufacturer string", Node("hidraw0"), false, true},
        {"USB with a manufacturer string", With([](HidNode& n) { n.hidName = "ZEB Ltd ZEB ORNA"; }),
         false, true},
        {"USB whose product differs while HID_NAME matches",
         With([](HidNode& n) { n.usbProduct = "ZEB ORNA 2"; }), false, false},
        {"USB product in another case", With([](HidNode& n) { n.usbProduct = "zeb orna"; }), false,
         false},
        {"USB without a product string", With([](HidNode& n) { n.usbProduct.reset(); }), false,
         false},
        {"uhid named ZEB ORNA", With([](HidNode& n) { n.kind = HidKind::kUhid; }), false, true},
        {"uhid with a longer name", With([](HidNode& n) {
             n.kind = HidKind::kUhid;
             n.hidName = "ZEB ORNAX";
         }),
         false, false},
        {"Bluetooth with the same IDs and name",
         With([](HidNode& n) { n.kind = HidKind::kBluetooth; }), false, false},
        {"another vendor", With([](HidNode& n) { n.vendor = 0x845E; }), false, false},
        {"product ID 6", With([](HidNode& n) { n.product = 6; }), false, false},
        {"unreadable uevent", Node("hidraw0"), true, false},
    };
    for (const IdentityCase& c : cases) {
        // Every case uses the name hidraw0, so each one needs a tree of its own.
        SysfsFixture fixture;
        fixture.Add(c.node);
        if (c.broken) {
            fixture.BreakUevent("hidraw0");
        }
        EXPECT_EQ(ZEB::IsZebOrnaNode(fixture.SysRoot(), "hidraw0"), c.matches) << c.what;
    }
}

// ---- Discovery ---------------------------------------------------------

TEST(LinuxLoaderDiscovery, RecordsMatchingNodesInThreeQuietPasses) {
    SysfsFixture fixture;
    fixture.Add(Node("hidraw0"));
    fixture.Add(With([](HidNode& n) {
        n.name = "hidraw1";
        n.kind = HidKind::kBluetooth;
    }));
    fixture.Add(With([](HidNode& n) {
        n.name = "hidraw2";
        n.product = 6;
    }));
    fixture.Add(With([](HidNode& n) {
        n.name = "hidraw3";
        n.kind = HidKind::kUhid;
    }));
    // Of the four nodes, hidraw0 and hidraw3 qualify; hidraw1 fails by its bus and hidraw2 by its
    // product ID.
    Discovery discovery(fixture);
    ASSERT_TRUE(discovery.Open());
    // With no node coming or going, this is the shortest run: one pass that finds the nodes and
    // two more that find nothing new.
    EXPECT_EQ(discovery.passes, 3u);
    ASSERT_EQ(discovery.count, 2u);
    std::vector<std::string> found = {discovery.PathAt(0), discovery.PathAt(1)};
    // The order of directory entries is not fixed, so either node may sit at index 0. Sorting
    // makes the comparison independent of it.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found,
              (std::vector<std::string>{fixture.NodePath("hidraw0"), fixture.NodePath("hidraw3")}));
    for (std::uint32_t i = 0; i < 2; ++i) {
        const ZEB::HidrawRecord& record = discovery.loader->devices[i];
        EXPECT_EQ(record.seen, 1);
        ASSERT_GE(record.fd, 0);
        // Close-on-exec keeps the descriptor from being inherited by a program this process
        // starts.
        EXPECT_NE(fcntl(record.fd, F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_EQ(fcntl(record.fd, F_GETFL) & O_ACCMODE, O_RDWR);
        // Ours alone: another open file of the node cannot take the lock.
        const int other = open(record.nodePath, O_RDWR);
        ASSERT_GE(other, 0);
        // A flock lock belongs to the open file description, so a second open conflicts even
        // inside one process. LOCK_NB makes the attempt fail at once instead of blocking the test.
        EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
        close(other);
    }
    // The first slot behind the records must still carry -1, the mark of a record without a
    // descriptor.
    EXPECT_EQ(discovery.loader->devices[2].fd, -1);
    EXPECT_EQ(discovery.loader->Refused().why, ZEB::Refusal::kNone);
    discovery.loader->Close(0);
    discovery.loader->Close(1);
}

// One scripted run: the keys of both maps are pass numbers as the hook reports them, and the last
// two fields are the expected outcome.
struct ChangeCase {
    const char* what;
    std::vector<std::string> atStart;
    std::map<std::uint32_t, std::vector<std::string>> added;    // after pass p
    std::map<std::uint32_t, std::vector<std::string>> removed;  // after pass p
    std::uint32_t passes;
    std::vector<std::string> recorded;  // in index order
};

// The expected counts follow two rules. A new node calls for two more passes without news: found
// in pass 2, the run ends at 4. A recorded node that has gone costs a restart with three fresh
// passes: missed in pass 2, the run ends at 5. In the last case the new name turns up in pass 3,
// the first fresh one, so passes 4 and 5 complete the run.
TEST(LinuxLoaderDiscovery, StartsAfreshWhenARecordedNodeGoesAndWaitsForNewOnes) {
    const ChangeCase cases[] = {
        {"nothing attached", {}, {}, {}, 3, {}},
        {"a node that appears in pass 2", {}, {{1, {"hidraw0"}}}, {}, 4, {"hidraw0"}},
        {"a node gone in pass 2", {"hidraw0"}, {}, {{1, {"hidraw0"}}}, 5, {}},
        {"a node that comes back under another name",
         {"hidraw0"},
         {{2, {"hidraw1"}}},
         {{1, {"hidraw0"}}},
         5,
         {"hidraw1"}},
    };
    for (const ChangeCase& c : cases) {
        SysfsFixture fixture;
        for (const std::string& name : c.atStart) {
            fixture.Add(Node(name));
        }
        Discovery discovery(fixture);
        for (const auto& [pass, names] : c.added) {
            // The init-capture copies the names, because a structured binding cannot be captured
            // directly before C++20.
            discovery.changes[pass] = [&fixture, names = names] {
                for (const std::string& name : names) {
                    fixture.Add(Node(name));
                }
            };
        }
        for (const auto& [pass, names] : c.removed) {
            // Indexing the map creates an empty function when no addition is planned for this
            // pass, hence the check before the call below. A planned addition is kept and runs
            // before the removal instead of being overwritten.
            auto previous = discovery.changes[pass];
            discovery.changes[pass] = [&fixture, names = names, previous] {
                if (previous) {
                    previous();
                }
                for (const std::string& name : names) {
                    fixture.Remove(name);
                }
            };
        }
        // Taken after the fixture and the loader are built, so that anything they hold open is
        // part of the baseline.
        const int fdsBefore = OpenFds();
        ASSERT_TRUE(discovery.Open()) << c.what;
        EXPECT_EQ(discovery.passes, c.passes) << c.what;
        ASSERT_EQ(discovery.count, c.recorded.size()) << c.what;
        for (std::uint32_t i = 0; i < discovery.count; ++i) {
            EXPECT_EQ(discovery.PathAt(i), fixture.NodePath(c.recorded[i])) << c.what;
        }
        // Every open descriptor belongs to a record.
        EXPECT_EQ(OpenFds(), fdsBefore + static_cast<int>(discovery.count)) << c.what;
        for (std::uint32_t i = 0; i < discovery.count; ++i) {
            discovery.loader->Close(i);
        }
    }
}

// The removal is noticed in pass 2 and three fresh passes follow, which makes five. The restart
// also fills the table from the beginning, so the surviving node is at index 0 whatever its index
// was before.
TEST(LinuxLoaderDiscovery, TwoRecordedNodesWhereTheFirstGoesLeaveTheOtherAtIndexZero) {
    SysfsFixture fixture;
    fixture.Add(Node("hidraw0"));
    fixture.Add(Node("hidraw1"));
    Discovery discovery(fixture);
    std::string gone;
    // Which node was recorded first depends on directory order, so the victim is looked up while
    // Open is running, after pass 1.
    discovery.changes[1] = [&] {
        gone = discovery.PathAt(0);
        // Remove takes the bare node name, so the folder part is cut off: a path ending in
        // "/hidraw1" gives "hidraw1".
        fixture.Remove(gone.substr(gone.rfind('/') + 1));
    };
    const int fdsBefore = OpenFds();
    ASSERT_TRUE(discovery.Open());
    EXPECT_EQ(discovery.passes, 5u);
    ASSERT_EQ(discovery.count, 1u);
    EXPECT_NE(discovery.PathAt(0), gone);
    EXPECT_EQ(OpenFds(), fdsBefore + 1);
    discovery.loader->Close(0);
}

TEST(LinuxLoaderDiscovery, AFullTableRecords256AndLeavesTheRestClosed) {
    SysfsFixture fixture;
    // The loop includes kMaxDevices itself and so creates one node more than the table can hold.
    for (std::uint32_t i = 0; i <= ZEB::kMaxDevices; ++i) {
        fixture.Add(Node("hidraw" + std::to_string(i)));
    }
    Discovery discovery(fixture);
    const int fdsBefore = OpenFds();
    ASSERT_TRUE(discovery.Open());
    EXPECT_EQ(discovery.count, ZEB::kMaxDevices);
    // The node that found no room must not count as new in each pass, or the passes would not
    // settle after three.
    EXPECT_EQ(discovery.passes, 3u);
    EXPECT_EQ(OpenFds(), fdsBefore + static_cast<int>(ZEB::kMaxDevices));
    for (std::uint32_t i = 0; i < discovery.count; ++i) {
        discovery.loader->Close(i);
    }
}

TEST(LinuxLoaderDiscovery, AMissingClassIsNoDeviceAndAnUnreadableOneAFailure) {
    SysfsFixture fixture;
    // The class folder can be removed with a plain remove because no node was added and it is
    // empty.
    std::filesystem::remove(std::string(fixture.SysRoot()) + "/class/hidraw");
    Discovery discovery(fixture);
    EXPECT_TRUE(discovery.Open());
    EXPECT_EQ(discovery.count, 0u);
    EXPECT_EQ(discovery.passes, 3u);

    // A file where the folder should be: the list cannot be read.
    std::FILE* file = std::fopen((std::string(fixture.SysRoot()) + "/class/hidraw").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    // The same loader runs again, now with a regular file in place of the folder. Open reports
    // failure but still sets the count to 0, replacing the preset 77.
    EXPECT_FALSE(discovery.Open());
    EXPECT_EQ(discovery.count, 0u);
}

TEST(LinuxLoaderDiscovery, ANodeHeldByAnotherProgramIsRefusedAsHeld) {
    SysfsFixture fixture;
    fixture.Add(Node("hidraw0"));
    const std::string node = fixture.NodePath("hidraw0");
    const int holder = open(node.c_str(), O_RDWR);
    ASSERT_GE(holder, 0);
    // The lock is tied to this separate open of the node, so it conflicts with the loader's own
    // open just as a lock held by another process would.
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    Discovery discovery(fixture);
    const int fdsBefore = OpenFds();
    ASSERT_TRUE(discovery.Open());
    EXPECT_EQ(discovery.count, 0u);
    // The loader may open the node to try the lock, but must not keep the descriptor after
    // refusing it.
    EXPECT_EQ(OpenFds(), fdsBefore);
    const ZEB::RefusedDevice refused = discovery.loader->Refused();
    EXPECT_EQ(refused.why, ZEB::Refusal::kHeld);
    // Stops the test here on null, since building a std::string from a null pointer is undefined.
    ASSERT_NE(refused.node, nullptr);
    EXPECT_EQ(std::string(refused.node), node);

    // Once the other program lets go, the node is ours and nothing is refused.
    close(holder);
    // Closing the only descriptor of that open released the lock. The second Open must also clear
    // the refusal left by the first.
    ASSERT_TRUE(discovery.Open());
    EXPECT_EQ(discovery.count, 1u);
    EXPECT_EQ(discovery.loader->Refused().why, ZEB::Refusal::kNone);
    EXPECT_EQ(discovery.loader->Refused().node, nullptr);
    discovery.loader->Close(0);
}

// Runs `body` in a child as a user for whom permission bits count.
int RunUnprivileged(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        // Root passes permission checks regardless of the mode bits, so it gives up its identity
        // first. The order matters: groups and group ID go while the process is still root,
        // because after the user ID has changed it may no longer alter them. An ordinary user
        // skips all this.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                               setresuid(65534, 65534, 65534) != 0)) {
            _exit(100);
        }
        // _exit ends the child without running exit handlers or flushing stdio buffers copied from
        // the parent.
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    // The body's own result comes back as the exit code. 100 means the child could not drop root,
    // and 200 that it did not exit normally, for example by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST(LinuxLoaderDiscovery, ANodeTheUserMayNotOpenIsRefusedForPermission) {
    SysfsFixture fixture;
    fixture.Add(Node("hidraw0"));
    const std::string node = fixture.NodePath("hidraw0");
    // Mode 0 shuts out the owner too, so the test also works when it is run by an ordinary user.
    ASSERT_EQ(chmod(node.c_str(), 0), 0);
    Discovery discovery(fixture);
    // The body works on the child's copy of memory, where a failed expectation would not reach the
    // parent's test result. Each kind of failure therefore has its own number: 1 for Open or the
    // count, 2 for the reason or a missing node, 3 for the wrong path.
    const int outcome = RunUnprivileged([&] {
        if (!discovery.Open() || discovery.count != 0) {
            return 1;
        }
        const ZEB::RefusedDevice refused = discovery.loader->Refused();
        if (refused.why != ZEB::Refusal::kPermission || refused.node == nullptr) {
            return 2;
        }
        return node == refused.node ? 0 : 3;
    });
    EXPECT_EQ(outcome, 0);
}

// ---- Transfers ---------------------------------------------------------

// Record 0 of a loader on one end of a datagram socket pair, which keeps
// report boundaries as the node does; the test plays the device on the other.
struct Link {
    Link() : loader(std::make_unique<ZEB::LinuxLoader>()) {
        // Without this, writing to a closed peer would kill the process by signal instead of
        // returning EPIPE. The setting holds for the whole process.
        std::signal(SIGPIPE, SIG_IGN);
        int ends[2];
        // SEQPACKET keeps each write a separate record and is also connection-based, so closing
        // one end is noticed at the other.
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
            ADD_FAILURE() << "socketpair failed";
            return;
        }
        // The record is filled in by hand; Open and its passes play no part in the transfer tests.
        loader->devices[0].fd = ends[0];
        std::strcpy(loader->devices[0].nodePath, "/dev/hidraw0");
        loader->devices[0].seen = 1;
        // Kept short so that the case of a silent device ends quickly.
        loader->readTimeoutMs = 20;
        device = ends[1];
    }
    // A test that closes the device end must set it to -1, or it would be closed twice here and
    // might hit a number that has been reused. Record 0 may already be closed, which Close
    // accepts.
    ~Link() {
        loader->Close(0);
        if (device >= 0) {
            close(device);
        }
    }
    // Deleting the copy operations also suppresses moving, so two links cannot own the same device
    // descriptor.
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    std::unique_ptr<ZEB::LinuxLoader> loader;
    int device = -1;
};

// The bytes differ from each other, so data shifted by even one position fails a comparison.
Packet Counting(std::uint8_t from) {
    Packet packet;
    for (std::size_t i = 0; i < packet.size(); ++i) {
        packet[i] = static_cast<std::uint8_t>(from + i);
    }
    return packet;
}

TEST(LinuxLoaderTransfer, AWriteSendsReportIdZeroAndThePacket) {
    Link link;
    const Packet packet = Counting(0);
    EXPECT_EQ(link.loader->WriteReport(0, packet.data()), g_successStatus);
    // Larger than the expected 65 bytes, one for the report ID and 64 of packet, so an overlong
    // report would show in the length.
    std::uint8_t report[80] = {};
    ASSERT_EQ(read(link.device, report, sizeof report), 65);
    EXPECT_EQ(report[0], 0);
    EXPECT_EQ(std::memcmp(report + 1, packet.data(), packet.size()), 0);
}

TEST(LinuxLoaderTransfer, AReadTakesOne64BytePacket) {
    Link link;
    const Packet sent = Counting(0x5A);
    // In this direction no report ID goes in front: the 64 bytes are the packet itself.
    ASSERT_EQ(write(link.device, sent.data(), sent.size()), 64);
    Packet received = {};
    EXPECT_EQ(link.loader->ReadReport(0, received.data()), g_successStatus);
    EXPECT_EQ(received, sent);
}

struct FailureCase {
    const char* what;
    std::function<void(Link&)> device;  // what the device side does first
    bool write;
    std::int32_t code;
};

// The bare numbers are Linux errno values: 110 is ETIMEDOUT, 5 is EIO and 71 is EPROTO. Reports of
// 12 and 65 bytes are both refused, as a read takes exactly 64.
TEST(LinuxLoaderTransfer, FailuresCarryErrnoAndLeaveTheBufferAlone) {
    const std::uint8_t twelve[12] = {};
    // Two packets give 128 bytes to draw on, so sending 65 of them stays inside the array.
    const Packet longer[2] = {};
    const FailureCase cases[] = {
        {"silent device", [](Link&) {}, false, 110},
        {"device gone", [](Link& l) { close(l.device), l.device = -1; }, false, 5},
        {"short report", [&](Link& l) { (void)!write(l.device, twelve, sizeof twelve); }, false,
         71},
        {"long report", [&](Link& l) { (void)!write(l.device, longer, 65); }, false, 71},
        {"closed record", [](Link& l) { l.loader->Close(0); }, false, EBADF},
        {"write to a gone peer", [](Link& l) { close(l.device), l.device = -1; }, true, EPIPE},
        {"write on a closed record", [](Link& l) { l.loader->Close(0); }, true, EBADF},
    };
    for (const FailureCase& c : cases) {
        // The device action closes ends or leaves a report queued, so no link is reused.
        Link link;
        c.device(link);
        Packet buffer = Counting(7);
        const LoaderStatus status = c.write ? link.loader->WriteReport(0, buffer.data())
                                            : link.loader->ReadReport(0, buffer.data());
        EXPECT_EQ(status.code, c.code) << c.what;
        EXPECT_EQ(status.aux1, 0u) << c.what;
        EXPECT_EQ(status.aux2, 0u) << c.what;
        EXPECT_STREQ(status.text, c.write ? L"Write transport failure" : L"Read transport failure")
            << c.what;
        // The pattern must survive whole: a short or long report may not leave part of its bytes
        // in the caller's buffer.
        EXPECT_EQ(buffer, Counting(7)) << c.what;
    }
}

TEST(LinuxLoaderTransfer, CloseClosesOnceAndEmptiesThePath) {
    Link link;
    // Close overwrites the field, so the number is saved to ask the kernel about it afterwards.
    const int fd = link.loader->devices[0].fd;
    link.loader->Close(0);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(link.loader->devices[0].fd, -1);
    EXPECT_EQ(link.loader->devices[0].nodePath[0], '\0');
    // Close leaves this mark as it was; only the descriptor and the path are reset.
    EXPECT_EQ(link.loader->devices[0].seen, 1);
    link.loader->Close(0);
    EXPECT_EQ(link.loader->devices[0].fd, -1);
}

}  // namespace
