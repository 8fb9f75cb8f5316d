// Owned file descriptors and the one way every host writes a run of bytes to a descriptor.
// Both are safe to use from a signal handler: UniqueFd::Reset only calls close, WriteAll
// only write and poll.
#pragma once

#include <string_view>

namespace korveld {

// A descriptor closed when its owner goes; -1 owns nothing. Move-only.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int Release() noexcept
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes what is owned (never retried: on Linux the descriptor is gone after any
    // close) and owns `fd` instead.
    void Reset(int fd = -1) noexcept;

  private:
    int fd_ = -1;
};

// Writes every byte of `bytes` to `fd`: a write cut short or interrupted by a signal goes
// on with the rest, and a non-blocking descriptor that is full is waited for. Returns false
// when the descriptor fails (the bytes not yet written are lost). Async-signal-safe.
bool WriteAll(int fd, std::string_view bytes) noexcept;

} // namespace korveld
