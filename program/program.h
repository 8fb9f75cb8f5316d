// The frame of the program: start-up, the main menu, the information screen and the
// orderly end through the exit screen.
#pragma once

#include <cstdint>

#include "apply/applications.h"
#include "console/console.h"
#include "music/player.h"
#include "music/songs.h"
#include "stage/stage.h"

namespace korveld {

class Program {
  public:
    // `seed` seeds the random choice of the start song (start-up uses the time of day).
    Program(Console& con, Player& player, const ApplicationFile& file, uint32_t seed);

    // Start-up, then the main menu until the program ends through ExitScreen. Returns the
    // exit status, 0. A file failure propagates as FileError.
    int Run();

    void MainMenu();
    void InfoScreen();
    void ExitScreen();
    void HookBreak();
    void UnhookBreak();

    int16_t MainItem = 1; // 1-4
    int16_t MainRow = 20; // 20-23, always MainItem + 19

    Stage stage;
    Applications apply;
    Songs songs;

  private:
    uint32_t seed_;
    BreakHandler SavedBreakHandler;
};

// The random start song 0-4 for `seed`, each equally likely.
int StartSongChoice(uint32_t seed);

// A seed from the time of day.
uint32_t TimeOfDaySeed();

} // namespace korveld
