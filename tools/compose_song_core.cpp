// The song composer: compiles the text of a score (format in assets/songs/README.md) into
// an HSC-Tracker module (layout in music/hsc_layout.h), checking on the way everything the
// module relies on to play and loop as written.
//
// Instrument record: 0/1 carrier/modulator AM-VIB-EGT-KSR-MULT, 2/3 carrier/modulator KSL-TL,
// 4/5 AR-DR, 6/7 SL-RR, 8 feedback (bits 1-3) and connection (bit 0), 9/10 waveforms,
// 11 fine tune in the high nibble (added to every F-number). The player inverts bit 7 of
// bytes 2 and 3 when bit 6 is set, so we store the level bytes with that swap applied:
// KSL 1, TL 0x3F is register value 0x7F and is stored as 0xFF.
// Note byte: 0 none, 1-96 note (byte = MIDI note - 12, so C-4 is 48), 0x7F key off, bit 7
// set: instrument change, the effect byte naming the instrument. A new instrument keys the
// channel off; attenuation and feedback effects last until the next instrument change.
#include "tools/compose_song_core.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <sstream>
#include <tuple>
#include <utility>

#include "music/hsc_layout.h"

namespace korveld {
namespace {

// The layout sizes become int here because parsed numbers, row offsets and the -1 marks used below
// are signed. Compared with an unsigned size, a negative value would turn into a huge one.
constexpr int Rows = static_cast<int>(hsc::Rows);
constexpr int Channels = static_cast<int>(hsc::Channels);
constexpr int InstrumentCount = static_cast<int>(hsc::InstrumentCount);
constexpr int InstrumentBytes = static_cast<int>(hsc::InstrumentBytes);
constexpr int OrderOffset = static_cast<int>(hsc::OrderOffset);
constexpr int OrderBytes = static_cast<int>(hsc::OrderBytes);
constexpr int PatternOffset = static_cast<int>(hsc::PatternOffset);
constexpr int PatternBytes = static_cast<int>(hsc::PatternBytes);
constexpr int MaxPatterns = static_cast<int>(hsc::MaxPatterns);
constexpr int MaxPositions = static_cast<int>(hsc::Positions);
constexpr int MaxLength = static_cast<int>(hsc::MaxLength);
constexpr uint8_t KeyOff = hsc::KeyOff;
constexpr uint8_t EndOfSong = hsc::EndOfSong;
constexpr int DefaultSpeed = 2; // ticks per row after a rewind

// F-numbers of C# up to C within one block; a note's block is (byte - 1) / 12.
constexpr std::array<int, 12> FNumbers = {363, 385, 408, 432, 458, 485,
                                          514, 544, 577, 611, 647, 686};

// A score line sets just the fields it names, so these defaults stand for the rest: no attenuation
// (level 0 is the loudest) and the fastest attack and release. OperatorLine keeps each number
// within the width of its register field, and Record relies on that when it joins the fields
// without masking them.
struct Operator {
    int mult = 1, level = 0, ksl = 0, attack = 15, decay = 0, sustain = 0, release = 15, wave = 0;
    bool tremolo = false, vibrato = false, hold = false, ksr = false;
};

// Cells and PlayState refer to an instrument by its index in Song::instruments, the order of
// definition, until Module turns that index into a slot. Names are compared with their case.
struct Instrument {
    std::string name;
    int line = 0;
    Operator mod, car;
    int feedback = 0;
    bool additive = false;
    int tune = 0;
};

struct Cell {
    uint8_t note = 0;
    uint8_t effect = 0;
    // A speed effect that gave way to a level in this cell; it moves with the cell and goes
    // to a free cell of its row when the module is written (0: none).
    uint8_t speed = 0;
    int line = 0; // score line that wrote the cell, 0 when never written
};

using Pattern = std::array<Cell, Rows * Channels>;

// Filled by ScoreParser and read by AssignSlots, Check and Module. A line number of 0 means that
// the statement has not been seen, which is how Check notices a missing 'voices' or 'length'.
// patterns and pattern_lines grow together, so one index serves both.
struct Song {
    std::string title;
    int length = -1, length_line = 0;
    int trailer = 0;
    std::vector<Instrument> instruments;
    std::array<std::string, Channels> voices;
    int voices_line = 0;
    std::vector<Pattern> patterns;
    std::vector<int> pattern_lines;
    std::vector<uint8_t> order;
    int order_line = 0;
};

// Leaves the compilation at once by an exception that CompileScore catches and returns as its
// result. Being noreturn, it may end a function that has to return a value, as in ParseEffect and
// InstrumentIndex.
[[noreturn]] void Fail(int line, std::string message)
{
    throw ScoreError{line, std::move(message)};
}

// The cast to unsigned char matters here and in Trim: the ctype functions are undefined for
// negative values, which a plain char outside ASCII may have.
std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& ch : out) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    return out;
}

// Cuts at runs of white space and knows nothing of quotes, which is why the song title is taken
// from the raw text and not from these words.
std::vector<std::string> Split(std::string_view text)
{
    std::vector<std::string> words;
    std::istringstream in{std::string(text)};
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

// Also drops the carriage return of a line that ends in CR LF, since CompileScore cuts at the line
// feed alone.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) {
        s.remove_prefix(1);
    }
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
        s.remove_suffix(1);
    }
    return s;
}

// Accepts an optional sign and one to six digits, and nothing after them. The limit keeps the
// value at 999999 or less, so the sum below cannot overflow an int.
std::optional<int> ParseInt(std::string_view s)
{
    if (s.empty()) {
        return std::nullopt;
    }
    bool negative = false;
    if (s.front() == '+' || s.front() == '-') {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.size() > 6) {
        return std::nullopt;
    }
    int value = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') {
            return std::nullopt;
        }
        value = value * 10 + (ch - '0');
    }
    return negative ? -value : value;
}

// The one gate for numbers in a score: text that is no number and a number out of range give the
// same message. Callers pass the limits of the field they fill and then narrow the result or use
// it as an index without a further test.
int Number(int line, std::string_view what, std::string_view s, int low, int high)
{
    const auto v = ParseInt(s);
    if (!v || *v < low || *v > high) {
        Fail(line, std::string(what) + " must be " + std::to_string(low) + "-" +
                       std::to_string(high) + ", not '" + std::string(s) + "'");
    }
    return *v;
}

