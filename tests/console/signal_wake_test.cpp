// The signal wake: what it catches wakes its descriptor and is told once; at its end it puts
// back only the actions that are still its own.
#include <gtest/gtest.h>

#include <csignal>

#include <poll.h>

#include "console/signal_wake.h"

namespace korveld {
namespace {

bool Readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

void Other(int) {}

struct sigaction ActionOf(int sig)
{
    struct sigaction now {};
    ::sigaction(sig, nullptr, &now);
    return now;
}

TEST(SignalWake, TellsEachCaughtSignalOnceAndWakesItsDescriptor)
{
    SignalWake wake;
    ASSERT_TRUE(wake.Catch(SIGUSR1));
    ASSERT_TRUE(wake.Catch(SIGUSR2));
    EXPECT_FALSE(Readable(wake.fd()));
    std::raise(SIGUSR2);
    std::raise(SIGUSR1);
    std::raise(SIGUSR1);
    EXPECT_TRUE(Readable(wake.fd()));
    EXPECT_EQ(wake.Take(), (std::vector<int>{SIGUSR1, SIGUSR2}));
    EXPECT_FALSE(Readable(wake.fd()));
    EXPECT_TRUE(wake.Take().empty());
}

TEST(SignalWake, PutsBackOnlyTheActionsThatAreStillItsOwn)
{
    std::signal(SIGUSR1, SIG_DFL);
    std::signal(SIGUSR2, SIG_DFL);
    std::signal(SIGALRM, SIG_IGN);
    {
        SignalWake wake;
        wake.Catch(SIGUSR1);
        wake.Catch(SIGUSR2);
        EXPECT_FALSE(wake.Catch(SIGALRM, nullptr, true)) << "an ignored signal was taken";
        std::signal(SIGUSR2, Other); // someone else's, installed meanwhile
    }
    EXPECT_EQ(ActionOf(SIGUSR1).sa_handler, SIG_DFL);
    EXPECT_EQ(ActionOf(SIGUSR2).sa_handler, Other) << "someone else's handler was replaced";
    EXPECT_EQ(ActionOf(SIGALRM).sa_handler, SIG_IGN);
    std::signal(SIGUSR2, SIG_DFL);
    std::signal(SIGALRM, SIG_DFL);
}

} // namespace
} // namespace korveld
