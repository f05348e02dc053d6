// ZEB::WindowsLoader on the simulated bus: discovery of the devices and the
// transfer of single reports.
#include "transport/windows_loader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "device/zeb_orna.h"
#include "simwin/bus.h"
#include "tests/support/request.h"
#include "zeb_config.h"

namespace {

using Paths = std::vector<std::wstring>;
using zeb_test::Packet;
using zeb_test::ReadRequest;
using FaultKind = zeb_simwin::TransferFault::Kind;

constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kOpenFlags = FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL;
// A start value that no case expects, so a count that Open leaves unwritten shows; a failed Open
// must write 0 over it as well.
constexpr std::uint32_t kUntouchedCount = 77;

const std::wstring kFirst = L"\\\\?\\hid#vid_zeb&pid_0005#1&zeb&0&0000#{hid}";
const std::wstring kSecond = L"\\\\?\\hid#vid_zeb&pid_0005#1&zeb&0&0001#{hid}";
const std::wstring kMouse = L"\\\\?\\hid#vid_845e&pid_0001#0&0000&0&0#{hid}";

// A path of exactly `length` characters.
std::wstring PathOfLength(std::size_t length) {
    std::wstring path = L"\\\\?\\hid#vid_zeb&pid_0005#";
    path.resize(length, L'x');
    return path;
}

zeb_simwin::Interface Zeb(const std::wstring& path) {
    return zeb_simwin::ZebOrnaInterface(path);
}

zeb_simwin::Interface ZebNamed(const std::wstring& path, const std::wstring& product) {
    zeb_simwin::Interface interface = Zeb(path);
    interface.product = product;
    return interface;
}

// Present in passes firstPass to lastPass, counted from 1 and both included: 1 and 2 mean that it
// is gone from pass 3 on.
zeb_simwin::Interface ZebPresent(const std::wstring& path, std::uint32_t firstPass,
                                 std::uint32_t lastPass) {
    zeb_simwin::Interface interface = Zeb(path);
    interface.firstPass = firstPass;
    interface.lastPass = lastPass;
    return interface;
}

zeb_simwin::Interface Mouse() {
    zeb_simwin::Interface interface;
    interface.path = kMouse;
    interface.vendorId = 0x845E;
    interface.productId = 0x0001;
    interface.product = L"Wine HID mouse";
    return interface;
}

// The loader is large; tests keep it on the heap, all-zero as the tool's.
std::unique_ptr<ZEB::WindowsLoader> NewLoader() {
    return std::make_unique<ZEB::WindowsLoader>();
}

// Looks at every unit of the path, not just the first, because Close clears only the first one: a
// closed record is no zero record.
bool IsZeroRecord(const ZEB::DeviceRecord& record) {
    for (const WCHAR unit : record.devicePath) {
        if (unit != L'\0') {
            return false;
        }
    }
    return record.handle == nullptr && record.seen == 0;
}

std::wstring PathOf(const ZEB::DeviceRecord& record) {
    return {record.devicePath, wcsnlen(record.devicePath, ZEB::kPathUnits)};
}

Paths OpenedPaths() {
    Paths paths;
    for (const zeb_simwin::OpenRecord& open : zeb_simwin::Recorded().opens) {
        paths.push_back(open.path);
    }
    return paths;
}

// The table holds exactly `filled` in records 0..n-1, each with its own open
// handle, and zeros from n on.
void ExpectTable(const ZEB::WindowsLoader& loader, const Paths& filled) {
    for (std::size_t i = 0; i < ZEB::kMaxDevices; ++i) {
        const ZEB::DeviceRecord& record = loader.devices[i];
        if (i >= filled.size()) {
            EXPECT_TRUE(IsZeroRecord(record)) << "record " << i;
            continue;
        }
        EXPECT_EQ(PathOf(record), filled[i]) << "record " << i;
        EXPECT_NE(record.handle, nullptr) << "record " << i;
        EXPECT_EQ(record.seen, 1) << "record " << i;
        EXPECT_EQ(zeb_simwin::OpenDeviceHandles(filled[i]), 1u) << "record " << i;
    }
    // The total is compared too, so a handle left open for an interface outside the table is
    // caught.
    EXPECT_EQ(zeb_simwin::OpenHandleCount(), filled.size());
}

void ExpectOpenArguments() {
    for (const zeb_simwin::OpenRecord& open : zeb_simwin::Recorded().opens) {
        EXPECT_EQ(open.access, kAccess);
        // No sharing: while the loader holds a device, a second open of it would fail.
        EXPECT_EQ(open.share, 0u);
        EXPECT_EQ(open.flags, kOpenFlags);
    }
}

// One bus and what Open must do with it. The three path lists are in order, and closes has one
// entry for each close, so a path closed in three passes appears three times.
struct DiscoveryCase {
    const char* name;
    zeb_simwin::Bus bus;
    bool result;
    std::uint32_t count;
    std::uint32_t passes;
    Paths opens;  // successful opens, in order
    Paths closes;
    Paths table;  // the filled records afterwards
};

// classDevsFailInPass names the pass, counted from 1, whose enumeration fails; 0 means that none
// does.
zeb_simwin::Bus BusOf(std::vector<zeb_simwin::Interface> interfaces,
                      std::uint32_t classDevsFailInPass = 0) {
    zeb_simwin::Bus bus;
    bus.interfaces = std::move(interfaces);
    bus.classDevsFailInPass = classDevsFailInPass;
    return bus;
}

// The expected numbers follow one rule: Open ends after three passes in a row that find the same
// devices. A pass that finds a new device is the first of its three, so an arrival in pass 3 gives
// 5 passes. A pass that misses a recorded device closes all records and does not count, so a loss
// in pass 2 is followed by passes 3, 4 and 5.
std::vector<DiscoveryCase> DiscoveryCases() {
    zeb_simwin::Interface held = Zeb(kFirst);
    held.heldElsewhere = true;
    zeb_simwin::Interface otherProduct = Zeb(kFirst);
    otherProduct.productId = 6;
    zeb_simwin::Interface otherVendor = Zeb(kFirst);
    otherVendor.vendorId = static_cast<std::uint16_t>(kZebVendorId ^ 0x0100);
    zeb_simwin::Interface noAttributes = Zeb(kFirst);
    noAttributes.attributesFail = true;
    zeb_simwin::Interface noProduct = Zeb(kFirst);
    noProduct.productFail = true;
    zeb_simwin::Interface detailFailsLater = Zeb(kFirst);
    // A failed detail query counts as absence: the device is opened in pass 1, closed in pass 2
    // and opened again in pass 3, which makes 5 passes.
    detailFailsLater.detailFailsInPass = {2};
    zeb_simwin::Interface detailFailsFirst = Zeb(kFirst);
    // Here the failure comes before there is a record, so nothing is closed; the device counts as
    // new in pass 2, and passes 2 to 4 agree.
    detailFailsFirst.detailFailsInPass = {1};
    // The two sides of the length limit: 257 characters still give a record, while 258 give not
    // even an open.
    const std::wstring longest = PathOfLength(257);
    const std::wstring tooLong = PathOfLength(258);
    const std::wstring longProduct = L"ZEB ORNA with a name longer than the buffer of the tool";
    // An interface that opens but does not match gets no record, so each of the three passes
    // opens, tests and closes it again.
    const Paths three = {kFirst, kFirst, kFirst};

    // With two devices, the loss of one in pass 2 closes the other as well: both are opened in
    // pass 1, and the remaining one again in pass 3, where it takes index 0 whatever its place
    // was. A failed enumeration returns false with count 0 but closes nothing, so records of an
    // earlier pass keep their handles.
    return {
        {"no HID interface", BusOf({}), true, 0, 3, {}, {}, {}},
        {"one ZEB ORNA throughout", BusOf({Zeb(kFirst)}), true, 1, 3, {kFirst}, {}, {kFirst}},
        {"another maker's interface before a ZEB ORNA",
         BusOf({Mouse(), Zeb(kFirst)}),
         true,
         1,
         3,
         {kMouse, kFirst, kMouse, kMouse},
         {kMouse, kMouse, kMouse},
         {kFirst}},
        {"two ZEB ORNAs, in enumeration order",
         BusOf({Zeb(kSecond), Zeb(kFirst)}),
         true,
         2,
         3,
         {kSecond, kFirst},
         {},
         {kSecond, kFirst}},
        {"a ZEB ORNA held open by another process", BusOf({held}), true, 0, 3, {}, {}, {}},
        {"the maker's vendor ID with product ID 6",
         BusOf({otherProduct}),
         true,
         0,
         3,
         three,
         three,
         {}},
        {"another vendor ID with product ID 5", BusOf({otherVendor}), true, 0, 3, three, three, {}},
        {"attributes that cannot be read", BusOf({noAttributes}), true, 0, 3, three, three, {}},
        {"a product string that cannot be read", BusOf({noProduct}), true, 0, 3, three, three, {}},
        {"a product string that differs only in case",
         BusOf({ZebNamed(kFirst, L"ZEB Orna")}),
         true,
         0,
         3,
         three,
         three,
         {}},
        {"a product string with more characters after ZEB ORNA",
         BusOf({ZebNamed(kFirst, L"ZEB ORNA2")}),
         true,
         0,
         3,
         three,
         three,
         {}},
        {"a product string that is a prefix of ZEB ORNA",
         BusOf({ZebNamed(kFirst, L"ZEB ORN")}),
         true,
         0,
         3,
         three,
         three,
         {}},
        {"a product string that fills the buffer without a terminator",
         BusOf({ZebNamed(kFirst, longProduct)}),
         true,
         0,
         3,
         three,
         three,
         {}},
        {"a 257-character path", BusOf({Zeb(longest)}), true, 1, 3, {longest}, {}, {longest}},
        {"a 258-character path", BusOf({Zeb(tooLong)}), true, 0, 3, {}, {}, {}},
        {"a ZEB ORNA whose detail query fails in pass 1",
         BusOf({detailFailsFirst}),
         true,
         1,
         4,
         {kFirst},
         {},
         {kFirst}},
        {"a ZEB ORNA present only from pass 2",
         BusOf({ZebPresent(kFirst, 2, zeb_simwin::kForever)}),
         true,
         1,
         4,
         {kFirst},
         {},
         {kFirst}},
        {"a second ZEB ORNA arriving in pass 3",
         BusOf({Zeb(kFirst), ZebPresent(kSecond, 3, zeb_simwin::kForever)}),
         true,
         2,
         5,
         {kFirst, kSecond},
         {},
         {kFirst, kSecond}},
        {"a ZEB ORNA that vanishes in pass 2",
         BusOf({ZebPresent(kFirst, 1, 1)}),
         true,
         0,
         5,
         {kFirst},
         {kFirst},
         {}},
        {"a ZEB ORNA that vanishes in pass 3",
         BusOf({ZebPresent(kFirst, 1, 2)}),
         true,
         0,
         6,
         {kFirst},
         {kFirst},
         {}},
        {"two recorded, the one at index 0 vanishes in pass 2",
         BusOf({ZebPresent(kFirst, 1, 1), Zeb(kSecond)}),
         true,
         1,
         5,
         {kFirst, kSecond, kSecond},
         {kFirst, kSecond},
         {kSecond}},
        {"two recorded, the one at index 1 vanishes in pass 2",
         BusOf({Zeb(kFirst), ZebPresent(kSecond, 1, 1)}),
         true,
         1,
         5,
         {kFirst, kSecond, kFirst},
         {kFirst, kSecond},
         {kFirst}},
        {"a recorded ZEB ORNA whose detail query fails in pass 2",
         BusOf({detailFailsLater}),
         true,
         1,
         5,
         {kFirst, kFirst},
         {kFirst},
         {kFirst}},
        {"an enumeration failure in pass 1", BusOf({Zeb(kFirst)}, 1), false, 0, 1, {}, {}, {}},
        {"an enumeration failure in pass 2 keeps the records of pass 1",
         BusOf({Zeb(kFirst)}, 2),
         false,
         0,
         2,
         {kFirst},
         {},
         {kFirst}},
        {"an enumeration failure after a reset",
         BusOf({ZebPresent(kFirst, 1, 1)}, 3),
         false,
         0,
         3,
         {kFirst},
         {kFirst},
         {}},
    };
}

TEST(WindowsLoaderOpen, FindsExactlyTheDevicesThatStayedPresent) {
    for (const DiscoveryCase& test : DiscoveryCases()) {
        SCOPED_TRACE(test.name);
        zeb_simwin::Reset(test.bus);
        auto loader = NewLoader();
        // Open starts from zeros whatever the table held, and closes nothing.
        std::memset(loader->devices, 0x5C, sizeof loader->devices);
        std::uint32_t count = kUntouchedCount;

        EXPECT_EQ(loader->Open(&count), test.result);

        const zeb_simwin::Records& recorded = zeb_simwin::Recorded();
        EXPECT_EQ(count, test.count);
        EXPECT_EQ(recorded.passes, test.passes);
        // A pause after every pass that ran to its end.
        const std::size_t pauses = test.result ? test.passes : test.passes - 1;
        // The last pass is followed by a pause too: 3 passes give three sleeps of 25, and a
        // failure in pass 2 leaves one.
        EXPECT_EQ(recorded.sleeps, std::vector<DWORD>(pauses, 25));
        EXPECT_EQ(OpenedPaths(), test.opens);
        ExpectOpenArguments();
        EXPECT_EQ(recorded.closes, test.closes);
        ExpectTable(*loader, test.table);
        EXPECT_EQ(recorded.violations, std::vector<std::string>{});
    }
}

TEST(WindowsLoaderOpen, RecordsTheFirst256OfMoreMatchingInterfaces) {
    zeb_simwin::Bus bus;
    Paths all;
    for (int i = 0; i < 257; ++i) {
        all.push_back(L"\\\\?\\hid#vid_zeb&pid_0005#" + std::to_wstring(i));
        bus.interfaces.push_back(Zeb(all.back()));
    }
    zeb_simwin::Reset(bus);
    auto loader = NewLoader();
    std::uint32_t count = kUntouchedCount;

    EXPECT_TRUE(loader->Open(&count));

    EXPECT_EQ(count, 256u);
    // The interface without a record does not count as new in each pass; if it did, the passes
    // would never agree and Open would not end.
    EXPECT_EQ(zeb_simwin::Recorded().passes, 3u);
    const Paths recordedPaths(all.begin(), all.end() - 1);
    ExpectTable(*loader, recordedPaths);
    // The 257th is opened, tested and closed in every pass.
    Paths opens = recordedPaths;
    // That makes 259 opens: 257 in pass 1, and the last interface alone in passes 2 and 3, since
    // the recorded ones are not opened again.
    const Paths lastThreeTimes(3, all.back());
    opens.insert(opens.end(), lastThreeTimes.begin(), lastThreeTimes.end());
    EXPECT_EQ(OpenedPaths(), opens);
    EXPECT_EQ(zeb_simwin::Recorded().closes, lastThreeTimes);
    EXPECT_TRUE(zeb_simwin::Recorded().violations.empty());
}

// One ZEB ORNA, opened; the faults and the model's faults come from the test.
class WindowsLoaderTransfer : public ::testing::Test {
protected:
    // Reset comes before Open, as Open walks the model's bus. The handle is kept so that a test
    // can tell whether a failed transfer changed the record.
    void OpenWith(zeb_simwin::Bus bus) {
        zeb_simwin::Reset(std::move(bus));
        std::uint32_t count = 0;
        ASSERT_TRUE(loader->Open(&count));
        ASSERT_EQ(count, 1u);
        handle = loader->devices[0].handle;
    }

