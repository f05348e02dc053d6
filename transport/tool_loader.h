// The tool's one transport object, g_loader, of the build's own transport:
// ZEB::LinuxLoader in the native Linux build, ZEB::WindowsLoader on Windows
// and on the simulated platform.
#pragma once

#ifdef ZEB_NATIVE_LINUX
#include "transport/linux_loader.h"

extern constinit ZEB::LinuxLoader g_loader;
#else
#include "transport/windows_loader.h"
#endif
