// The song composer as a library: score text in, HSC-Tracker module bytes out. The
// compose_song tool, its tests and its fuzz target all call CompileScore.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korveld {

// A fault in a score: the line it is on (counted from 1; 1 for what the whole score lacks)
// and what is wrong, in one line of text.
struct ScoreError {
    int line = 0;
    std::string message;
};

struct ComposedSong {
    std::string title;           // from the score's "song" line
    std::vector<uint8_t> module; // the module file, byte for byte
};

// Compiles the text of one score. Returns the module, or the first fault found.
std::variant<ComposedSong, ScoreError> CompileScore(std::string_view text);

} // namespace korveld
