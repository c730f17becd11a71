// A sample plane of which exactly one rectangle is readable: every row of the rectangle lies
// in a page of its own, against the end of the page (or its start), with an inaccessible page
// above, below and between the rows. A kernel that reads one byte to the right of (or left of)
// the rectangle, or one row beyond it, faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

namespace zx::test {

class GuardedPlane {
public:
    // Columns left..right and rows top..bottom (inclusive, relative to the origin sample) are
    // readable and writable. atRight places each row against the end of its page, else against
    // its start.
    GuardedPlane(int left, int right, int top, int bottom, bool atRight);
    ~GuardedPlane();
    GuardedPlane(const GuardedPlane&) = delete;
    GuardedPlane& operator=(const GuardedPlane&) = delete;

    bool ok() const { return base_ != nullptr; }
    uint8_t* origin() const { return origin_; }
    int32_t pitch() const { return pitch_; }
    uint8_t& at(int x, int y) { return origin_[static_cast<ptrdiff_t>(y) * pitch_ + x]; }
    int left() const { return left_; }
    int right() const { return right_; }
    int top() const { return top_; }
    int bottom() const { return bottom_; }
    // Every readable sample from fill(x, y).
    template <typename F>
    void Fill(F fill) {
        for (int y = top_; y <= bottom_; ++y) {
            for (int x = left_; x <= right_; ++x) at(x, y) = static_cast<uint8_t>(fill(x, y));
        }
    }

private:
    uint8_t* base_ = nullptr;
    size_t bytes_ = 0;
    uint8_t* origin_ = nullptr;
    int32_t pitch_ = 0;
    int left_, right_, top_, bottom_;
};

}  // namespace zx::test
