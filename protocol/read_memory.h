// The read-memory command: one request packet, one reply packet.
//
// Request: 0x01, 0x00, length (u32 LE, 1..48), address (u32 LE), zeros.
// Reply:   0x81 when the read was carried out, data from offset 16.
#pragma once

#include <cstdint>

#include "transport/loader.h"

namespace ZEB {

constexpr std::uint8_t kReadMemoryCommand = 0x01;
constexpr std::uint8_t kReplyBit = 0x80;
constexpr std::uint32_t kReplyDataOffset = 16;
constexpr std::uint32_t kMaxChunk = ZEB::kPacketSize - kReplyDataOffset;  // 48

// The code of a "Send failure" whose reply byte 0 is 0x00. A reply byte is
// at most 255, so this number can only mean that case.
constexpr std::int32_t kZeroReplyCode = 256;
// The code of a ReadMemory call refused because its length is 0 or above 48.
constexpr std::int32_t kBadLengthCode = 257;

using ProgressFn = void (*)(std::uint32_t index, std::int32_t percent);

// One transaction on device `index`: reads `length` bytes (1 to 48) from
// `address` into `destination`, or tests the reply and drops its data when
// `destination` is null.
LoaderStatus ReadMemory(ZEB::Loader& loader, std::uint32_t index, std::uint32_t address,
                        std::uint32_t length, std::uint8_t* destination);

// Reads `length` bytes from `start` into `destination` in chunks of at most
// 48 bytes, stopping at the first failure. Each time the whole-number
// percentage of progressTotal changes, calls progress(index, percent). A
// progressTotal of 0 shows no progress.
LoaderStatus ReadMemoryRange(ZEB::Loader& loader, std::uint32_t index, std::uint32_t start,
                             std::uint8_t* destination, std::uint32_t length,
                             std::uint32_t progressTotal, ProgressFn progress);

}  // namespace ZEB
