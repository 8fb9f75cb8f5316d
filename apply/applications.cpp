// The application flows. Every screen is shown the same way: the palette has been faded
// out, then the image is unpacked, the fixed texts written, and the palette faded in.
// The forms are the record: the file is copied off the finished screen.
#include "apply/applications.h"

#include "apply/field_editor.h"
#include "apply/kinds.h"
#include "assets/images.h"

namespace korveld {

namespace {

constexpr uint8_t ArrowUp = 0x1E;   // "▲"
constexpr uint8_t ArrowDown = 0x1F; // "▼"

// Only the ASCII letters a to z change, whatever the locale; every other byte comes back as it
// was.
char Upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace

// Each pass redraws the title from scratch, because the flow just run has replaced the screen and
// left the palette faded out. ApplyRow and ApplyItem are kept, so the marker reappears on the item
// used last.
void Applications::ApplyAsMenu()
{
    for (;;) {
        s_.ShowImage(TitleImage);
        s_.ShadeAt(23, 20, "Apply As:");
        s_.ShadeAt(35, 20, "Dist/HQ");
        s_.ShadeAt(35, 21, "Courier");
        s_.ShadeAt(35, 22, "Member");
        s_.ShadeAt(35, 23, "Drop To Main");
        s_.FadeIn(3);
        s_.PutAt(33, ApplyRow, 7, MarkerChar);
        ChooseApplyItem();
        if (s_.keys.Is(KeyEnter)) {
            ApplyForItem();
        }
        // Enter on item 4 gets here too: ApplyForItem does nothing for it, so the title is still
        // lit and is faded out here.
        if (s_.keys.Is(KeyEsc) || ApplyItem == 4) {
            s_.FadeOut(3);
            return;
        }
    }
}

void Applications::ChooseApplyItem()
{
    for (;;) {
        s_.keys.WaitMenuKey(s_.con);
        const int16_t old_row = ApplyRow;
        if (s_.keys.Is(KeyDown) || s_.keys.Is(KeyUp)) {
            ApplyRow = MenuRowStep(ApplyRow, s_.keys.Is(KeyDown), 20, 23);
        }
        // Recomputed after every key, so item and row cannot drift apart: row 22 gives item 3.
        ApplyItem = static_cast<int16_t>(ApplyRow - 19);
        if (ApplyRow != old_row) {
            s_.PutAt(33, old_row, 7, ' ');
            s_.PutAt(33, ApplyRow, 7, MarkerChar);
        }
        if (s_.keys.Is(KeyEnter) || s_.keys.Is(KeyEsc)) {
            return;
        }
    }
}

void Applications::ApplyForItem()
{
    switch (ApplyItem) {
    case 1:
    case 2:
        s_.FadeOut(3);
        // With MemberTop at 1, ApplyKind() is 1 + MemberCursor - 1, so putting the kind in the
        // cursor makes it the current kind for GeneralForm and UploadNotice.
        MemberCursor = ApplyItem == 1 ? KindDistHq : KindCourier;
        MemberTop = 1;
        GeneralForm();
        // The part is copied off the screen, so it has to be written before the second form's
        // image replaces the general form.
        WriteGeneralPart(true);
        s_.FadeOut(3);
        if (ApplyItem == 1) {
            DistSiteForm();
        } else {
            CourierForm();
        }
        AppendFormPart();
        s_.FadeOut(3);
        break;
    case 3:
        s_.FadeOut(3);
        MemberChooser();
        break;
    default: break;
    }
    if (ApplyItem != 4) {
        UploadNotice();
        s_.FadeOut(3);
    }
}

// Shows six consecutive kinds on rows 19 to 24. With MemberTop 2 and MemberCursor 6, kinds 2 to 7
// are listed and the marker stands at kind 7, on row 24. MemberTop is only ever 1 or 2 here, so
// the arrows point either down or up, never both ways.
void Applications::DrawMemberWindow()
{
    const bool at_top = MemberTop == 1;
    s_.PutAt(52, 19, 7, at_top ? ' ' : ArrowUp);
    s_.PutAt(52, 20, 7, at_top ? ' ' : ArrowUp);
    s_.PutAt(52, 23, 7, at_top ? ArrowDown : ' ');
    s_.PutAt(52, 24, 7, at_top ? ArrowDown : ' ');
    for (int i = MemberTop; i <= MemberTop + 5; ++i) {
        const int row = 19 + i - MemberTop;
        s_.con.MoveCursor(35, row);
        // Blanks columns 35 to 49 first, which removes the old marker and what a longer name would
        // leave behind.
        s_.con.PutText("               ");
        if (i == MemberTop + MemberCursor - 1) {
            s_.PutAt(35, row, 7, MarkerChar);
        }
        s_.ShadeAt(37, row, KindNames[static_cast<size_t>(i)]);
    }
}

void Applications::MemberChooser()
{
    // After a Dist/HQ or Courier application the kind lies outside the window: go back
    // to the function marked at the last visit.
    if (MemberTop < 1 || MemberTop > 2 || MemberCursor < 1 || MemberCursor > 6) {
        MemberTop = chooser_top_;
        MemberCursor = chooser_cursor_;
    }
    s_.ShowImage(TitleImage);
    s_.ShadeAt(18, 19, "Member Apply As:");
    s_.FadeIn(3);

    for (;;) {
        DrawMemberWindow();
        s_.keys.WaitMenuKey(s_.con);
        if (s_.keys.Is(KeyDown)) {
            // The cursor moves inside the window first, and the window scrolls only at its edge.
            // From top 1 and cursor 6, Down gives top 2 with the cursor still 6, so kind 6 becomes
            // 7; another Down changes nothing.
            if (MemberCursor == 6 && MemberTop < 2) {
                ++MemberTop;
            } else if (MemberCursor < 6) {
                ++MemberCursor;
            }
        } else if (s_.keys.Is(KeyUp)) {
            if (MemberCursor == 1 && MemberTop > 1) {
                --MemberTop;
            } else if (MemberCursor > 1) {
                --MemberCursor;
            }
        }
        chooser_top_ = MemberTop;
        chooser_cursor_ = MemberCursor;
        if (s_.keys.Is(KeyEnter) || s_.keys.Is(KeyEsc)) {
            break;
        }
    }
    if (s_.keys.Is(KeyEnter)) {
        // GeneralForm fades the chooser out itself. The part is written as complete, since no
        // second form follows a member application.
        GeneralForm();
        WriteGeneralPart();
    }
    s_.FadeOut(3);
}

// Asks again at the same place after an empty or unaccepted answer. The result is therefore never
// empty, so callers may index its first character, but it keeps the case typed.
std::string Applications::ReadYesNo(int col, int row, std::string_view accept)
{
    for (;;) {
        s_.con.MoveCursor(col, row);
        std::string answer = ReadField(s_.con, 1);
        if (!answer.empty() && accept.find(Upper(answer[0])) != std::string_view::npos) {
            return answer;
        }
    }
}

// A paste fills the form it started in and no more: what is left of it when the form's
// last field ends is dropped. Keys typed ahead stay for the next screen.
void Applications::EndForm()
{
    s_.con.DropPaste();
    s_.HideCursor();
}

void Applications::GeneralForm()
{
    s_.FadeOut(3);
    s_.ShowImage(GeneralFormImage);
    s_.con.MoveCursor(21, 5);
    s_.ShowCursor();
    s_.FadeIn(3);

    const int16_t kind = ApplyKind();
    if (kind == KindOther) {
        s_.con.MoveCursor(21, 5);
        ScratchAnswer = ReadField(s_.con, 25);
    } else {
        s_.ShadeAt(21, 5, KindNames[static_cast<size_t>(kind)]);
    }
    // The handle is the one text field that may not stay empty; the form does not go on without
    // it.
    do {
        s_.con.MoveCursor(21, 6);
        Handle = ReadField(s_.con, 25);
    } while (Handle.empty());
    for (int row = 7; row <= 11; ++row) {
        s_.con.MoveCursor(21, row);
        // Each answer overwrites the last in ScratchAnswer; the file takes its text from the
        // screen cells, not from these strings.
        ScratchAnswer = ReadField(s_.con, 25);
    }
    s_.con.MoveCursor(69, 5);
    ScratchAnswer = ReadField(s_.con, 3);
    SysOpAnswer = ReadYesNo(75, 7, "NY");
    if (Upper(SysOpAnswer[0]) == 'Y') {
        for (int row = 9; row <= 11; ++row) {
            s_.con.MoveCursor(50, row);
            ScratchAnswer = ReadField(s_.con, 30);
        }
    }
    // Sixteen fields in four blocks, filled left block before right: rows 14 to 17 at column 2,
    // then at column 43, then rows 20 to 23 likewise.
    for (const int first_row : {14, 20}) {
        for (const int col : {2, 43}) {
            for (int row = first_row; row < first_row + 4; ++row) {
                s_.con.MoveCursor(col, row);
                ScratchAnswer = ReadField(s_.con, 37);
            }
        }
    }
    EndForm();
}

// Unlike GeneralForm it does not fade out first, so the caller must. Its fields, rows 8 to 20, lie
// within rows 7 to 21, which AppendFormPart copies; a field moved outside them would be missing
// from the file.
void Applications::DistSiteForm()
{
    s_.ShowImage(DistFormImage);
    s_.ShowCursor();
    s_.con.MoveCursor(34, 8);
    s_.FadeIn(3);
    for (int row = 8; row <= 20; ++row) {
        s_.con.MoveCursor(34, row);
        ScratchAnswer = ReadField(s_.con, 33);
    }
    EndForm();
}

void Applications::CourierForm()
{
    s_.ShowImage(CourierFormImage);
    s_.con.MoveCursor(15, 9);
    s_.ShowCursor();
    s_.FadeIn(3);
    for (int row = 9; row <= 18; ++row) {
        s_.con.MoveCursor(15, row);
        ScratchAnswer = ReadField(s_.con, 52);
    }
    // Row 20 is still inside the rows AppendFormPart copies, so this answer reaches the file as
    // well.
    LdAnswer = ReadYesNo(46, 20, "YN");
    EndForm();
}

void Applications::UploadNotice()
{
    s_.ShowImage(TitleImage);
    s_.ShadeAt(26, 20, "Tha Only Thing Ya'll have to do");
    s_.ShadeAt(26, 21, "now is to upload yar apply data");
    s_.ShadeAt(26, 22, "(KORVELD.APP) to a Korveld Dist/HQ...");
    // Relies on MemberTop and MemberCursor still being as the flow left them.
    const int16_t kind = ApplyKind();
    if (kind > 0 && kind < KindCourier) {
        s_.ShadeAt(26, 23, "And don't forget a sample of Yar 'Art'...");
    }
    // Only a key pressed once the notice is drawn ends it: keys typed or pasted before
    // were meant for the form.
    s_.con.DropQueuedKeys();
    s_.FadeIn(3);
    s_.con.WaitForKey();
    // Drops whatever is still waiting after that key, so that it does not act on the menu shown
    // next.
    while (s_.con.KeyWaiting()) {
        (void)s_.con.ReadChar();
    }
}

} // namespace korveld
