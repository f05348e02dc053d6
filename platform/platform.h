// The platform seam: the one header through which the tool reaches Windows.
// On Windows these are the real SDK headers; elsewhere our simulated Windows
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
#else
#include "simwin/win32.h"
#endif
