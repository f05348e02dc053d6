// The progress sequence that the console tests show, once in a child
// process whose standard output is a file, once on a real console.
#pragma once

#include <cstdint>

namespace zeb_test {

inline constexpr char kConsoleProbeArg[] = "--console-probe";

// Exit codes of the probe: whether its standard output was a console.
inline constexpr int kProbeNoConsole = 10;
inline constexpr int kProbeOnConsole = 11;

struct ProgressCall {
    std::uint32_t index;
    std::int32_t percent;
};
inline constexpr ProgressCall kProbeCalls[] = {{0, 1}, {0, 100}, {1, 7}};

// Prints ">>  " and makes the calls of kProbeCalls; returns kProbeNoConsole or
// kProbeOnConsole.
int RunConsoleProbe();

}  // namespace zeb_test