// "a-b" or "a": rows of a pattern, inclusive.
std::pair<int, int> RowRange(int line, const std::string& s)
{
    // The search starts at the second character so that a leading minus sign is not taken for the
    // separator: "-5" goes to Number whole and is refused as a row, while "4-7" splits into 4 and
    // 7.
    const auto dash = s.find('-', 1);
    if (dash == std::string::npos) {
        const int r = Number(line, "row", s, 0, Rows - 1);
        return {r, r};
    }
    const int first = Number(line, "row", s.substr(0, dash), 0, Rows - 1);
    const int last = Number(line, "row", s.substr(dash + 1), 0, Rows - 1);
    if (last < first) {
        Fail(line, "row range '" + s + "' runs backwards");
    }
    return {first, last};
}

// Note names: letter, '-' or '#' (or 'b' for a flat), octave 0-7: "C-4" is middle C (byte 48).
std::optional<uint8_t> ParseNote(std::string_view s)
{
    if (s.size() != 3) {
        return std::nullopt;
    }
    static constexpr std::string_view Letters = "CDEFGAB";
    static constexpr std::array<int, 7> Semitones = {0, 2, 4, 5, 7, 9, 11};
    // Either case is accepted for the letter. Its position in Letters is also the index into
    // Semitones, so the two tables must stay in step.
    const auto letter = Letters.find(static_cast<char>(std::toupper(s[0])));
    if (letter == std::string_view::npos || s[2] < '0' || s[2] > '8') {
        return std::nullopt;
    }
    int semitone = Semitones[letter];
    if (s[1] == '#') {
        ++semitone;
    } else if (s[1] == 'b') {
        --semitone;
    } else if (s[1] != '-') {
        return std::nullopt;
    }
    // For C-4 this is (4 + 1) * 12 + 0 = 60, and 60 - 12 gives byte 48. An accidental may cross
    // the octave: B#3 is (3 + 1) * 12 + 12 = 60 as well, and so the same byte.
    const int midi = (s[2] - '0' + 1) * 12 + semitone;
    const int byte = midi - 12;
    // C-0 comes to 0, which in a cell means no note, so the lowest note is C#0 (byte 1). The
    // highest is C-8 (byte 96).
    if (byte < 1 || byte > 96) {
        return std::nullopt;
    }
    return static_cast<uint8_t>(byte);
}

// Effect words: sN speed (ticks per row), brk, jN jump to position N, uN/dN slide up/down,
// cN/mN/aN carrier/modulator/instrument attenuation, fbN feedback, fade, rhythm, melodic,
// xHH any effect byte.
uint8_t ParseEffect(int line, const std::string& word)
{
    // Matching uses the lower-case copy, while messages quote the word as it was written.
    const std::string w = Lower(word);
    // Reads the number after the first `skip` characters. The limits passed by the callers keep it
    // within the low bits of the effect byte, so joining it with the high nibble by OR cannot
    // change the kind of effect.
    const auto arg = [&](size_t skip, int low, int high) {
        return Number(line, "the value of effect '" + word + "'", w.substr(skip), low, high);
    };
    if (w == "brk") {
        return 0x01;
    }
    if (w == "fade") {
        return 0x03;
    }
    if (w == "rhythm") {
        return 0x05;
    }
    // Whole words have to be tested before the one-letter effects below: "melodic" would otherwise
    // be taken as 'm' with the value "elodic" and be refused.
    if (w == "melodic") {
        return 0x06;
    }
    if (w.size() >= 3 && w[0] == 'f' && w[1] == 'b') {
        return static_cast<uint8_t>(0x60 | arg(2, 0, 7));
    }
    // Puts a raw byte into the cell, whatever it means to the player. Simulator sees just the
    // byte, so xF5 is tracked exactly like s6.
    if (w.size() == 3 && w[0] == 'x' && std::isxdigit(static_cast<unsigned char>(w[1])) &&
        std::isxdigit(static_cast<unsigned char>(w[2]))) {
        return static_cast<uint8_t>(std::stoi(w.substr(1), nullptr, 16));
    }
    if (w.size() >= 2) {
        switch (w[0]) {
        // Speed and jump count from 1 in the score but are stored less one, so that 1-16 fits in a
        // nibble: s6 is stored as 0xF5 and j1 as 0xD0. Row adds the one back.
        case 's': return static_cast<uint8_t>(0xF0 | (arg(1, 1, 16) - 1));
        case 'j': return static_cast<uint8_t>(0xD0 | (arg(1, 1, 16) - 1));
        case 'u': return static_cast<uint8_t>(0x10 | arg(1, 1, 15));
        case 'd': return static_cast<uint8_t>(0x20 | arg(1, 1, 15));
        case 'c': return static_cast<uint8_t>(0xA0 | arg(1, 0, 15));
        case 'm': return static_cast<uint8_t>(0xB0 | arg(1, 0, 15));
        case 'a': return static_cast<uint8_t>(0xC0 | arg(1, 0, 15));
        default: break;
        }
    }
    Fail(line, "unknown effect '" + word + "'");
}

class ScoreParser {
  public:
    explicit ScoreParser(Song& song) : song_(song) {}

    void Line(int line, std::string_view raw)
    {
        // The comment is cut off before anything else is looked at, quotes included, so a
        // semicolon ends the line's text wherever it stands. Without one, find gives npos and
        // substr keeps the whole line.
        const auto semicolon = raw.find(';');
        const std::string_view text = Trim(raw.substr(0, semicolon));
        if (text.empty()) {
            return;
        }
        // A row of the grid has no keyword: it is known by a leading digit together with a bar. It
        // is tested first because splitting it into words would lose the borders between the
        // cells.
        if (std::isdigit(static_cast<unsigned char>(text.front())) &&
            text.find('|') != std::string_view::npos) {
            GridLine(line, text);
            return;
        }
        const auto words = Split(text);
        const std::string key = Lower(words[0]);
        if (key == "song") {
            // Taken from the text between the first and the last quote, which keeps blanks, case
            // and inner quotes. With a single quote both searches find the same place, hence the
            // second test.
            const auto open = text.find('"');
            const auto close = text.rfind('"');
            if (open == std::string_view::npos || close == open) {
                Fail(line, "song needs a title in double quotes");
            }
            song_.title = std::string(text.substr(open + 1, close - open - 1));
        } else if (key == "length") {
            Expect(line, words, 2);
            song_.length = Number(line, "length", words[1], 0, MaxLength);
            song_.length_line = line;
        } else if (key == "trailer") {
            Expect(line, words, 2);
            song_.trailer = Number(line, "trailer", words[1], 0, 1);
        } else if (const KeywordLine parse = KeywordParser(key)) {
            (this->*parse)(line, words);
        } else {
            Fail(line, "unknown keyword '" + words[0] + "'");
        }
    }

