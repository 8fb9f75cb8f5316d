// Loading SDL at run time: the installed libSDL2 gives a full table, a library that is
// missing or is not SDL gives none (and says why), and every thread sees the one load.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "sdl/sdl_api.h"

namespace korveld {
namespace {

TEST(SdlApi, ResolvesEveryFunctionOrNone)
{
    struct Case {
        const char* library;
        bool loads;
        const char* reason_names; // part of the reason given on failure
    };
    const Case cases[] = {
        {SdlLibraryName, true, ""},
        {"libkorveld-no-such-library.so.0", false, "libkorveld-no-such-library.so.0"},
        // A library that opens but is not SDL: the reason lists what it lacks.
        {"libc.so.6", false, "SDL_SetHint"},
    };
    for (const Case& c : cases) {
        std::string why;
        const std::optional<SdlApi> api = LoadSdlApi(c.library, &why);
        ASSERT_EQ(api.has_value(), c.loads) << c.library << ": " << why;
        if (api) {
            // Every entry of the list names a function the library has.
#define KORVELD_SDL_EXPECT_SET(name) EXPECT_NE(api->name, nullptr) << #name;
            KORVELD_SDL_FUNCTIONS(KORVELD_SDL_EXPECT_SET)
#undef KORVELD_SDL_EXPECT_SET
        } else {
            EXPECT_NE(why.find(c.reason_names), std::string::npos) << c.library << ": " << why;
        }
    }
}

TEST(SdlApi, LoadsOnceForEveryThread)
{
    std::vector<const SdlApi*> seen(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] { seen[i] = LoadedSdl(); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    ASSERT_NE(seen[0], nullptr);
    for (const SdlApi* api : seen) {
        EXPECT_EQ(api, seen[0]);
    }
    EXPECT_EQ(LoadedSdl(), seen[0]);
}

} // namespace
} // namespace korveld
