// The simulated bus behind simwin's Win32 calls: the HID interfaces that
// SetupAPI lists, what each answers, and faults of the transfers. Tests
// script a Bus and read back what the code under test did (Records).
//
// Passes are counted by SetupDiGetClassDevsW calls: the first call since
// Reset is pass 1. Transfers are counted per kind since Reset, from 1.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/zeb_orna.h"
#include "simwin/win32.h"

namespace zeb_simwin {

constexpr std::uint32_t kForever = 0xFFFFFFFF;

struct Interface {
    std::wstring path;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::wstring product;
    bool heldElsewhere = false;  // another process holds it open exclusively
    bool attributesFail = false;
    bool productFail = false;
    std::uint32_t firstPass = 1;        // listed from this pass on
    std::uint32_t lastPass = kForever;  // and up to this one
    std::vector<std::uint32_t> detailFailsInPass;
    // Answers the reports; null: takes every write and never replies.
    std::shared_ptr<zeb_device::ZebOrna> device;
    std::uint8_t inputReportId = 0;  // byte 0 of every input report
};

struct TransferFault {
    enum class Kind {
        kFail,            // the call fails with `error`
        kShort,           // the call succeeds having moved only `bytes`
        kShortWithError,  // it moves `bytes` and leaves `error` as last error
        kNeverCompletes,  // the transfer stays pending until cancelled
    };
    bool write;        // WriteFile, else ReadFile
    std::uint32_t at;  // the n-th such call since Reset
    Kind kind;
    DWORD error = 0;
    DWORD bytes = 0;
};

enum class Console { kAuto, kTerminal, kRedirected };

struct Bus {
    std::vector<Interface> interfaces;
    std::uint32_t classDevsFailInPass = 0;  // 0: never
    std::vector<TransferFault> transferFaults;
    // In tests pauses and time-outs are only recorded; the executable
    // really waits.
    bool realTime = false;
    // kAuto: a terminal exactly when standard output is one.
    Console console = Console::kAuto;
};

// A ZEB ORNA as the tool must find it, backed by a fresh model.
Interface ZebOrnaInterface(const std::wstring& path);
// The device path of the n-th ZEB ORNA of a scripted bus (from 0).
std::wstring ZebOrnaPath(std::uint32_t n);
// The bus of the executable when nothing scripts it: one ZEB ORNA.
Bus DefaultBus();

struct OpenRecord {
    std::wstring path;
    DWORD access;
    DWORD share;
    DWORD flags;
};

struct Records {
    std::uint32_t passes = 0;
    std::vector<DWORD> sleeps;
    std::vector<DWORD> waits;                        // time-outs of waits that ran out
    std::vector<OpenRecord> opens;                   // successful device opens
    std::vector<std::wstring> closes;                // device handles closed, by path
    std::vector<std::vector<std::uint8_t>> written;  // every output report
    std::uint32_t reads = 0;
    std::uint32_t cancels = 0;
    std::vector<COORD> cursorMoves;
    std::uint32_t lockEntries = 0;
    std::vector<std::string> violations;  // misuse of the platform
};

// Replaces the bus and forgets everything recorded and every handle.
void Reset(Bus bus);
const Records& Recorded();

// Handles of any kind that are open now.
std::size_t OpenHandleCount();
// Open device handles whose path is `path`.
std::size_t OpenDeviceHandles(const std::wstring& path);

// Loads a scenario file (the executable's comes from the variable
// ZEB_SIM_SCENARIO). Returns an empty string and fills `bus`, or a message.
std::string LoadScenario(const char* fileName, Bus* bus);

}  // namespace zeb_simwin
