// Start-up in its fixed order, the main menu hub, the information screen, the exit screen.
#include "program/program.h"

#include <chrono>
#include <random>

#include "assets/images.h"

namespace korveld {

int StartSongChoice(uint32_t seed)
{
    std::mt19937 generator(seed);
    return std::uniform_int_distribution<int>(0, 4)(generator);
}

uint32_t TimeOfDaySeed()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    // The cast keeps the low 32 bits of the microsecond count, so seeds repeat after about 71.6
    // minutes.
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(now).count());
}

// The member stage is declared before apply and songs, so it exists when they receive it.
Program::Program(Console& con, Player& player, const ApplicationFile& file, uint32_t seed)
    : stage(con), apply(stage, file), songs(stage, player), seed_(seed)
{
}

void Program::HookBreak()
{
    // A second call before UnhookBreak would save the guard itself and lose the earlier handler.
    SavedBreakHandler = stage.con.GetBreakHandler();
    // The break guard: swallows the break key, does nothing else.
    stage.con.SetBreakHandler([] {});
}

void Program::UnhookBreak()
{
    stage.con.SetBreakHandler(SavedBreakHandler);
}

int Program::Run()
{
    // Must precede the first fade: FadeOut counts down the captured WorkPalette, and FadeIn climbs
    // to the captured OrigPalette and OrigSum.
    stage.fader.CapturePalette(stage.con);
    HookBreak();
    apply.MemberTop = 1;
    apply.MemberCursor = 1;
    apply.ApplyRow = 20;
    apply.ApplyItem = 1;
    MainRow = 20;
    MainItem = 1;
    stage.FadeOut(1);
    stage.HideCursor();
    const int r = StartSongChoice(seed_);
    // A draw of r = 2 gives row 21 and song 3, so SongRow starts as SongIndex + 18.
    songs.SongRow = static_cast<int16_t>(r + 19);
    songs.SongIndex = static_cast<int16_t>(r + 1);
    songs.PlaySong(static_cast<int16_t>(r + 1));
    MainMenu();
    return 0;
}

void Program::MainMenu()
{
    static constexpr std::string_view Items[] = {"Apply for Korveld", "Info 'bout Korveld",
                                                 "Choose other song", "Get lost in space"};
    for (;;) {
        stage.ShowImage(TitleImage);
        for (int item = 1; item <= 4; ++item) {
            stage.ShadeAt(31, 19 + item, Items[item - 1]);
        }
        stage.FadeIn(4);
        stage.PutAt(29, MainRow, 7, MarkerChar);

        for (;;) {
            stage.keys.WaitMenuKey(stage.con);
            const bool down = stage.keys.Is(KeyDown);
            const bool up = stage.keys.LastKeyScan == scan::Up; // keypad 8 too
            if (down || up) {
                // The old marker is blanked while MainRow still holds its row.
                stage.con.MoveCursor(29, MainRow);
                stage.con.PutChar(' ');
                // Down from row 23 wraps to 20, which makes MainItem 1; up from 20 gives 23 and
                // item 4.
                MainRow = MenuRowStep(MainRow, down, 20, 23);
                MainItem = static_cast<int16_t>(MainRow - 19);
                stage.PutAt(29, MainRow, 7, MarkerChar);
            }
            if (stage.keys.Is(KeyEsc)) {
                ExitScreen();
                return;
            }
            if (stage.keys.Is(KeyEnter)) {
                // Leaves only the key loop; MainItem then picks the screen, and after cases 1 to 3
                // the outer loop redraws the title.
                break;
            }
        }
        switch (MainItem) {
        case 1:
            stage.FadeOut(3);
            apply.ApplyAsMenu();
            break;
        case 2: InfoScreen(); break;
        case 3:
            stage.FadeOut(3);
            songs.SongChooser();
            break;
        default: ExitScreen(); return;
        }
    }
}

void Program::InfoScreen()
{
    stage.FadeOut(3);
    stage.ShowImage(InfoImage);
    stage.FadeIn(3);
    stage.con.WaitForKey();
    // WaitForKey leaves the keystroke queued; unless drained here, it would cut the menu's fade-in
    // short and count as its input.
    while (stage.con.KeyWaiting()) {
        (void)stage.con.ReadChar();
    }
    stage.FadeOut(3);
}

void Program::ExitScreen()
{
    stage.FadeOut(3);
    stage.ShowImage(TitleImage);
    for (const int row : {1, 2, 3}) {
        stage.con.MoveCursor(50, row);
        stage.con.ClearToLineEnd();
    }
    stage.con.MoveCursor(1, 25);
    stage.con.ClearToLineEnd();
    stage.FadeIn(0);
    stage.ShowCursor();
    songs.StopSong();
    // Comes last, so the break key stays swallowed through the fade and the stopping of the song.
    UnhookBreak();
}

} // namespace korveld
