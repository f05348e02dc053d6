#pragma once

namespace zeb_test {
// While true, every nothrow array allocation fails.
bool& FailArrayAllocations();
}  // namespace zeb_test