  private:
    using KeywordLine = void (ScoreParser::*)(int line, const std::vector<std::string>& words);

    // The parser of the lines that start with `key`, for the keywords that have one of their
    // own; null for any other word.
    static KeywordLine KeywordParser(std::string_view key)
    {
        static constexpr std::pair<std::string_view, KeywordLine> Keywords[] = {
            {"instrument", &ScoreParser::InstrumentLine},
            {"mod", &ScoreParser::OperatorLine},
            {"car", &ScoreParser::OperatorLine},
            {"voices", &ScoreParser::VoicesLine},
            {"pattern", &ScoreParser::PatternLine},
            {"channels", &ScoreParser::ChannelsLine},
            {"copy", &ScoreParser::CopyLine},
            {"clear", &ScoreParser::ClearLine},
            {"groove", &ScoreParser::GrooveLine},
            {"order", &ScoreParser::OrderLine},
        };
        for (const auto& [word, parse] : Keywords) {
            if (word == key) {
                return parse;
            }
        }
        return nullptr;
    }

    // `count` includes the keyword itself, so 2 means one value.
    static void Expect(int line, const std::vector<std::string>& words, size_t count)
    {
        if (words.size() != count) {
            Fail(line, "'" + words[0] + "' takes " + std::to_string(count - 1) + " value" +
                           (count == 2 ? "" : "s"));
        }
    }

    void InstrumentLine(int line, const std::vector<std::string>& words)
    {
        if (words.size() < 2) {
            Fail(line, "instrument needs a name");
        }
        // Names must be unique because both InstrumentIndex and AssignSlots stop at the first
        // match; a second instrument of the same name could never be reached.
        for (const auto& other : song_.instruments) {
            if (other.name == words[1]) {
                Fail(line, "instrument '" + words[1] + "' is already defined");
            }
        }
        Instrument ins;
        ins.name = words[1];
        ins.line = line;
        for (size_t i = 2; i < words.size(); ++i) {
            const std::string w = Lower(words[i]);
            if (w == "fm") {
                ins.additive = false;
            } else if (w == "add") {
                ins.additive = true;
            } else if ((w == "feedback" || w == "tune") && i + 1 < words.size()) {
                (w == "feedback" ? ins.feedback : ins.tune) =
                    Number(line, w, words[++i], 0, w == "feedback" ? 7 : 15);
            } else {
                Fail(line, "unknown instrument field '" + words[i] + "'");
            }
        }
        song_.instruments.push_back(ins);
        // From here 'mod' and 'car' lines belong to this instrument, until a voices, pattern or
        // order line ends the block. The flag also guarantees OperatorLine that the instrument
        // list is not empty.
        in_instrument_ = true;
    }

    void OperatorLine(int line, const std::vector<std::string>& words)
    {
        if (!in_instrument_) {
            Fail(line, "'" + words[0] + "' outside an instrument");
        }
        Operator& op =
            Lower(words[0]) == "mod" ? song_.instruments.back().mod : song_.instruments.back().car;
        // Ties a score word to the Operator member it sets and to that member's highest value. The
        // upper limits are those of the register fields: 15 for four bits, 63 for six, 3 for two.
        // Raising one without changing Record would let a value spill into its neighbour.
        struct Field {
            std::string_view name;
            int Operator::*member;
            int high;
        };
        static constexpr std::array<Field, 8> Fields = {{
            {"mult", &Operator::mult, 15},
            {"level", &Operator::level, 63},
            {"ksl", &Operator::ksl, 3},
            {"attack", &Operator::attack, 15},
            {"decay", &Operator::decay, 15},
            {"sustain", &Operator::sustain, 15},
            {"release", &Operator::release, 15},
            {"wave", &Operator::wave, 3},
        }};
        // Flags stand alone, while numeric fields take the next word as their value. A field given
        // twice keeps its last value, and several lines for the same operator add up.
        for (size_t i = 1; i < words.size(); ++i) {
            const std::string w = Lower(words[i]);
            const auto field = std::find_if(Fields.begin(), Fields.end(),
                                            [&](const Field& f) { return f.name == w; });
            if (field != Fields.end()) {
                if (i + 1 >= words.size()) {
                    Fail(line, "'" + words[i] + "' needs a value");
                }
                op.*(field->member) = Number(line, w, words[++i], 0, field->high);
            } else if (w == "tremolo") {
                op.tremolo = true;
            } else if (w == "vibrato") {
                op.vibrato = true;
            } else if (w == "hold") {
                op.hold = true;
            } else if (w == "ksr") {
                op.ksr = true;
            } else {
                Fail(line, "unknown operator field '" + words[i] + "'");
            }
        }
    }

    void VoicesLine(int line, const std::vector<std::string>& words)
    {
        in_instrument_ = false;
        if (words.size() != Channels + 1) {
            Fail(line, "voices names one instrument for each of the 9 channels");
        }
        for (int c = 0; c < Channels; ++c) {
            // Called for its failure alone; the index is not kept. It makes sure that every stored
            // voice names an instrument already defined, and AssignSlots searches without an end
            // test on the strength of that.
            InstrumentIndex(line, words[c + 1]);
            song_.voices[c] = words[c + 1];
        }
        song_.voices_line = line;
    }

