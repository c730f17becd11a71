// The progress line of a run on standard error, shown only when that is a terminal: each
// update written over the last, at most four a second, the first once a delay has passed since
// the run began (the encode shows one at once, the decode after a second).
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace zxhost {

class ProgressLine {
public:
    explicit ProgressLine(std::chrono::milliseconds delay = std::chrono::milliseconds(0))
        : terminal_(::isatty(STDERR_FILENO) == 1),
          delay_(delay),
          start_(std::chrono::steady_clock::now()) {}

    // Whether an update is due now; when it is, the caller shows one.
    bool Due() {
        if (!terminal_) return false;
        const auto now = std::chrono::steady_clock::now();
        if (now - start_ < delay_) return false;
        if (updated_ && now - last_ < std::chrono::milliseconds(250)) return false;
        updated_ = true;
        last_ = now;
        return true;
    }
    void Show(const std::string& line) {
        std::fprintf(stderr, "\r%-78s", line.c_str());
        std::fflush(stderr);
        visible_ = true;
    }
    // Blanks the line before other text goes to standard error.
    void Clear() {
        if (!visible_) return;
        std::fprintf(stderr, "\r%-78s\r", "");
        visible_ = false;
    }
    // No line at all (standard error carries what the run writes).
    void Off() { terminal_ = false; }
    double Seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    bool terminal_;
    std::chrono::milliseconds delay_;
    std::chrono::steady_clock::time_point start_, last_;
    bool updated_ = false;
    bool visible_ = false;
};

}  // namespace zxhost
