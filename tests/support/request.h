// Read-memory requests as the device expects them, built from the device
// model's constants: the tool's own encoder is what the tests check.
#pragma once

#include <array>
#include <cstdint>

#include "device/zeb_orna.h"

namespace zeb_test {

using Packet = std::array<std::uint8_t, zeb_device::kPacketSize>;

inline void PutLittleEndian32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

inline Packet ReadRequest(std::uint32_t length, std::uint32_t address,
                          std::uint8_t command = zeb_device::kReadMemory) {
    Packet request = {};
    request[0] = command;
    PutLittleEndian32(request.data() + 2, length);
    PutLittleEndian32(request.data() + 6, address);
    return request;
}

}  // namespace zeb_test
