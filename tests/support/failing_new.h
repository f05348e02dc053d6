#pragma once

namespace testing_support {
// While true, every nothrow array allocation fails.
bool& FailArrayAllocations();
}  // namespace testing_support
