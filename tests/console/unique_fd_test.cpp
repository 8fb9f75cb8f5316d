// The owned descriptor and the whole-run write every host and the signal handlers use.
#include "console/unique_fd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

namespace korveld {
namespace {

bool IsOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

TEST(UniqueFd, ClosesOnceWhenItsLastOwnerGoes)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        UniqueFd a(fds[0]);
        UniqueFd b(std::move(a));
        EXPECT_FALSE(a);
        UniqueFd c;
        c = std::move(b);
        EXPECT_EQ(c.get(), fds[0]);
        EXPECT_TRUE(IsOpen(fds[0]));
        UniqueFd kept(fds[1]);
        EXPECT_EQ(kept.Release(), fds[1]);
    }
    EXPECT_FALSE(IsOpen(fds[0]));
    EXPECT_TRUE(IsOpen(fds[1])) << "a released descriptor was closed";
    ::close(fds[1]);
}

void OnTick(int) {}

// A pipe read slowly by another thread (a page every 3 ms) while a timer interrupts the
// writer every millisecond: writes are cut short, and most of the ones that find the pipe
// full fail with EINTR before taking a byte. Every byte must arrive, in order.
TEST(WriteAll, WritesEveryByteThroughSignalsAndFullDescriptors)
{
    struct Case {
        const char* name;
        bool non_blocking;
    };
    const Case cases[] = {{"blocking, interrupted", false}, {"non-blocking, full", true}};
    struct sigaction tick {
    }, old_tick{};
    tick.sa_handler = OnTick; // no SA_RESTART: a blocked write returns early
    sigemptyset(&tick.sa_mask);
    ASSERT_EQ(::sigaction(SIGALRM, &tick, &old_tick), 0);
    for (const Case& c : cases) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        if (c.non_blocking) {
            ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
        }
        std::string bytes(1 << 18, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>(i * 7 + i / 251);
        }
        // The reader must not take the timer's signals: block them around its start.
        sigset_t alarm, old_mask;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm, &old_mask);
        std::string got;
        std::thread reader([&] {
            char buf[4096];
            for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
                got.append(buf, static_cast<size_t>(n));
                ::usleep(3000);
            }
        });
        pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
        itimerval every_ms{{0, 1000}, {0, 1000}};
        ::setitimer(ITIMER_REAL, &every_ms, nullptr);
        const bool ok = WriteAll(fds[1], bytes);
        itimerval off{};
        ::setitimer(ITIMER_REAL, &off, nullptr);
        ::close(fds[1]);
        reader.join();
        ::close(fds[0]);
        EXPECT_TRUE(ok) << c.name;
        EXPECT_EQ(got.size(), bytes.size()) << c.name;
        EXPECT_TRUE(got == bytes) << c.name;
    }
    ::sigaction(SIGALRM, &old_tick, nullptr);
}

TEST(WriteAll, ReportsADescriptorThatFails)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]);
    const auto old = std::signal(SIGPIPE, SIG_IGN);
    EXPECT_FALSE(WriteAll(fds[1], "nobody reads this"));
    std::signal(SIGPIPE, old);
    ::close(fds[1]);
    EXPECT_FALSE(WriteAll(-1, "x"));
    EXPECT_TRUE(WriteAll(-1, "")) << "nothing to write is no failure";
}

} // namespace
} // namespace korveld
