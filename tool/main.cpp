#include "tool/dump_driver.h"

// The command line and the environment are ignored.
int main() {
    return ZebOrnaDumpMain();
}