    void PatternLine(int line, const std::vector<std::string>& words)
    {
        in_instrument_ = false;
        if (words.size() != 2 && !(words.size() == 4 && Lower(words[2]) == "from")) {
            Fail(line, "write 'pattern N' or 'pattern N from M'");
        }
        // Patterns have to be defined as 0, 1, 2 and so on, because the number is never stored:
        // the place in Song::patterns is the number.
        const int n = Number(line, "pattern number", words[1], 0, MaxPatterns - 1);
        if (n != static_cast<int>(song_.patterns.size())) {
            Fail(line, "pattern " + words[1] + " out of turn: the next pattern is " +
                           std::to_string(song_.patterns.size()));
        }
        Pattern p{};
        if (words.size() == 4) {
            // Takes a full copy of an earlier pattern, which later lines then change without
            // touching the source. Defined runs before the new pattern is added, so a pattern
            // cannot name itself.
            p = song_.patterns[Defined(line, words[3])];
            for (Cell& cell : p) {
                // Cells that were written now report the 'from' line, so an error found in this
                // copy points at this pattern and not at its source. Cells never written keep 0.
                if (cell.line != 0) {
                    cell.line = line;
                }
            }
        }
        song_.patterns.push_back(p);
        song_.pattern_lines.push_back(line);
        // Every pattern starts with all nine channels selected; a 'channels' line does not carry
        // over from the one before.
        SelectAll();
        last_row_ = -1;
    }

    void ChannelsLine(int line, const std::vector<std::string>& words)
    {
        // Called just for its check that a pattern has been started.
        CurrentPattern(line);
        if (words.size() < 2) {
            Fail(line, "channels needs channel numbers 1-9");
        }
        // The order of the numbers is kept and sets the order of the grid columns: after "channels
        // 3 1" the first cell of a row goes to channel 3 and the second to channel 1. A channel
        // named twice is refused, since two columns would then write the same cell.
        selected_.clear();
        for (size_t i = 1; i < words.size(); ++i) {
            const int c = Number(line, "channel", words[i], 1, Channels) - 1;
            if (std::find(selected_.begin(), selected_.end(), c) != selected_.end()) {
                Fail(line, "channel " + words[i] + " named twice");
            }
            selected_.push_back(c);
        }
        // Forgetting the last row lets a pattern be written as several grids one below the other,
        // each for its own channels and each starting again from row 0.
        last_row_ = -1;
    }

    void GridLine(int line, std::string_view text)
    {
        Pattern& p = CurrentPattern(line);
        const auto bar = text.find('|');
        const int row = Number(line, "row", std::string(Trim(text.substr(0, bar))), 0, Rows - 1);
        if (row <= last_row_) {
            Fail(line,
                 "row " + std::to_string(row) + " comes after row " + std::to_string(last_row_));
        }
        last_row_ = row;
        std::vector<std::string_view> cells;
        std::string_view rest = text.substr(bar + 1);
        while (true) {
            const auto next = rest.find('|');
            cells.push_back(Trim(rest.substr(0, next)));
            if (next == std::string_view::npos) {
                break;
            }
            rest = rest.substr(next + 1);
        }
        if (cells.size() == selected_.size() + 1 && cells.back().empty()) {
            cells.pop_back();
        }
        if (cells.size() != selected_.size()) {
            Fail(line, "row " + std::to_string(row) + " has " + std::to_string(cells.size()) +
                           " cells for " + std::to_string(selected_.size()) + " channels");
        }
        for (size_t i = 0; i < cells.size(); ++i) {
            if (!cells[i].empty()) {
                Cell& cell = p[row * Channels + selected_[i]];
                cell = ParseCell(line, cells[i], row, selected_[i]);
                cell.line = line;
            }
        }
    }

    // A cell: "...", a note ("C#4"), "off", "@instrument", and after a note, "off" or "..."
    // at most one effect word and one level word; an effect or level word alone stands for
    // "... effect". A cell that holds both a level and a speed keeps the level; the speed moves
    // to a free cell of the same row once the pattern is written.
    Cell ParseCell(int line, std::string_view text, int row, int channel)
    {
        const auto words = Split(text);
        Cell cell;
        size_t next = 0;
        const std::string first = Lower(words[0]);
        if (first == "...") {
            next = 1;
        } else if (first == "off") {
            cell.note = KeyOff;
            next = 1;
        } else if (first.front() == '@') {
            if (words.size() != 1) {
                Fail(line, "an instrument change takes no effect: '" + std::string(text) + "'");
            }
            cell.note = 0x80;
            cell.effect = static_cast<uint8_t>(InstrumentIndex(line, words[0].substr(1)));
            return cell;
        } else if (const auto note = ParseNote(words[0])) {
            cell.note = *note;
            next = 1;
        }
        if (next == 0 && words[0].size() == 3 && (words[0][1] == '-' || words[0][1] == '#')) {
            Fail(line, "bad note '" + words[0] + "' (C-4 is middle C, C#0 to C-8)");
        }
        std::optional<uint8_t> level, effect;
        for (size_t i = next; i < words.size(); ++i) {
            if (IsLevelWord(words[i]) && !level) {
                level = LevelEffect(line, words[i], row, channel);
            } else if (!IsLevelWord(words[i]) && !effect) {
                effect = ParseEffect(line, words[i]);
            } else {
                Fail(line, "a cell holds one note, one effect and one level: '" +
                               std::string(text) + "'");
            }
        }
        if (level && effect) {
            if ((*effect & 0xF0) != 0xF0) {
                Fail(line,
                     "a level shares its cell with a speed only: '" + std::string(text) + "'");
            }
            cell.speed = *effect;
            effect.reset();
        }
        cell.effect = level ? *level : effect.value_or(0);
        return cell;
    }

    // Level words: "!" accent, "=" normal, "~" soft, "," ghost, "vN" volume N (15 loudest,
    // 3 dB a step). The first four are steps from the instrument's own carrier level, which
    // is its normal one; each becomes the attenuation effect of the instrument (carrier, and
    // modulator too for an additive one).
    static bool IsLevelWord(std::string_view w)
    {
        return w == "!" || w == "=" || w == "~" || w == "," ||
               (w.size() >= 2 && (w[0] == 'v' || w[0] == 'V') &&
                std::isdigit(static_cast<unsigned char>(w[1])));
    }

    uint8_t LevelEffect(int line, std::string_view word, int row, int channel) const
    {
        int steps = 0; // attenuation in steps of 4 (3 dB)
        if (word[0] == 'v' || word[0] == 'V') {
            steps = 15 - Number(line, "a volume", word.substr(1), 0, 15);
        } else {
            const Instrument& ins = song_.instruments[ChannelInstrument(line, row, channel)];
            const int normal = std::clamp((ins.car.level + 2) / 4, 1, 12);
            const int offset = word == "!" ? -1 : word == "=" ? 0 : word == "~" ? 2 : 4;
            steps = std::min(normal + offset, 15);
        }
        return static_cast<uint8_t>(0xC0 | steps);
    }

