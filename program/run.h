// One run of the program on a front end, from start-up to whichever end comes: the one
// routine the terminal, the window and the door run through.
#pragma once

#include <memory>
#include <optional>

#include "apply/application_file.h"
#include "console/host.h"
#include "music/player.h"

namespace korveld {

struct RunOutcome {
    enum class Way {
        Orderly,   // through the exit screen: `status` is the program's exit status
        FileError, // a file operation failed: `error` says which
        Ended,     // the front end ended it: `reason` and `signal` say why
    };
    Way way = Way::Orderly;
    int status = 0;
    std::optional<FileError> error;
    EndReason reason = EndReason::LineGone;
    int signal = 0;
};

struct RunParts {
    // Stands between the program and the front end (a test's caller); nullptr: none.
    Host* layer = nullptr;
    // The break key ends the run while the program has not taken it over (the terminal and
    // the window); otherwise it does nothing there (a door's caller).
    bool break_ends = false;
    // Fades shown as their end states at once (Console::SetReducedMotion).
    bool reduced_motion = false;
};

// Runs the program on `front_end` with `player` and `file`, and hands the front end back as
// the end asks: Finish after the orderly end, ShowError with the DOS error line after a file
// error, Abandon after RunEnded. The player is stopped and let go (`player` reset) before the
// front end is handed back on every end but the orderly one.
RunOutcome RunProgramOn(FrontEnd& front_end, std::unique_ptr<Player>& player,
                        const ApplicationFile& file, const RunParts& parts = {});

} // namespace korveld
