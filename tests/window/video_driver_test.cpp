// Which SDL video driver the window runs on: a display server's driver always, SDL's
// stand-ins that show nothing only when SDL_VIDEODRIVER names them; and the drivers offered
// to SDL from the display servers the environment names.
#include <gtest/gtest.h>

#include "window/video_driver.h"

namespace korveld {
namespace {

TEST(VideoDriver, StandInsOnlyWhenAskedFor)
{
    struct Case {
        const char* driver;
        const char* requested;
        bool accepted;
    };
    const Case cases[] = {
        {"x11", "", true},
        {"wayland", "", true},
        {"KMSDRM", "x11", true}, // a real driver, whatever was asked
        {"offscreen", "", false},
        {"dummy", "", false},
        {"evdev", "", false},
        {"offscreen", "x11", false},
        {"offscreen", "offscreen", true},
        {"dummy", "DUMMY", true},
        {"dummy", "x11, dummy", true},
        {"dummy", "dummyx", false},
        {"", "", false}, // no driver at all
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VideoDriverAccepted(c.driver, c.requested), c.accepted)
            << c.driver << " with SDL_VIDEODRIVER=" << c.requested;
    }
    EXPECT_EQ(VideoDriversToTry(true, false), "x11");
    EXPECT_EQ(VideoDriversToTry(false, true), "wayland");
    EXPECT_EQ(VideoDriversToTry(true, true), "x11,wayland");
    EXPECT_EQ(VideoDriversToTry(false, false), "");
}

} // namespace
} // namespace korveld