    // The instrument that plays in `channel` at `row` of the current pattern: the last change
    // above it in the pattern, else the channel's voice.
    int ChannelInstrument(int line, int row, int channel) const
    {
        if (song_.voices_line == 0) {
            Fail(line, "levels need the 'voices' line first");
        }
        const Pattern& p = song_.patterns.back();
        for (int r = row - 1; r >= 0; --r) {
            const Cell& cell = p[r * Channels + channel];
            if (cell.note & 0x80) {
                return cell.effect;
            }
        }
        return InstrumentIndex(line, song_.voices[channel]);
    }

    // groove [A-B] LEVEL...: gives every note of the addressed channels (in rows A-B) that has
    // no effect, only a speed or a level, the level of its row, the levels taken in turn: row
    // r gets level r mod their count. The notes already written are changed; later ones are
    // not, so accents written after a groove stay.
    void GrooveLine(int line, const std::vector<std::string>& words)
    {
        Pattern& p = CurrentPattern(line);
        size_t i = 1;
        int first = 0, last = Rows - 1;
        if (i < words.size() && std::isdigit(static_cast<unsigned char>(words[i][0]))) {
            std::tie(first, last) = RowRange(line, words[i++]);
        }
        std::vector<std::string> levels(words.begin() + long(i), words.end());
        if (levels.empty()) {
            Fail(line, "groove needs levels: ! = ~ , or vN");
        }
        for (const auto& w : levels) {
            if (!IsLevelWord(w)) {
                Fail(line, "'" + w + "' is not a level (! = ~ , or vN)");
            }
        }
        for (int r = first; r <= last; ++r) {
            for (const int c : selected_) {
                Cell& cell = p[r * Channels + c];
                const bool speed = (cell.effect & 0xF0) == 0xF0;
                const bool level = (cell.effect & 0xF0) == 0xC0;
                if (cell.note < 1 || cell.note > 96 || (cell.effect != 0 && !speed && !level)) {
                    continue;
                }
                if (speed) {
                    cell.speed = cell.effect;
                }
                cell.effect = LevelEffect(line, levels[size_t(r) % levels.size()], r, c);
                cell.line = line;
            }
        }
    }

    // What a copy line asks: the source rows, pattern and channel (-1: each its own), the
    // target rows and the shift in semitones.
    struct CopyPlan {
        int first = 0, last = 0;
        const Pattern* source = nullptr;
        int source_channel = -1;
        std::vector<int> targets;
        int transpose = 0;
    };

    // copy <rows> [of <pattern>] [channel <c>] to <row>... [transpose <semitones>]
    CopyPlan ParseCopy(int line, const std::vector<std::string>& words, const Pattern& current)
    {
        if (words.size() < 4) {
            Fail(line, "write 'copy A-B [of P] [channel C] to R... [transpose N]'");
        }
        CopyPlan plan;
        std::tie(plan.first, plan.last) = RowRange(line, words[1]);
        size_t i = 2;
        plan.source = &current;
        if (Lower(words[i]) == "of" && i + 1 < words.size()) {
            plan.source = &song_.patterns[Defined(line, words[i + 1])];
            i += 2;
        }
        if (i + 1 < words.size() && Lower(words[i]) == "channel") {
            plan.source_channel = Number(line, "channel", words[i + 1], 1, Channels) - 1;
            i += 2;
        }
        if (i >= words.size() || Lower(words[i]) != "to") {
            Fail(line, "copy needs 'to' and target rows");
        }
        for (++i; i < words.size(); ++i) {
            if (Lower(words[i]) == "transpose" && i + 1 < words.size()) {
                plan.transpose = Number(line, "transpose", words[++i], -48, 48);
            } else {
                plan.targets.push_back(Number(line, "target row", words[i], 0, Rows - 1));
            }
        }
        if (plan.targets.empty()) {
            Fail(line, "copy needs target rows");
        }
        return plan;
    }

    // `cell` with its note (if it has one) moved by `transpose` semitones.
    static Cell Transposed(int line, Cell cell, int transpose)
    {
        if (transpose != 0 && cell.note >= 1 && cell.note <= 96) {
            const int moved = cell.note + transpose;
            if (moved < 1 || moved > 96) {
                Fail(line, "transposed note leaves the range C#0-C-8");
            }
            cell.note = static_cast<uint8_t>(moved);
        }
        return cell;
    }

    // Without 'channel' every selected channel copies its own cells; with it, every
    // selected channel gets the cells of channel c.
    void CopyLine(int line, const std::vector<std::string>& words)
    {
        Pattern& p = CurrentPattern(line);
        const CopyPlan plan = ParseCopy(line, words, p);
        const Pattern from = *plan.source;
        for (const int target : plan.targets) {
            if (target + (plan.last - plan.first) >= Rows) {
                Fail(line, "copy to row " + std::to_string(target) + " runs past row 63");
            }
            for (int r = plan.first; r <= plan.last; ++r) {
                for (const int c : selected_) {
                    const int from_channel = plan.source_channel < 0 ? c : plan.source_channel;
                    Cell cell = Transposed(line, from[r * Channels + from_channel], plan.transpose);
                    cell.line = line;
                    p[(target + r - plan.first) * Channels + c] = cell;
                }
            }
        }
    }

    void ClearLine(int line, const std::vector<std::string>& words)
    {
        Pattern& p = CurrentPattern(line);
        Expect(line, words, 2);
        const auto [first, last] = RowRange(line, words[1]);
        for (int r = first; r <= last; ++r) {
            for (const int c : selected_) {
                p[r * Channels + c] = Cell{0, 0, 0, line};
            }
        }
    }

    void OrderLine(int line, const std::vector<std::string>& words)
    {
        in_instrument_ = false;
        if (words.size() < 2) {
            Fail(line, "order needs at least one pattern");
        }
        // The first word is the keyword, hence the subtraction.
        if (words.size() - 1 > MaxPositions) {
            Fail(line, "order has more than 50 positions");
        }
        // A second 'order' line replaces the first. The numbers may name patterns that are defined
        // further down; Check looks them up once the whole score has been read.
        song_.order.clear();
        for (size_t i = 1; i < words.size(); ++i) {
            song_.order.push_back(
                static_cast<uint8_t>(Number(line, "pattern number", words[i], 0, MaxPatterns - 1)));
        }
        song_.order_line = line;
    }

