// A whole program on the headless host: scripted keys on a virtual clock, a recording
// player, and the application file in a fresh temporary directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "apply/field_editor.h"
#include "console/headless_host.h"
#include "program/program.h"
#include "tests/support/temp_dir.h"

namespace korveld::testing_support {

class RecordingPlayer final : public Player {
  public:
    void StartModule(std::span<const uint8_t> module, uint8_t polling, uint8_t chain) override
    {
        calls.push_back("start " + std::to_string(SongNumber(module)) + " " +
                        std::to_string(polling) + " " + std::to_string(chain));
        playing = SongNumber(module);
    }
    void StopModule() override
    {
        calls.push_back("stop");
        playing = 0;
    }
    static int SongNumber(std::span<const uint8_t> module);

    std::vector<std::string> calls;
    int playing = 0; // song number, 0 for silence
};

using test::TempDir;

struct Harness {
    explicit Harness(uint32_t seed = 1)
        : con(host), file(dir.path.string()), program(con, player, file, seed)
    {
    }

    // Adds a keystroke at the next step of the script (steps are 1 s of virtual time
    // apart, so each arrives while the program waits for it).
    void Key(KeyEvent key) { host.AddKey(key, NextStep()); }
    void Keys(std::initializer_list<KeyEvent> keys)
    {
        for (const KeyEvent k : keys) {
            Key(k);
        }
    }
    void Keys(const std::vector<KeyEvent>& keys)
    {
        for (const KeyEvent k : keys) {
            Key(k);
        }
    }
    // Types `text` and Enter in one burst at the next step.
    void Type(std::string_view text)
    {
        const int64_t at = NextStep();
        host.AddText(text, at);
        host.AddKey(KeyEnter, at);
    }
    int64_t NextStep() { return step_ms += 1000; }

    // Runs the program; returns its exit status, or nullopt if the script ran out first.
    std::optional<int> Run()
    {
        try {
            return program.Run();
        } catch (const ScriptEnded&) {
            return std::nullopt;
        }
    }

    std::string FileBytes() const;
    bool FileExists() const { return std::filesystem::exists(file.Path()); }

    // The characters of columns col..col+len-1 of `row`.
    std::string Text(int col, int row, int len) const;
    uint8_t Attr(int col, int row) const { return con.Screen().At(col, row).attr; }
    uint8_t Char(int col, int row) const { return con.Screen().At(col, row).ch; }

    TempDir dir;
    HeadlessHost host;
    Console con;
    RecordingPlayer player;
    ApplicationFile file;
    Program program;
    int64_t step_ms = 0;
};

// Number of menu markers in column `col` of rows first_row..last_row.
inline int MarkersInColumn(const Harness& h, int col, int first_row, int last_row)
{
    int n = 0;
    for (int row = first_row; row <= last_row; ++row) {
        n += h.Char(col, row) == MarkerChar;
    }
    return n;
}

// A case of a menu's key rules: the keys typed at the menu and the item they leave marked.
struct MenuKeysCase {
    const char* what;
    std::vector<KeyEvent> keys;
    int item;
};

// Builds the expected record of a form: the image as unpacked on a cleared screen, with
// the answers written into their fields, and scripts the same answers as keystrokes.
class Typist {
  public:
    Typist(Harness& h, const PackedImage& image);
    // Types `text` + Enter into the field at (col, row) and records it in the expected screen.
    void Field(int col, int row, std::string_view text);
    // Records text the program writes itself (the kind name) without typing it.
    void Expect(int col, int row, std::string_view text);
    // Rows first..last of the expected screen as file bytes.
    std::string Rows(int first, int last, bool line_ends) const;

  private:
    Harness& h_;
    TextScreen expected_;
};

} // namespace korveld::testing_support
