/*
 * Reserves one inaccessible mapping and opens every second page of it, one page per row, which
 * makes the pitch two pages and puts a guard page on either side of each row. A step that fails
 * leaves base_ null, which ok() reports and the destructor skips.
 */
#include "tests/support/guarded_plane.h"

#include <sys/mman.h>
#include <unistd.h>

namespace zx::test {

GuardedPlane::GuardedPlane(int left, int right, int top, int bottom, bool atRight)
    : left_(left), right_(right), top_(top), bottom_(bottom) {
    const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const int width = right - left + 1;
    const int rows = bottom - top + 1;
    if (width <= 0 || rows <= 0 || static_cast<size_t>(width) > page) return;
    // Page 0 guards; row k lives in page 2k + 1, page 2k + 2 guards.
    bytes_ = (2 * static_cast<size_t>(rows) + 1) * page;
    void* m = ::mmap(nullptr, bytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return;
    base_ = static_cast<uint8_t*>(m);
    for (int k = 0; k < rows; ++k) {
        if (::mprotect(base_ + (2 * static_cast<size_t>(k) + 1) * page, page,
                       PROT_READ | PROT_WRITE) != 0) {
            ::munmap(base_, bytes_);
            base_ = nullptr;
            return;
        }
    }
    pitch_ = static_cast<int32_t>(2 * page);
    const size_t offset = atRight ? page - static_cast<size_t>(width) : 0;
    // Sample (left, top) is the first readable byte of row 0.
    uint8_t* first = base_ + page + offset;
    // The origin may itself lie outside the open rows: with left = -2 and top = -3 it is first + 3
    // * pitch_ + 2.
    origin_ = first - static_cast<ptrdiff_t>(top) * pitch_ - left;
}

GuardedPlane::~GuardedPlane() {
    if (base_) ::munmap(base_, bytes_);
}

}  // namespace zx::test