    int InstrumentIndex(int line, const std::string& name) const
    {
        for (size_t i = 0; i < song_.instruments.size(); ++i) {
            if (song_.instruments[i].name == name) {
                return static_cast<int>(i);
            }
        }
        Fail(line, "no instrument named '" + name + "'");
    }

    // Checks a pattern number against those that exist so far and returns it as an index, so 'of'
    // and 'from' can only look back. Inside a pattern the current one counts as defined.
    int Defined(int line, const std::string& word) const
    {
        const int n = Number(line, "pattern number", word, 0, MaxPatterns - 1);
        if (n >= static_cast<int>(song_.patterns.size())) {
            Fail(line, "pattern " + word + " is not defined yet");
        }
        return n;
    }

    Pattern& CurrentPattern(int line)
    {
        if (song_.patterns.empty()) {
            Fail(line, "rows outside a pattern");
        }
        return song_.patterns.back();
    }

    void SelectAll()
    {
        selected_.clear();
        for (int c = 0; c < Channels; ++c) {
            selected_.push_back(c);
        }
    }

    // The Song belongs to the caller and has to outlive the parser.
    Song& song_;
    bool in_instrument_ = false;
    // Channel numbers from 0, in the order of the grid columns. Grid, copy and clear lines work on
    // these channels alone.
    std::vector<int> selected_;
    // The last row number read in the current grid, or -1 before its first row.
    int last_row_ = -1;
};

// Puts each speed that gave way to a level on the first cell of its row that carries no
// effect and no instrument change (any channel's speed effect sets the song's speed).
void PlaceSpeeds(Song& song)
{
    for (Pattern& p : song.patterns) {
        for (int r = 0; r < Rows; ++r) {
            for (int c = 0; c < Channels; ++c) {
                Cell& held = p[r * Channels + c];
                if (held.speed == 0) {
                    continue;
                }
                Cell* free = nullptr;
                for (int f = 0; f < Channels && free == nullptr; ++f) {
                    Cell& cell = p[r * Channels + f];
                    if (cell.effect == 0 && (cell.note & 0x80) == 0) {
                        free = &cell;
                    }
                }
                if (free == nullptr) {
                    Fail(held.line, "no free cell in row " + std::to_string(r) + " for its speed");
                }
                free->effect = held.speed;
                free->line = held.line;
                held.speed = 0;
            }
        }
    }
}

// Instrument numbers in the module: the nine voices take slots 0-8, since channel N starts
// with instrument N; every other instrument follows from slot 9 in the order of definition.
struct SlotMap {
    std::vector<int> slot_of; // by instrument index (for changes inside patterns)
    std::vector<int> instrument_of_slot;
};

// Needs a score whose 'voices' line was accepted: each voice must name an existing instrument, or
// the search below would run past the end of the list.
SlotMap AssignSlots(const Song& song)
{
    SlotMap map;
    map.slot_of.assign(song.instruments.size(), -1);
    for (int c = 0; c < Channels; ++c) {
        int index = 0;
        while (song.instruments[index].name != song.voices[c]) {
            ++index;
        }
        // Each channel gets its own slot, even when two channels share an instrument. If channels
        // 1 and 2 both start with the same one, slots 0 and 1 hold equal records, and changes
        // inside patterns use slot 0, the first one found.
        map.instrument_of_slot.push_back(index);
        if (map.slot_of[index] < 0) {
            map.slot_of[index] = c;
        }
    }
    // Whatever no channel starts with still needs a slot, since a pattern may change to it. An
    // instrument is added here even if nothing uses it.
    for (size_t i = 0; i < song.instruments.size(); ++i) {
        if (map.slot_of[i] < 0) {
            map.slot_of[i] = static_cast<int>(map.instrument_of_slot.size());
            map.instrument_of_slot.push_back(static_cast<int>(i));
        }
    }
    return map;
}

// Builds the record in the byte order given at the top of the file, carrier before modulator in
// each pair. Nothing is masked: the values have to be in the ranges that the parser enforces.
std::array<uint8_t, InstrumentBytes> Record(const Instrument& ins)
{
    const auto flags = [](const Operator& op) {
        return static_cast<uint8_t>((op.tremolo ? 0x80 : 0) | (op.vibrato ? 0x40 : 0) |
                                    (op.hold ? 0x20 : 0) | (op.ksr ? 0x10 : 0) | op.mult);
    };
    const auto level = [](const Operator& op) {
        auto v = static_cast<uint8_t>(op.ksl << 6 | op.level);
        // Stores bit 7 inverted when bit 6 is set, so that the player's own inversion restores it.
        // KSL 3 with level 0 is 0xC0 and is stored as 0x40; KSL 2 with level 0 is 0x80, has bit 6
        // clear and stays as it is.
        return (v & 0x40) ? static_cast<uint8_t>(v ^ 0x80) : v;
    };
    const auto pair = [](int high, int low) { return static_cast<uint8_t>(high << 4 | low); };
    return {flags(ins.car),
            flags(ins.mod),
            level(ins.car),
            level(ins.mod),
            pair(ins.car.attack, ins.car.decay),
            pair(ins.mod.attack, ins.mod.decay),
            pair(ins.car.sustain, ins.car.release),
            pair(ins.mod.sustain, ins.mod.release),
            static_cast<uint8_t>(ins.feedback << 1 | (ins.additive ? 1 : 0)),
            static_cast<uint8_t>(ins.car.wave),
            static_cast<uint8_t>(ins.mod.wave),
            static_cast<uint8_t>(ins.tune << 4)};
}

// What a channel carries from one row to the next and so across the loop to position 0.
struct PlayState {
    int speed = DefaultSpeed;
    std::array<int, Channels> instrument{};    // index into Song::instruments
    std::array<int, Channels> carrier_att{};   // -1: the instrument's own level
    std::array<int, Channels> modulator_att{}; // -1: the instrument's own level
    std::array<int, Channels> feedback{};      // -1: the instrument's own feedback
    bool rhythm = false;
    bool faded = false;
    std::array<int, Channels> line{}; // score line of each channel's last state change
    int speed_line = 0;
};

// The pitch of a channel during one pass. It is kept apart from PlayState, so Check does not
// compare pitches across the loop.
struct Frequency {
    int fnumber = 0; // with the fine tune added
    bool sounding = false;
};

