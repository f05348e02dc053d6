// The platform seam: the one header through which the tool reaches Windows.
// On Windows these are the real SDK headers; in the native Linux build the
// POSIX layer provides the driver's subset; elsewhere our simulated Windows
// platform provides the same names.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// clang-format off
#include <windows.h>
#include <setupapi.h>
// mingw's hidsdi.h has no C linkage guard of its own.
extern "C" {
#include <hidsdi.h>
}
// clang-format on
#elif defined(ZEB_NATIVE_LINUX)
#include "posix/win32.h"
#else
#include "simwin/win32.h"
#endif
