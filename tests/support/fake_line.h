// A line and a clock of a test's own for the line host, and a sink that records what it is
// given: the pump runs in the test's process, time passing only in its waits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "console/host.h"
#include "vt/line.h"

namespace korveld::test {

inline constexpr int ReadFd = 1000; // the fake line's descriptors: never polled for real
inline constexpr int WriteFd = 1001;

// A line that holds what the far end sends until read, takes `room` bytes a write (all when
// negative), and reports `queued` bytes unsent besides those it holds itself.
class FakeLine final : public Line {
  public:
    int read_fd() const override { return ReadFd; }
    int write_fd() const override { return WriteFd; }
    Io Read(std::string& bytes) override
    {
        bytes += std::exchange(taken_in, {});
        if (!incoming.empty()) {
            bytes += incoming.front();
            incoming.pop_front();
        }
        return gone && incoming.empty() ? Io::Gone : Io::Ok;
    }
    Io Write(std::string_view bytes, size_t& taken) override
    {
        if (hold_writes) {
            taken = bytes.size();
            held.append(bytes);
            return Io::Ok;
        }
        taken = room < 0 ? bytes.size() : std::min(bytes.size(), static_cast<size_t>(room));
        written.append(bytes.substr(0, taken));
        return Io::Ok;
    }
    size_t Queued() const override { return queued + held.size(); }
    bool HoldsOutput() const override { return !held.empty(); }
    int64_t ServiceAtMs() const override { return service_at_ms; }
    // Sends what it holds where there is room; the time it asked for is then used up.
    Io Service() override
    {
        ++services;
        service_at_ms = -1;
        if (room != 0) {
            written += std::exchange(held, {});
        }
        return Io::Ok;
    }

    std::deque<std::string> incoming; // each element arrives with one read
    std::string written;
    long room = -1;
    size_t queued = 0;
    bool gone = false;
    // Like a library between the host and the socket: every write is taken whole and held
    // until Service() finds room.
    bool hold_writes = false;
    std::string held;
    int64_t service_at_ms = -1;
    int services = 0;
    // Input such a library has taken off the socket: Read hands it on, poll no longer sees it.
    std::string taken_in;
};

// Time passes only in waits, and at once; a wait without end and without input fails.
class FakeClock final : public LineClock {
  public:
    explicit FakeClock(FakeLine& line) : line_(line) {}
    int64_t NowMs() override { return now_ms; }
    int Poll(pollfd* fds, nfds_t count, int timeout_ms) override
    {
        int ready = 0;
        for (nfds_t i = 0; i < count; ++i) {
            fds[i].revents = 0;
            if (fds[i].fd == ReadFd && (!line_.incoming.empty() || line_.gone)) {
                fds[i].revents = POLLIN;
            } else if (fds[i].fd == WriteFd && line_.room != 0) {
                fds[i].revents = POLLOUT;
            }
            ready += fds[i].revents != 0 ? 1 : 0;
        }
        if (ready == 0) {
            if (timeout_ms < 0) {
                throw std::runtime_error("a wait without end");
            }
            now_ms += timeout_ms;
            ++waits;
        }
        return ready;
    }
    int64_t now_ms = 5000;
    int waits = 0;

  private:
    FakeLine& line_;
};

struct Recorder final : KeySink {
    void Key(KeyEvent key) override { keys.push_back(key); }
    void PastedKey(KeyEvent key, uint32_t paste) override
    {
        keys.push_back(key);
        pastes.push_back(paste);
    }
    void Break() override { ++breaks; }
    std::vector<KeyEvent> keys;
    std::vector<uint32_t> pastes;
    int breaks = 0;
};

} // namespace korveld::test
