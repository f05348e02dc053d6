// The raw probes' request/reply loop, whatever carries the reports: the
// Windows probe runs it over WriteFile and ReadFile, the hidraw probe over
// write and read on the node. A dump reads both regions once, in 48-byte
// requests, with nothing else in the loop; a soak repeats those requests
// with every read bounded and counts the replies that came late.
#pragma once

#include <cstdint>

#include "device/zeb_orna.h"

namespace zeb_probe {

constexpr std::uint32_t kPacketSize = zeb_device::kPacketSize;
constexpr std::int32_t kReadLimitMs = 2000;

// One platform's way of moving a 64-byte packet (without a report ID).
class Port {
public:
    enum class Read { kDone, kTimedOut, kFailed };
    virtual ~Port() = default;
    // False on failure, with the platform's error in *error.
    virtual bool Write(const std::uint8_t* packet, std::int64_t* error) = 0;
    // Waits at most limitMs, or without bound when limitMs is negative.
    virtual Read ReadPacket(std::uint8_t* packet, std::int32_t limitMs, std::int64_t* error) = 0;
};

// Reads both regions once, each read waited for at most limitMs (without
// bound when negative), and prints "NAME: N transactions in T us, U us
// each"; 0 on success, else 1 with the failure printed.
int Dump(const char* name, Port& port, std::int32_t limitMs);

// Runs `transactions` requests with reads bounded by kReadLimitMs. A read
// that runs out of time counts as a late reply; the replies of earlier
// requests that arrive afterwards are passed over. Prints
// "NAME: soak of N transactions: L late replies (first at transaction K)";
// 0 when no reply came late, 1 otherwise or on a failure.
int Soak(const char* name, Port& port, std::uint64_t transactions);

// What the program's arguments ask for: nothing for a dump with unbounded
// reads, "--bounded" for a dump whose reads wait at most kReadLimitMs,
// "--soak N" for a soak of N transactions.
struct Mode {
    bool bounded = false;
    std::uint64_t soak = 0;
};
// False, with the usage printed, on other arguments.
bool ParseArguments(const char* name, int argc, char** argv, Mode* mode);

// The dump or the soak that `mode` asks for; the program's exit status.
int Run(const char* name, Port& port, const Mode& mode);

}  // namespace zeb_probe
