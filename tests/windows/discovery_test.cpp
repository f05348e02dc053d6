// Discovery on Wine's real SetupAPI and HID library. Wine presents HID
// interfaces of its own (a mouse and a keyboard, vendor 0x845E); the loader
// must walk them, open and query them, and count none of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "transport/windows_loader.h"
#include "zeb_config.h"

namespace zeb_test {
namespace {

using Identity = std::pair<USHORT, USHORT>;

// The vendor and product IDs of every present HID interface.
std::vector<Identity> PresentHidInterfaces() {
    std::vector<Identity> found;
    GUID hid;
    HidD_GetHidGuid(&hid);
    HDEVINFO set =
        SetupDiGetClassDevsW(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        return found;
    }
    SP_DEVICE_INTERFACE_DATA data = {};
    data.cbSize = sizeof data;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &hid, i, &data); ++i) {
        alignas(SP_DEVICE_INTERFACE_DETAIL_DATA_W) BYTE buffer[1024] = {};
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer);
        detail->cbSize = sizeof *detail;
        if (!SetupDiGetDeviceInterfaceDetailW(set, &data, detail, sizeof buffer, nullptr,
                                              nullptr)) {
            continue;
        }
        HANDLE handle = CreateFileW(detail->DevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            continue;
        }
        HIDD_ATTRIBUTES attributes = {};
        attributes.Size = sizeof attributes;
        if (HidD_GetAttributes(handle, &attributes)) {
            found.emplace_back(attributes.VendorID, attributes.ProductID);
        }
        CloseHandle(handle);
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
}

TEST(Discovery, WalksWinesOwnHidInterfacesAndCountsNone) {
    const std::vector<Identity> present = PresentHidInterfaces();
    const auto has = [&](Identity id) {
        return std::find(present.begin(), present.end(), id) != present.end();
    };
    ASSERT_TRUE(has({0x845E, 0x0001})) << "Wine's HID mouse is missing";
    ASSERT_TRUE(has({0x845E, 0x0002})) << "Wine's HID keyboard is missing";
    ASSERT_FALSE(has({kZebVendorId, 5})) << "a ZEB ORNA is attached to this machine";

    std::uint32_t count = 99;
    EXPECT_TRUE(g_loader.Open(&count));
    EXPECT_EQ(count, 0u);
    for (const ZEB::DeviceRecord& record : g_loader.devices) {
        EXPECT_EQ(record.handle, nullptr);
        EXPECT_EQ(record.devicePath[0], L'\0');
        EXPECT_EQ(record.seen, 0);
    }
}

}  // namespace
}  // namespace zeb_test
