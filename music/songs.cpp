// Songs and the song chooser.
#include "music/songs.h"

#include "assets/images.h"
#include "assets/songs.h"

namespace korveld {

void Songs::PlaySong(int16_t n)
{
    // Entry 6 of the chooser falls through here without touching the player, so its silence comes
    // from the StopSong call made before.
    if (n >= 1 && n <= 5) {
        player_.StartModule(SongModules[static_cast<size_t>(n - 1)], 0, 1);
    }
}

void Songs::SongChooser()
{
    s_.ShowImage(TitleImage);
    for (int entry = 1; entry <= 6; ++entry) {
        s_.ShadeAt(30, 18 + entry, SongTitles[static_cast<size_t>(entry - 1)]);
    }
    s_.PutAt(28, SongRow, 7, MarkerChar);
    // A key pressed during the fade cuts it short but stays queued, so the first WaitMenuKey below
    // returns at once with it.
    s_.FadeIn(3);

    for (;;) {
        s_.keys.WaitMenuKey(s_.con);
        const bool down = s_.keys.Is(KeyDown);
        if (down || s_.keys.Is(KeyUp)) {
            s_.con.MoveCursor(28, SongRow);
            s_.con.PutChar(' '); // in the current TextAttr
            SongRow = MenuRowStep(SongRow, down, 19, 24);
            // Rows 19 to 24 give entries 1 to 6.
            SongIndex = static_cast<int16_t>(SongRow - 18);
            s_.PutAt(28, SongRow, 7, MarkerChar);
        }
        if (s_.keys.Is(KeyEnter)) {
            StopSong();
            PlaySong(SongIndex);
        } else if (s_.keys.Is(KeyEsc)) {
            s_.FadeOut(3);
            return;
        }
    }
}

} // namespace korveld