// Plays the order list as the player does, from position 0 to the end marker, tracking the
// state that survives the loop. Fails on slides that leave the F-number range and on play
// that never reaches the end.
class Simulator {
  public:
    explicit Simulator(const Song& song) : song_(song) {}

    // Runs row 0 of the first position on `state`, as play does after a rewind or a loop.
    void FirstRow(PlayState& state) const
    {
        // Only what outlasts the row counts here, so the frequencies start empty and a break or
        // jump in the row is ignored.
        std::array<Frequency, Channels> freq{};
        bool brk = false;
        int jump = -1;
        Row(state, freq, song_.patterns[song_.order[0]], 0, brk, jump);
    }

    // Takes the state by value and returns it as it stands at the end marker, leaving the caller's
    // copy for comparison. Check has to confirm first that the order names defined patterns, since
    // they are indexed without a test.
    PlayState Pass(PlayState state) const
    {
        std::array<Frequency, Channels> freq{};
        std::vector<bool> visited(song_.order.size(), false);
        size_t position = 0;
        while (position < song_.order.size()) {
            // Where play goes from a position depends on the pattern alone and not on the state,
            // so coming back to a position means going round for ever. A jump backwards is still
            // fine if it lands on a position that was skipped before.
            if (visited[position]) {
                Fail(song_.order_line, "play never reaches the end of the order list");
            }
            visited[position] = true;
            const Pattern& p = song_.patterns[song_.order[position]];
            size_t next = position + 1;
            for (int row = 0; row < Rows; ++row) {
                bool brk = false;
                int jump = -1;
                Row(state, freq, p, row, brk, jump);
                // The rest of the channels in the row have already run by now. A jump takes
                // precedence over a break in the same row, and of several jumps the one in the
                // highest channel counts.
                if (jump >= 0) {
                    next = static_cast<size_t>(jump);
                    break;
                }
                if (brk) {
                    break;
                }
            }
            position = next;
        }
        return state;
    }

  private:
    // What the effect of `cell`, on channel `c` with frequency `freq`, does to the state.
    void Effect(PlayState& s, Frequency& freq, const Cell& cell, int c, bool& brk, int& jump) const
    {
        const int line = cell.line;
        const int x = cell.effect & 0x0F;
        switch (cell.effect >> 4) {
        case 0x0:
            if (cell.effect == 0x01) {
                brk = true;
            } else if (cell.effect == 0x03) {
                s.faded = true;
            } else if (cell.effect == 0x05 || cell.effect == 0x06) {
                s.rhythm = cell.effect == 0x05;
            }
            break;
        case 0x1:
        case 0x2:
            if (freq.sounding) {
                freq.fnumber += (cell.effect >> 4) == 1 ? x : -x;
                if (freq.fnumber < 0 || freq.fnumber > 1023) {
                    Fail(line, "slide takes channel " + std::to_string(c + 1) +
                                   " out of its octave's F-number range");
                }
            }
            break;
        case 0x6:
            s.feedback[c] = x;
            s.line[c] = line;
            break;
        case 0xA:
            s.carrier_att[c] = x;
            s.line[c] = line;
            break;
        case 0xB:
            s.modulator_att[c] = x;
            s.line[c] = line;
            break;
        case 0xC:
            s.carrier_att[c] = x;
            if (song_.instruments[s.instrument[c]].additive) {
                s.modulator_att[c] = x;
            }
            s.line[c] = line;
            break;
        case 0xD:
            if (x + 1 >= static_cast<int>(song_.order.size())) {
                Fail(line,
                     "jump to position " + std::to_string(x + 1) + " lands past the last position");
            }
            jump = x + 1;
            break;
        case 0xF:
            s.speed = x + 1;
            s.speed_line = line;
            break;
        default: break;
        }
    }

    void Row(PlayState& s, std::array<Frequency, Channels>& freq, const Pattern& p, int row,
             bool& brk, int& jump) const
    {
        for (int c = 0; c < Channels; ++c) {
            const Cell& cell = p[row * Channels + c];
            const int line = cell.line;
            if (cell.note & 0x80) {
                s.instrument[c] = cell.effect; // the instrument's index in the score
                s.carrier_att[c] = s.modulator_att[c] = s.feedback[c] = -1;
                s.line[c] = line;
                freq[c].sounding = false;
                continue;
            }
            Effect(s, freq[c], cell, c, brk, jump);
            if (cell.note >= 1 && cell.note <= 96) {
                const int tune = song_.instruments[s.instrument[c]].tune;
                freq[c] = {FNumbers[(cell.note - 1) % 12] + tune, true};
            }
        }
    }

    const Song& song_;
};

// Whether channel `c` (0-8) sets its carrier level, or changes instrument, before it strikes
// its first note when play starts at position 0: then the level it loops with is never heard.
// A pattern break ends its pattern; a position jump ends the search with "no".
bool LevelSetBeforeFirstNote(const Song& song, int c)
{
    for (const uint8_t pattern : song.order) {
        const Pattern& p = song.patterns[pattern];
        for (int row = 0; row < Rows; ++row) {
            const Cell& cell = p[row * Channels + c];
            const int effect = cell.effect >> 4;
            if ((cell.note & 0x80) || effect == 0xA || effect == 0xC) {
                return true;
            }
            if (cell.note >= 1 && cell.note <= 96) {
                return false;
            }
            bool brk = false;
            for (int other = 0; other < Channels; ++other) {
                const Cell& o = p[row * Channels + other];
                if ((o.note & 0x80) == 0 && (o.effect >> 4) == 0xD) {
                    return false;
                }
                brk = brk || ((o.note & 0x80) == 0 && o.effect == 0x01);
            }
            if (brk) {
                break;
            }
        }
    }
    return false;
}

// Fails when the score lacks one of the parts every module needs.
void CheckComplete(const Song& song, const SlotMap& slots)
{
    if (song.instruments.empty()) {
        Fail(1, "the score defines no instrument");
    }
    if (song.voices_line == 0) {
        Fail(1, "the score has no 'voices' line");
    }
    if (song.patterns.empty()) {
        Fail(1, "the score has no pattern");
    }
    if (song.order.empty()) {
        Fail(1, "the score has no 'order' line");
    }
    if (slots.instrument_of_slot.size() > InstrumentCount) {
        Fail(song.voices_line, "more than 128 instrument slots");
    }
}

