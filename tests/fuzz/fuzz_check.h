// The check every fuzz target makes of what it found: a broken expectation ends the run, so
// the fuzzer reports the input that broke it.
#pragma once

#include <cstdlib>

namespace korveld::fuzz {

inline void Require(bool ok)
{
    if (!ok) {
        std::abort();
    }
}

} // namespace korveld::fuzz
