// The simulation's internal state, shared by its source files only.
#pragma once

#include <deque>
#include <vector>

#include "simwin/bus.h"

namespace zeb_simwin::detail {

enum class Kind { kFree, kDevice, kDeviceSet, kFile };

struct PendingTransfer {
    OVERLAPPED* overlapped;
    bool cancelling = false;  // cancelled, and not yet awaited
};

struct HandleEntry {
    Kind kind = Kind::kFree;
    // kDevice
    std::size_t interfaceIndex = 0;
    bool overlappedIo = false;
    std::deque<std::vector<std::uint8_t>> inputReports;
    std::vector<PendingTransfer> pending;
    // kDevice: set when a transfer ends, reset when one starts
    bool signaled = false;
    // kDeviceSet: the interfaces listed in its pass
    std::vector<std::size_t> members;
    std::uint32_t pass = 0;
    // kFile: a file of the host's file system
    int fd = -1;
    DWORD rights = 0;  // FILE_SHARE_READ and FILE_SHARE_WRITE: what it may do
    DWORD share = 0;
    std::uint64_t device = 0;  // st_dev and st_ino: which file it is
    std::uint64_t inode = 0;
};

struct State {
    Bus bus;
    Records records;
    std::vector<HandleEntry> handles;  // slot i is handle value (i + 1) * 4
    std::vector<bool> vanished;        // per interface
    std::uint32_t writes = 0;
    DWORD lastError = 0;
    bool loaded = false;
};

State& Get();
void Violation(const std::string& what);

}  // namespace zeb_simwin::detail
