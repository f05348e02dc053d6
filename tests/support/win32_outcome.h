// A Win32 call's outcome as a test compares it: "ok", or the last error.
#pragma once

#include <string>

#include "platform/platform.h"

namespace testing_support {

inline std::string Outcome(BOOL ok) {
    return ok ? "ok" : std::to_string(GetLastError());
}

inline std::string Outcome(HANDLE handle) {
    return Outcome(handle != INVALID_HANDLE_VALUE ? TRUE : FALSE);
}

inline std::string Error(DWORD error) {
    return std::to_string(error);
}

}  // namespace testing_support
