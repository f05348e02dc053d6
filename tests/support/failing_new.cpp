// Array allocation that a test can make fail, to show what the driver does
// when the heap cannot supply a region buffer. Every array form goes to
// malloc and free, so that allocation and release always match.
#include "tests/support/failing_new.h"

#include <cstdlib>
#include <new>

namespace zeb_test {
bool& FailArrayAllocations() {
    static bool fail = false;
    return fail;
}
}  // namespace zeb_test

void* operator new[](std::size_t size) {
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    if (zeb_test::FailArrayAllocations()) {
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
