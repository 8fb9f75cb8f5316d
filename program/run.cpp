// The run of the program on a front end and its three ends.
#include "program/run.h"

#include "console/console.h"
#include "program/program.h"

namespace korveld {

RunOutcome RunProgramOn(FrontEnd& front_end, std::unique_ptr<Player>& player,
                        const ApplicationFile& file, const RunParts& parts)
{
    Console con(parts.layer != nullptr ? *parts.layer : static_cast<Host&>(front_end));
    con.SetReducedMotion(parts.reduced_motion);
    if (parts.break_ends) {
        // The console's own break handling, in force until the program takes the break key
        // over and again after it gives it back.
        con.SetBreakHandler([] { throw RunEnded(EndReason::Break); });
    } else {
        con.SetBreakHandler([] {});
    }
    Program program(con, *player, file, TimeOfDaySeed());
    const auto let_go_of_player = [&] {
        player->StopModule();
        player.reset();
    };
    RunOutcome outcome;
    try {
        outcome.status = program.Run();
        front_end.Finish(con.Screen());
    } catch (const FileError& e) {
        let_go_of_player();
        outcome.way = RunOutcome::Way::FileError;
        outcome.status = e.number;
        outcome.error = e;
        front_end.ShowError(RuntimeErrorLine(e));
    } catch (const RunEnded& e) {
        let_go_of_player();
        outcome.way = RunOutcome::Way::Ended;
        outcome.reason = e.reason;
        outcome.signal = e.signal;
        front_end.Abandon(e.reason);
    }
    return outcome;
}

} // namespace korveld
