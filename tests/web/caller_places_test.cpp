// The callers' places shared by the listener and its processes: taken in one process, seen
// and freed in another, none beyond the limit, none once draining.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "web/caller_places.h"

namespace korveld {
namespace {

// A process of its own that takes a place and ends: the place stays until it is released.
pid_t TakeInChild(CallerPlaces& places, bool& taken)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(places.Take(::getpid()) ? 0 : 1);
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    taken = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return pid;
}

TEST(CallerPlaces, PlacesTakenInOneProcessAreCountedAndFreedInAnother)
{
    CallerPlaces places(2);
    bool taken = false;
    const pid_t first = TakeInChild(places, taken);
    EXPECT_TRUE(taken);
    EXPECT_EQ(places.Health().body, "ok 1 of 2\n");
    const pid_t second = TakeInChild(places, taken);
    EXPECT_TRUE(taken);
    const pid_t third = TakeInChild(places, taken);
    EXPECT_FALSE(taken) << "a place beyond the limit";
    EXPECT_EQ(places.Health().status, 503);
    EXPECT_EQ(places.Health().body, "full 2 of 2\n");

    places.Release(third); // had none: nothing changes
    EXPECT_EQ(places.InUse(), 2);
    places.Release(first);
    EXPECT_EQ(places.Health().body, "ok 1 of 2\n");
    TakeInChild(places, taken);
    EXPECT_TRUE(taken) << "the freed place is taken again";
    places.Release(second);

    places.Drain();
    TakeInChild(places, taken);
    EXPECT_FALSE(taken) << "no place while draining";
    EXPECT_EQ(places.Health().status, 503);
    EXPECT_EQ(places.Health().body, "draining 1 of 2\n");
}

} // namespace
} // namespace korveld
