// The Windows test program. With --console-probe it is the child process of
// the redirected-console test instead.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/windows/console_probe.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], zeb_test::kConsoleProbeArg) == 0) {
        return zeb_test::RunConsoleProbe();
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