    static zeb_simwin::Bus WithFaults(std::vector<zeb_simwin::TransferFault> faults) {
        zeb_simwin::Bus bus = BusOf({Zeb(kFirst)});
        bus.transferFaults = std::move(faults);
        return bus;
    }

    static Packet Filled(std::uint8_t value) {
        Packet packet;
        packet.fill(value);
        return packet;
    }

    // Sees the model as it is after the last Reset; a test that resets in a loop checks the
    // violations itself in each round.
    void TearDown() override { EXPECT_TRUE(zeb_simwin::Recorded().violations.empty()); }

    std::unique_ptr<ZEB::WindowsLoader> loader = NewLoader();
    HANDLE handle = nullptr;
};

// The code is compared as a signed 32-bit value. Both aux fields must be 0 for a transport
// failure, so the code and the text carry the whole report.
void ExpectFailure(const LoaderStatus& status, DWORD code, const wchar_t* text) {
    EXPECT_EQ(status.code, static_cast<std::int32_t>(code));
    EXPECT_EQ(status.aux1, 0u);
    EXPECT_EQ(status.aux2, 0u);
    ASSERT_NE(status.text, nullptr);
    EXPECT_STREQ(status.text, text);
}

// The text names the direction alone; the cause is in the code, so a timeout and a lost device
// give the same text.
constexpr const wchar_t* kWriteFailure = L"Write transport failure";
constexpr const wchar_t* kReadFailure = L"Read transport failure";

TEST_F(WindowsLoaderTransfer, SendsThePacketBehindReportIdZero) {
    OpenWith(BusOf({Zeb(kFirst)}));
    Packet packet;
    // The leading 0 is the report ID, so the report is one byte longer than the packet; packet
    // byte i must arrive at position i + 1.
    std::vector<std::uint8_t> expected = {0};
    for (std::uint8_t i = 0; i < ZEB::kPacketSize; ++i) {
        packet[i] = i;
        expected.push_back(i);
    }

    EXPECT_EQ(loader->WriteReport(0, packet.data()), g_successStatus);

    EXPECT_EQ(zeb_simwin::Recorded().written, std::vector<std::vector<std::uint8_t>>{expected});
}

TEST_F(WindowsLoaderTransfer, DeliversTheInputReportWithoutItsFirstByte) {
    zeb_simwin::Interface interface = Zeb(kFirst);
    // A first byte that stands out: handed on by mistake, it would shift the packet and show up as
    // 0x5A in byte 0.
    interface.inputReportId = 0x5A;
    OpenWith(BusOf({interface}));
    // A reply whose bytes all depend on the address, as the model sends it.
    const Packet request = ReadRequest(48, zeb_device::kUserStoreAddress + 0x123);
    Packet expected;
    // A second model, apart from the bus, works out the reply to the same request; the check of
    // its answer's kind comes before expected is relied on.
    zeb_device::ZebOrna model;
    ASSERT_EQ(model.Handle(request.data(), expected.data()).kind, zeb_device::Answer::Kind::kReply);
    Packet packet = Filled(0xCC);

    ASSERT_EQ(loader->WriteReport(0, request.data()), g_successStatus);
    EXPECT_EQ(loader->ReadReport(0, packet.data()), g_successStatus);

    EXPECT_EQ(packet, expected);
}

TEST_F(WindowsLoaderTransfer, FailedWriteKeepsTheHandleForTheNextWrite) {
    OpenWith(WithFaults({{true, 1, FaultKind::kFail, ERROR_DEVICE_NOT_CONNECTED}}));
    const Packet request = ReadRequest(16, zeb_device::kUserStoreAddress);

    ExpectFailure(loader->WriteReport(0, request.data()), ERROR_DEVICE_NOT_CONNECTED,
                  kWriteFailure);

    EXPECT_EQ(loader->devices[0].handle, handle);
    EXPECT_EQ(loader->WriteReport(0, request.data()), g_successStatus);
    // The model lists the failed write as well, so two calls give two entries.
    EXPECT_EQ(zeb_simwin::Recorded().written.size(), 2u);
}

struct FailedTransfer {
    const char* name;
    zeb_simwin::TransferFault fault;
    DWORD code;
};

// Each failure gives its status and leaves the caller's buffer as it was.
TEST_F(WindowsLoaderTransfer, FailedOrShortTransfersReturnTheOperationsFailure) {
    // 1167 is ERROR_DEVICE_NOT_CONNECTED, 31 ERROR_GEN_FAILURE and 1460 ERROR_TIMEOUT. A short
    // transfer that sets no error still has to fail, and gets 31; one that leaves an error passes
    // that on, as with ERROR_INVALID_PARAMETER. The last number of a short fault is the bytes
    // moved, and 64 of them are still short of a report.
    const std::vector<FailedTransfer> cases = {
        {"WriteFile fails", {true, 1, FaultKind::kFail, ERROR_DEVICE_NOT_CONNECTED}, 1167},
        {"ReadFile fails", {false, 1, FaultKind::kFail, ERROR_DEVICE_NOT_CONNECTED}, 1167},
        {"a short write with no error", {true, 1, FaultKind::kShort, 0, 64}, 31},
        {"a short read with no error", {false, 1, FaultKind::kShort, 0, 64}, 31},
        {"an empty read with no error", {false, 1, FaultKind::kShort, 0, 0}, 31},
        {"a short write that leaves an error",
         {true, 1, FaultKind::kShortWithError, ERROR_GEN_FAILURE, 10},
         ERROR_GEN_FAILURE},
        {"a short read that leaves an error",
         {false, 1, FaultKind::kShortWithError, ERROR_INVALID_PARAMETER, 33},
         ERROR_INVALID_PARAMETER},
        {"a write that never completes", {true, 1, FaultKind::kNeverCompletes}, 1460},
        {"a read that never completes", {false, 1, FaultKind::kNeverCompletes}, 1460},
    };
    for (const FailedTransfer& test : cases) {
        SCOPED_TRACE(test.name);
        OpenWith(WithFaults({test.fault}));
        const Packet request = ReadRequest(48, zeb_device::kUserStoreAddress);
        const Packet before = Filled(0xA5);
        Packet packet = before;

        const LoaderStatus written = loader->WriteReport(0, request.data());
        // A failed write ends the exchange here. A read fault needs the write to succeed first,
        // and the buffer check applies to the read alone, the call that would fill it.
        if (test.fault.write) {
            ExpectFailure(written, test.code, kWriteFailure);
        } else {
            EXPECT_EQ(written, g_successStatus);
            ExpectFailure(loader->ReadReport(0, packet.data()), test.code, kReadFailure);
            EXPECT_EQ(packet, before);
        }
        const bool timedOut = test.code == ERROR_TIMEOUT;
        // Parentheses build a list of equal values: one wait of 2000 for a timeout and an empty
        // list otherwise. A transfer that fails or falls short at once is not waited for and has
        // nothing to cancel.
        EXPECT_EQ(zeb_simwin::Recorded().waits, std::vector<DWORD>(timedOut ? 1 : 0, 2000));
        EXPECT_EQ(zeb_simwin::Recorded().cancels, timedOut ? 1u : 0u);
        // Only the device handle: no event outlives its transfer.
        EXPECT_EQ(zeb_simwin::OpenHandleCount(), 1u);
        EXPECT_EQ(loader->devices[0].handle, handle);
        EXPECT_TRUE(zeb_simwin::Recorded().violations.empty());
        // A fresh loader for the next case; the open handle is dropped by the next Reset, or the
        // count of 1 above would fail there.
        loader = NewLoader();
    }
}

// A device that stays attached and never answers: the read gives up after
// 2000 ms, cancelled, and the next transaction works.
TEST_F(WindowsLoaderTransfer, ReadOfASilentDeviceTimesOutAndTheNextOneWorks) {
    zeb_simwin::Bus bus = BusOf({Zeb(kFirst)});
    // Here the device itself is silent: the write succeeds and no reply follows, unlike the
    // transfer faults above, which act on the WriteFile or ReadFile call.
    bus.interfaces[0].device->AddFault({zeb_device::Fault::Kind::kSilentOnce, 1});
    OpenWith(bus);
    const Packet request = ReadRequest(48, zeb_device::kDebugStoreAddress);
    Packet expected;
    zeb_device::ZebOrna model;
    model.Handle(request.data(), expected.data());
    const Packet before = Filled(0xA5);
    Packet packet = before;

    ASSERT_EQ(loader->WriteReport(0, request.data()), g_successStatus);
    ExpectFailure(loader->ReadReport(0, packet.data()), ERROR_TIMEOUT, kReadFailure);

    EXPECT_EQ(packet, before);
    EXPECT_EQ(zeb_simwin::Recorded().waits, std::vector<DWORD>{2000});
    EXPECT_EQ(zeb_simwin::Recorded().cancels, 1u);
    EXPECT_EQ(zeb_simwin::OpenHandleCount(), 1u);
    ASSERT_EQ(loader->WriteReport(0, request.data()), g_successStatus);
    EXPECT_EQ(loader->ReadReport(0, packet.data()), g_successStatus);
    // The second reply is the complete one: the cancelled read took nothing from it.
    EXPECT_EQ(packet, expected);
}

TEST_F(WindowsLoaderTransfer, DeviceThatVanishedFailsEveryTransfer) {
    zeb_simwin::Bus bus = BusOf({Zeb(kFirst)});
    bus.interfaces[0].device->AddFault({zeb_device::Fault::Kind::kVanish, 1});
    OpenWith(bus);
    const Packet request = ReadRequest(48, zeb_device::kUserStoreAddress);
    Packet packet = Filled(0xA5);

    // The device takes this write and is gone by the time of the read; from then on both
    // directions fail with the same code.
    ASSERT_EQ(loader->WriteReport(0, request.data()), g_successStatus);
    ExpectFailure(loader->ReadReport(0, packet.data()), ERROR_DEVICE_NOT_CONNECTED, kReadFailure);
    ExpectFailure(loader->WriteReport(0, request.data()), ERROR_DEVICE_NOT_CONNECTED,
                  kWriteFailure);

    EXPECT_EQ(packet, Filled(0xA5));
    // A lost device does not clear the record; the loader leaves the handle for Close to release.
    EXPECT_EQ(loader->devices[0].handle, handle);
}

TEST_F(WindowsLoaderTransfer, TransfersOnARecordWithoutHandleFail) {
    OpenWith(BusOf({Zeb(kFirst)}));
    const Packet request = ReadRequest(48, zeb_device::kUserStoreAddress);
    const Packet before = Filled(0xA5);
    Packet packet = before;

    // Index 1 was never filled; index 0 is closed.
    ExpectFailure(loader->WriteReport(1, request.data()), ERROR_INVALID_HANDLE, kWriteFailure);
    ExpectFailure(loader->ReadReport(1, packet.data()), ERROR_INVALID_HANDLE, kReadFailure);
    // Close sets the handle to nullptr, which turns index 0 into the same case as the record that
    // was never filled.
    loader->Close(0);
    ExpectFailure(loader->WriteReport(0, request.data()), ERROR_INVALID_HANDLE, kWriteFailure);
    ExpectFailure(loader->ReadReport(0, packet.data()), ERROR_INVALID_HANDLE, kReadFailure);

    EXPECT_EQ(packet, before);
    // A failed write on an open handle is listed too, so an empty list means that no write got as
    // far as the device.
    EXPECT_TRUE(zeb_simwin::Recorded().written.empty());
    EXPECT_EQ(zeb_simwin::OpenHandleCount(), 0u);
}

TEST(WindowsLoaderClose, ClosesAnOpenRecordOnceAndOnlyIt) {
    zeb_simwin::Reset(BusOf({Zeb(kFirst), Zeb(kSecond)}));
    auto loader = NewLoader();
    std::uint32_t count = 0;
    ASSERT_TRUE(loader->Open(&count));
    ASSERT_EQ(count, 2u);

    loader->Close(1);

    const ZEB::DeviceRecord& closed = loader->devices[1];
    EXPECT_EQ(zeb_simwin::Recorded().closes, Paths{kSecond});
    EXPECT_EQ(closed.handle, nullptr);
    EXPECT_EQ(closed.devicePath[0], L'\0');
    // Close clears the handle and the first unit of the path; the path from index 1 on and seen
    // stay as they were.
    EXPECT_EQ(std::wstring(closed.devicePath + 1), kSecond.substr(1));
    EXPECT_EQ(closed.seen, 1);
    EXPECT_EQ(zeb_simwin::OpenDeviceHandles(kSecond), 0u);
    EXPECT_EQ(zeb_simwin::OpenDeviceHandles(kFirst), 1u);
    EXPECT_EQ(PathOf(loader->devices[0]), kFirst);

    // Again, and on a record that was never filled: no platform call.
    loader->Close(1);
    loader->Close(2);

    // Still the one entry of the first Close. Windows reuses handle values, so closing one twice
    // could hit an object opened since under the same value.
    EXPECT_EQ(zeb_simwin::Recorded().closes, Paths{kSecond});
    EXPECT_TRUE(IsZeroRecord(loader->devices[2]));
    EXPECT_EQ(zeb_simwin::OpenHandleCount(), 1u);
    EXPECT_TRUE(zeb_simwin::Recorded().violations.empty());
}

}  // namespace
