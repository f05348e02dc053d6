// Strict numbers for the harnesses' input: the simulated platform's scenario
// files and the emulator's options. The whole text must be the number, in
// decimal (no leading zero, so that "010" is not taken for octal 8 or for
// 10) or as 0x and hexadecimal digits: no sign, no blank, nothing behind it.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zeb_device {

// The number in [low, high], or nothing.
inline std::optional<std::uint64_t> ParseNumber(std::string_view text, std::uint64_t low,
                                                std::uint64_t high) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.empty() || (text.size() > 1 && text[0] == '0')) {
        return std::nullopt;
    }
    // For an unsigned type std::from_chars takes no sign, no blank and no
    // prefix, and says when the number does not fit.
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    if (error != std::errc{} || stop != end || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

}  // namespace zeb_device
