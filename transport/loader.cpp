/*
 * Defines the shared success status: code 0, null text, initialized at compile time.
 */
#include "transport/loader.h"

constinit const LoaderStatus g_successStatus = {0, 0, 0, nullptr};