// Fails unless the order list plays defined patterns only, and every one of them.
void CheckOrder(const Song& song)
{
    std::vector<bool> played(song.patterns.size(), false);
    for (const uint8_t p : song.order) {
        if (p >= song.patterns.size()) {
            Fail(song.order_line,
                 "order plays pattern " + std::to_string(p) + ", which is not defined");
        }
        played[p] = true;
    }
    for (size_t p = 0; p < played.size(); ++p) {
        if (!played[p]) {
            Fail(song.pattern_lines[p],
                 "pattern " + std::to_string(p) + " is never played by the order list");
        }
    }
}

// Fails unless the score states the length the module comes to.
void CheckLength(const Song& song)
{
    const int length =
        static_cast<int>(PatternOffset + PatternBytes * song.patterns.size()) + song.trailer;
    if (song.length_line == 0) {
        Fail(1, "the score has no 'length' line");
    }
    if (length != song.length) {
        Fail(song.length_line, "the module is " + std::to_string(length) + " bytes, not " +
                                   std::to_string(song.length));
    }
}

// Fails when channel `c` loops with another instrument, or other levels or feedback that
// are heard, than it starts with.
void CheckChannelLoop(const Song& song, const PlayState& looped, const PlayState& first, int c)
{
    const int line = looped.line[c] ? looped.line[c] : song.order_line;
    const auto channel = "channel " + std::to_string(c + 1);
    if (looped.instrument[c] != first.instrument[c]) {
        const auto& now = song.instruments[looped.instrument[c]];
        const auto& then = song.instruments[first.instrument[c]];
        Fail(line, channel + " loops with instrument '" + now.name + "' but starts with '" +
                       then.name + "'");
    }
    // An attenuation effect x sets TL 4x; none leaves the instrument's own level.
    const Instrument& ins = song.instruments[first.instrument[c]];
    const auto tl = [](int att, const Operator& op) { return att < 0 ? op.level : 4 * att; };
    const bool carrier_heard =
        tl(looped.carrier_att[c], ins.car) != tl(first.carrier_att[c], ins.car) &&
        !LevelSetBeforeFirstNote(song, c);
    if (carrier_heard ||
        tl(looped.modulator_att[c], ins.mod) != tl(first.modulator_att[c], ins.mod) ||
        looped.feedback[c] != first.feedback[c]) {
        Fail(line, channel + " loops with other levels or feedback than it starts with");
    }
}

// The loop back to position 0 must sound like the first start: whatever state the end
// of the song leaves must equal the state after a rewind, once row 0 of the first
// position has run on both.
void CheckLoop(const Song& song, const SlotMap& slots)
{
    Simulator sim(song);
    PlayState start;
    for (int c = 0; c < Channels; ++c) {
        start.instrument[c] = slots.instrument_of_slot[c]; // slot c is channel c's voice
        start.carrier_att[c] = start.modulator_att[c] = start.feedback[c] = -1;
    }
    PlayState looped = sim.Pass(start);
    PlayState first = start;
    sim.FirstRow(first);
    sim.FirstRow(looped);
    if (looped.speed != first.speed) {
        Fail(looped.speed_line ? looped.speed_line : song.order_line,
             "the song loops at " + std::to_string(looped.speed) + " ticks per row but starts at " +
                 std::to_string(first.speed) + ": set the speed in row 0 of the first pattern");
    }
    for (int c = 0; c < Channels; ++c) {
        CheckChannelLoop(song, looped, first, c);
    }
    if (looped.rhythm != first.rhythm) {
        Fail(song.order_line, "rhythm mode differs between the loop and the start");
    }
    if (looped.faded != first.faded) {
        Fail(song.order_line, "a fade-in lasts across the loop");
    }
}

// Checks what the module writer relies on; fails with the line of the fault.
void Check(const Song& song, const SlotMap& slots)
{
    CheckComplete(song, slots);
    CheckOrder(song);
    CheckLength(song);
    CheckLoop(song, slots);
}

// Writes the module once Check has passed: instrument records, order list, patterns, trailer. The
// buffer starts out as zeros, so instrument slots that are not filled stay zero.
std::vector<uint8_t> Module(const Song& song, const SlotMap& slots)
{
    std::vector<uint8_t> bytes(PatternOffset + PatternBytes * song.patterns.size(), 0);
    for (size_t slot = 0; slot < slots.instrument_of_slot.size(); ++slot) {
        const auto record = Record(song.instruments[slots.instrument_of_slot[slot]]);
        std::copy(record.begin(), record.end(), bytes.begin() + slot * InstrumentBytes);
    }
    // The rest of the order list is filled with the end marker, so play stops after the last
    // position.
    for (int i = 0; i < OrderBytes; ++i) {
        bytes[OrderOffset + i] =
            i < static_cast<int>(song.order.size()) ? song.order[i] : EndOfSong;
    }
    for (size_t p = 0; p < song.patterns.size(); ++p) {
        for (int i = 0; i < Rows * Channels; ++i) {
            // Works on a copy of the cell, so the song keeps its instrument indexes while the
            // module gets slot numbers. Cells are stored row by row, nine to a row, with two bytes
            // each: channel 2 of row 1 is i = 10, at offset 20 of its pattern.
            Cell cell = song.patterns[p][i];
            if (cell.note & 0x80) {
                cell.effect = static_cast<uint8_t>(slots.slot_of[cell.effect]);
            }
            bytes[PatternOffset + p * PatternBytes + i * 2] = cell.note;
            bytes[PatternOffset + p * PatternBytes + i * 2 + 1] = cell.effect;
        }
    }
    bytes.resize(bytes.size() + song.trailer, 0);
    return bytes;
}

} // namespace

std::variant<ComposedSong, ScoreError> CompileScore(std::string_view text)
{
    try {
        Song song;
        ScoreParser parser(song);
        int line = 0;
        while (!text.empty()) {
            const size_t end = text.find('\n');
            parser.Line(++line, text.substr(0, end));
            text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        }
        PlaceSpeeds(song);
        const SlotMap slots =
            song.instruments.empty() || song.voices_line == 0 ? SlotMap{} : AssignSlots(song);
        Check(song, slots);
        return ComposedSong{song.title, Module(song, slots)};
    } catch (const ScoreError& e) {
        return e;
    }
}

} // namespace korveld
