// The listener's places for callers, in memory shared with the processes it forks: a caller's
// process takes a place when its WebSocket opens (none free, or the listener draining: the
// busy screen), the listener frees it when it reaps that process, however it ended. Health
// checks and fetches of the page take no place, and every process reads the same count.
#pragma once

#include <atomic>
#include <cstdint>
#include <sys/types.h>

#include "web/web_policy.h"

namespace korveld {

class CallerPlaces {
  public:
    // Throws std::runtime_error when the shared memory cannot be had.
    explicit CallerPlaces(int max_callers);
    ~CallerPlaces();
    CallerPlaces(const CallerPlaces&) = delete;
    CallerPlaces& operator=(const CallerPlaces&) = delete;

    // In a caller's process: takes a place for `pid`; false when all are taken or the
    // listener is draining.
    bool Take(pid_t pid);
    // In the listener, once `pid` has been reaped: its place, if it had one, is free.
    void Release(pid_t pid);
    // From now on no place is taken.
    void Drain();

    int InUse() const;
    HealthAnswer Health() const;

  private:
    std::atomic<int32_t>& Draining() const { return cells_[0]; }
    std::atomic<int32_t>& Place(int i) const { return cells_[1 + i]; }

    int max_ = 0;
    size_t bytes_ = 0;
    std::atomic<int32_t>* cells_ = nullptr; // draining, then a pid or 0 for each place
};

} // namespace korveld
