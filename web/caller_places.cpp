/*
 * Keeps the count of callers in one anonymous shared mapping of atomics, which forked processes
 * change without a lock. Take claims a zero cell by swapping in a pid, Release swaps that pid back
 * to zero, and Drain sets the flag that Take reads before each cell. The object must be built
 * before the fork, or the processes would not share its cells.
 */
#include "web/caller_places.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include <sys/mman.h>

namespace korveld {

CallerPlaces::CallerPlaces(int max_callers) : max_(max_callers < 0 ? 0 : max_callers)
{
    // A lock-based atomic could keep its lock in one process's private memory, which the others
    // would not see.
    static_assert(std::atomic<int32_t>::is_always_lock_free);
    const size_t cells = 1 + static_cast<size_t>(max_);
    bytes_ = sizeof(std::atomic<int32_t>) * cells;
    void* memory =
        ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        throw std::runtime_error(std::string("no shared memory for the callers: ") +
                                 std::strerror(errno));
    }
    cells_ = static_cast<std::atomic<int32_t>*>(memory);
    for (size_t i = 0; i < cells; ++i) {
        new (&cells_[i]) std::atomic<int32_t>(0); // no place taken, not draining
    }
}

CallerPlaces::~CallerPlaces()
{
    ::munmap(cells_, bytes_);
}

bool CallerPlaces::Take(pid_t pid)
{
    for (int i = 0; i < max_; ++i) {
        if (Draining().load() != 0) {
            return false;
        }
        // Set anew for each cell, since a failed exchange overwrites it with the pid found there.
        int32_t free_place = 0;
        if (Place(i).compare_exchange_strong(free_place, pid)) {
            return true;
        }
    }
    return false;
}

void CallerPlaces::Release(pid_t pid)
{
    for (int i = 0; i < max_; ++i) {
        int32_t taken = pid;
        if (Place(i).compare_exchange_strong(taken, 0)) {
            return;
        }
    }
}

void CallerPlaces::Drain()
{
    Draining().store(1);
}

int CallerPlaces::InUse() const
{
    int n = 0;
    for (int i = 0; i < max_; ++i) {
        n += Place(i).load() != 0 ? 1 : 0;
    }
    return n;
}

HealthAnswer CallerPlaces::Health() const
{
    return HealthOf(InUse(), max_, Draining().load() != 0);
}

} // namespace korveld
