/*
 * Defines the shared Linux loader, initialized at compile time through constinit.
 */
#include "transport/tool_loader.h"

constinit ZEB::LinuxLoader g_loader;
