// The applications: the apply-as menu and the flows it runs, the member chooser, the three
// forms, the application file and the closing upload notice.
#pragma once

#include <cstdint>
#include <string>

#include "apply/application_file.h"
#include "stage/stage.h"

namespace korveld {

class Applications {
  public:
    Applications(Stage& stage, const ApplicationFile& file) : s_(stage), file_(file) {}

    // The menu of application kinds; returns with the palette faded out.
    void ApplyAsMenu();
    // The member function chooser; runs the general form and writes it on Enter. Returns
    // after its own fade-out.
    void MemberChooser();
    // The forms: each returns when it is completely filled in, the form on screen.
    void GeneralForm();
    void DistSiteForm();
    void CourierForm();
    // `form_follows`: a form part is still to come (a Dist/HQ site's or a courier's), so the
    // application is not complete with this part.
    void WriteGeneralPart(bool form_follows = false)
    {
        file_.WriteGeneralPart(s_.con.Screen(), !form_follows);
    }
    void AppendFormPart() { file_.AppendFormPart(s_.con.Screen()); }
    void UploadNotice();

    // The kind of the application being made (1-9 within the chooser's bounds). It is not
    // stored: it is the member chooser's window top plus its cursor row.
    int16_t ApplyKind() const { return static_cast<int16_t>(MemberTop + MemberCursor - 1); }

    // Menu positions, kept for the whole run.
    int16_t ApplyItem = 1; // 1-4
    int16_t ApplyRow = 20; // 20-23, always ApplyItem + 19
    int16_t MemberTop = 1;
    int16_t MemberCursor = 1;

    // The three answers that steer the dialogue; every other answer goes to ScratchAnswer.
    std::string Handle;
    std::string SysOpAnswer;
    std::string LdAnswer;
    std::string ScratchAnswer;

  private:
    // The apply-as menu's marker moved until Enter or Esc; the flow of the item chosen with
    // Enter, its notice after it.
    void ChooseApplyItem();
    void ApplyForItem();
    void DrawMemberWindow();
    void EndForm();
    // ReadField at (col, row) until the first character, upper-cased, is one of `accept`.
    std::string ReadYesNo(int col, int row, std::string_view accept);

    Stage& s_;
    const ApplicationFile& file_;
    // The function marked at the member chooser's last visit: the Dist/HQ and Courier flows
    // set MemberTop/MemberCursor outside the chooser's window, and the chooser returns here.
    int16_t chooser_top_ = 1;
    int16_t chooser_cursor_ = 1;
};

} // namespace korveld
