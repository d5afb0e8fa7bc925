// One time limit for a whole exchange, however many connections, proxies, redirects and
// retries it takes: each step is given only what is left of it.
#pragma once

#include <algorithm>
#include <chrono>

namespace WinCommon {

class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    // Starts now; a limit of zero or less means none.
    explicit Deadline(long limitMs)
        : unlimited_(limitMs <= 0), end_(Clock::now() + std::chrono::milliseconds(limitMs > 0 ? limitMs : 0)) {}

    bool Unlimited() const { return unlimited_; }
    bool Expired() const { return !unlimited_ && Clock::now() >= end_; }

    // Whole milliseconds left, rounded up so that a step given them ends at or after the
    // deadline, never before it; 0 once it has passed. Unlimited: `whenUnlimited`.
    long RemainingMs(long whenUnlimited = 0) const {
        if (unlimited_) return whenUnlimited;
        const auto left = end_ - Clock::now();
        if (left <= Clock::duration::zero()) return 0;
        return static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }

    // A step's own limit, cut to what is left of the deadline (its own limit alone when there
    // is none; 0 in both means no limit).
    long Within(long stepLimitMs) const {
        if (unlimited_) return stepLimitMs;
        const long left = std::max(RemainingMs(), 1L);
        return stepLimitMs > 0 ? std::min(stepLimitMs, left) : left;
    }

private:
    bool unlimited_;
    Clock::time_point end_;
};

}  // namespace WinCommon
