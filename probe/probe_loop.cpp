/*
 * Drives read requests through a Port and prints what came of them. ParseArguments fills a Mode,
 * and Run picks from it either Dump, which times one pass over both regions, or Soak, which
 * repeats that pass and counts replies that miss the limit. Both take their requests from
 * NthRequest by transaction number and send and receive in a single packet buffer. They return the
 * process's exit status, having printed the reason for a failure.
 */
#include "probe/probe_loop.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "device/zeb_orna.h"

namespace zeb_probe {

namespace {

using zeb_device::kReplyDataOffset;

struct Request {
    std::uint32_t address;
    std::uint32_t length;
};

constexpr std::uint32_t kChunk = zeb_device::kMaxReadLength;
constexpr std::uint8_t kReplyOk = zeb_device::kReadMemory | zeb_device::kReplyBit;
constexpr zeb_device::RegionInfo kRegions[] = {
    {zeb_device::kUserStoreAddress, zeb_device::kUserStoreSize},
    {zeb_device::kDebugStoreAddress, zeb_device::kDebugStoreSize}};

// Rounds up, so a partial chunk at the end gets its own request: with 48-byte chunks, 100 bytes
// need (100 + 47) / 48 = 3.
constexpr std::uint32_t Chunks(std::uint32_t size) {
    return (size + kChunk - 1) / kChunk;
}
constexpr std::uint32_t kDumpTransactions =
    Chunks(zeb_device::kUserStoreSize) + Chunks(zeb_device::kDebugStoreSize);

// Transaction n of a dump, or of a soak, which goes round the dump's.
Request NthRequest(std::uint64_t n) {
    // The remainder makes transaction kDumpTransactions start again at the first region.
    auto chunk = static_cast<std::uint32_t>(n % kDumpTransactions);
    for (const zeb_device::RegionInfo& region : kRegions) {
        if (chunk < Chunks(region.size)) {
            const std::uint32_t offset = chunk * kChunk;
            // Only a region's last chunk can be short: in the 100-byte example, chunk 2 starts at
            // offset 96 and asks for 4 bytes.
            const std::uint32_t left = region.size - offset;
            return {region.address + offset, left < kChunk ? left : kChunk};
        }
        // Makes the number relative to the next region: if the first has 3 chunks, number 4
        // becomes chunk 1 of the second.
        chunk -= Chunks(region.size);
    }
    return {};
}

void FillRequest(const Request& request, std::uint8_t* packet) {
    // The buffer still holds the previous reply, which must not leak into the request.
    std::memset(packet, 0, kPacketSize);
    packet[0] = zeb_device::kReadMemory;
    // Both numbers go out low byte first: a length of 48 puts 0x30 in byte 2 and zeros in bytes 3
    // to 5.
    for (int i = 0; i < 4; ++i) {
        packet[2 + i] = static_cast<std::uint8_t>(request.length >> (8 * i));
        packet[6 + i] = static_cast<std::uint8_t>(request.address >> (8 * i));
    }
}

// The device's good reply to `request` from its default contents.
bool IsReplyTo(const Request& request, const std::uint8_t* packet) {
    if (packet[0] != kReplyOk) {
        return false;
    }
    for (std::uint32_t i = 0; i < request.length; ++i) {
        if (packet[kReplyDataOffset + i] != zeb_device::DefaultByte(request.address + i)) {
            return false;
        }
    }
    return true;
}

int Failed(const char* name, const char* what, std::int64_t error, std::uint64_t n) {
    // Transactions are counted from 0 in the code and from 1 in the output.
    std::printf("%s: %s failed (%" PRId64 ") at transaction %" PRIu64 "\n", name, what, error,
                n + 1);
    return 1;
}

}  // namespace

int Dump(const char* name, Port& port, std::int32_t limitMs) {
    const auto start = std::chrono::steady_clock::now();
    std::uint8_t packet[kPacketSize];
    std::int64_t error = 0;
    for (std::uint32_t n = 0; n < kDumpTransactions; ++n) {
        FillRequest(NthRequest(n), packet);
        if (!port.Write(packet, &error)) {
            return Failed(name, "write", error, n);
        }
        // Here a time-out ends the run like a failure, while Soak counts it and goes on.
        if (port.ReadPacket(packet, limitMs, &error) != Port::Read::kDone) {
            return Failed(name, "read", error, n);
        }
        // Only the code is checked, so a dump works whatever the device has stored.
        if (packet[0] != kReplyOk) {
            std::printf("%s: reply code 0x%02X\n", name, packet[0]);
            return 1;
        }
    }
    const auto us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %u transactions in %.0f us, %.1f us each\n", name, kDumpTransactions, us,
                us / kDumpTransactions);
    return 0;
}

int Soak(const char* name, Port& port, std::uint64_t transactions) {
    std::uint8_t packet[kPacketSize];
    std::int64_t error = 0;
    std::uint64_t late = 0;
    std::uint64_t firstLate = 0;
    for (std::uint64_t n = 0; n < transactions; ++n) {
        const Request request = NthRequest(n);
        FillRequest(request, packet);
        if (!port.Write(packet, &error)) {
            return Failed(name, "write", error, n);
        }
        // Replies to earlier requests that came after their time-out are
        // passed over; the wait for this one's stays bounded all the same.
        for (;;) {
            const Port::Read read = port.ReadPacket(packet, kReadLimitMs, &error);
            if (read == Port::Read::kFailed) {
                return Failed(name, "read", error, n);
            }
            if (read == Port::Read::kTimedOut) {
                // The old count is tested, so only the first late reply sets firstLate.
                if (late++ == 0) {
                    firstLate = n + 1;
                }
                // Goes on to the next request. The reply to this one may still arrive and is then
                // read in a later round, where IsReplyTo has to tell it apart.
                break;
            }
            if (IsReplyTo(request, packet)) {
                break;
            }
            // A good code with other data is taken for an earlier reply and read past; any other
            // code ends the soak.
            if (packet[0] != kReplyOk) {
                std::printf("%s: reply code 0x%02X\n", name, packet[0]);
                return 1;
            }
        }
    }
    std::printf("%s: soak of %" PRIu64 " transactions: %" PRIu64 " late replies", name,
                transactions, late);
    if (late > 0) {
        std::printf(" (first at transaction %" PRIu64 ")", firstLate);
    }
    std::printf("\n");
    return late == 0 ? 0 : 1;
}

bool ParseArguments(const char* name, int argc, char** argv, Mode* mode) {
    *mode = Mode{};
    bool known = argc == 1;
    // The first character must be 1 to 9 because strtoull would also take a sign or leading
    // spaces, and because a count of 0 means "no soak" to Run.
    if (argc == 2 && std::strcmp(argv[1], "--bounded") == 0) {
        mode->bounded = true;
        known = true;
    } else if (argc == 3 && std::strcmp(argv[1], "--soak") == 0 && argv[2][0] >= '1' &&
               argv[2][0] <= '9') {
        char* end = nullptr;
        mode->soak = std::strtoull(argv[2], &end, 10);
        // Refuses trailing characters: "12x" stops at the x. `mode` is then already changed, so it
        // counts only when this function returns true.
        known = *end == '\0';
    }
    if (!known) {
        std::printf("usage: %s [--bounded | --soak TRANSACTIONS]\n", name);
    }
    return known;
}

int Run(const char* name, Port& port, const Mode& mode) {
    if (mode.soak > 0) {
        return Soak(name, port, mode.soak);
    }
    // A limit of -1 lets each read block until a reply comes.
    return Dump(name, port, mode.bounded ? kReadLimitMs : -1);
}

}  // namespace zeb_probe
