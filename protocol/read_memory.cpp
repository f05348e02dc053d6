/*
 * Reads device memory through a loader, one request report and one reply report at a time. The
 * single read checks the length, builds the packet, sends it, and copies data out once the reply's
 * first byte confirms the command. The range read calls it in a loop, moving address and
 * destination forward together. The first failed status ends the work and goes back to the caller,
 * with chunks copied so far left in the destination.
 */
#include "protocol/read_memory.h"

#include <cstring>

namespace ZEB {

namespace {

constexpr LoaderStatus SendFailure(std::int32_t code) {
    return {code, 0, 0, L"Send failure"};
}

void PutLittleEndian32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

}  // namespace

LoaderStatus ReadMemory(ZEB::Loader& loader, std::uint32_t index, std::uint32_t address,
                        std::uint32_t length, std::uint8_t* destination) {
    if (length == 0 || length > kMaxChunk) {
        return {kBadLengthCode, 0, 0, L"Read length out of range"};
    }
    std::uint8_t request[ZEB::kPacketSize] = {};
    request[0] = kReadMemoryCommand;
    PutLittleEndian32(request + 2, length);
    PutLittleEndian32(request + 6, address);

    const LoaderStatus written = loader.WriteReport(index, request);
    if (Failed(written)) {
        return written;
    }
    std::uint8_t reply[ZEB::kPacketSize];
    const LoaderStatus read = loader.ReadReport(index, reply);
    if (Failed(read)) {
        return read;
    }
    const std::uint8_t expected = request[0] | kReplyBit;
    if (reply[0] != expected) {
        // A nonzero wrong byte is the code itself, so a reply starting 0x05 gives 5; a zero byte
        // becomes 256, since code 0 would not stand out as a failure.
        return SendFailure(reply[0] == 0 ? kZeroReplyCode : reply[0]);
    }
    if (destination != nullptr) {
        std::memcpy(destination, reply + kReplyDataOffset, length);
    }
    return g_successStatus;
}

LoaderStatus ReadMemoryRange(ZEB::Loader& loader, std::uint32_t index, std::uint32_t start,
                             std::uint8_t* destination, std::uint32_t length,
                             std::uint32_t progressTotal, ProgressFn progress) {
    std::uint32_t done = 0;
    std::uint32_t last = 0;
    while (done < length) {
        // A length of 100 is read as 48, 48 and 4. Because done < length here, the subtraction
        // cannot wrap.
        const std::uint32_t chunk = length - done < kMaxChunk ? length - done : kMaxChunk;
        const LoaderStatus status =
            ReadMemory(loader, index, start + done, chunk, destination + done);
        if (Failed(status)) {
            return status;
        }
        done += chunk;
        if (progressTotal == 0) {
            continue;
        }
        // 64-bit product: exact for every 32-bit length.
        const auto percent = static_cast<std::uint32_t>(std::uint64_t{done} * 100 / progressTotal);
        if (percent != last) {
            progress(index, static_cast<std::int32_t>(percent));
            last = percent;
        }
    }
    return g_successStatus;
}

}  // namespace ZEB
