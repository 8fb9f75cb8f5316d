// The text console the program draws on and reads keys from: every console operation,
// implemented once on TextScreen and a key queue, talking to one Host.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string_view>

#include "console/host.h"
#include "console/text_screen.h"

namespace korveld {

using BreakHandler = std::function<void()>;

class Console final : private KeySink {
  public:
    // `host` must outlive the console. The screen starts blank in light grey on black with
    // the standard VGA palette, the cursor at (1, 1) in shape 0x0506.
    explicit Console(Host& host);

    // Screen cells and state, for the image decoder (writes) and the file writer (reads).
    TextScreen& Screen() { return screen_; }
    const TextScreen& Screen() const { return screen_; }
    std::span<Cell, ScreenCells> Cells() { return screen_.cells; }

    void ClearScreen();
    void ClearToLineEnd();
    void MoveCursor(int col, int row); // positions outside 80x25 are ignored
    int CursorCol() const { return screen_.cursor_col; }
    int CursorRow() const { return screen_.cursor_row; }
    void SetTextColor(uint8_t colour); // foreground := colour, background kept, blink off
    uint8_t TextAttr() const { return screen_.TextAttr; }
    void SetTextAttr(uint8_t attr) { screen_.TextAttr = attr; }
    // 7 bell, 8 left (not past column 1), 10 down, 13 column 1; any other byte is stored
    // with TextAttr and the cursor advances, wrapping and scrolling.
    void PutChar(uint8_t ch);
    void PutText(std::string_view text);
    void SetCursorShape(uint16_t shape) { screen_.cursor_shape = shape; }
    uint16_t CursorShape() const { return screen_.cursor_shape; }

    // True while a keystroke is queued or the second byte of a key without a character
    // waits for ReadChar. Consumes nothing; takes in input that has arrived meanwhile.
    bool KeyWaiting();
    // Blocks (presenting the screen) until KeyWaiting() is true. Never spins.
    void WaitForKey();
    // Next character: a key without a character yields 0, then its scan code; the
    // break keystroke (0, 0) yields 3.
    uint8_t ReadChar();
    // Next keystroke as an enhanced-keyboard pair.
    KeyEvent ReadKeyEvent();
    // Presents the screen and waits `ms` milliseconds, taking in keys meanwhile. Pauses
    // that follow one another directly keep to one schedule: the n-th ends n x ms after the
    // first began, however long drawing took in between.
    void PauseMs(uint16_t ms);
    // Takes in the input that has arrived, then drops every pasted key queued; keys of
    // those pastes that arrive later are dropped too. Typed keys stay queued.
    void DropPaste();
    // The same, and every typed key queued is dropped as well: the next key read is one
    // that arrives after this call.
    void DropQueuedKeys();

    void ReadDacBlock(std::span<uint8_t, 768> out) const;
    void WriteDacBlock(std::span<const uint8_t, 768> in);

    // Reduced motion: fades jump to their end state (their time still passes), for people
    // whom fades and flashes trouble. On when set here (the command line) or when the host
    // reports that its watcher asked for it.
    bool ReducedMotion() const { return reduced_motion_ || host_.ReducedMotion(); }
    void SetReducedMotion(bool on) { reduced_motion_ = on; }

    // The break key calls the installed handler (synchronously, on the program's thread,
    // while the console waits or polls) and queues the keystroke (0, 0).
    BreakHandler GetBreakHandler() const { return break_handler_; }
    void SetBreakHandler(BreakHandler handler) { break_handler_ = std::move(handler); }

    // Shows the screen now (used before the program ends or hands the terminal back).
    void Present() { host_.Present(screen_); }

  private:
    void Key(KeyEvent key) override;
    void PastedKey(KeyEvent key, uint32_t paste) override;
    void Break() override;
    void ScrollUp();

    struct Queued {
        KeyEvent key;
        uint32_t paste = 0; // 0: typed
    };

    Host& host_;
    TextScreen screen_;
    std::deque<Queued> queue_;
    uint32_t latest_paste_ = 0;    // the highest paste number seen
    uint32_t dropped_through_ = 0; // keys of the pastes up to this number are dropped
    bool second_byte_waiting_ = false;
    uint8_t second_byte_ = 0;
    bool in_schedule_ = false;   // the last wait was a pause
    int64_t pause_until_ms_ = 0; // when it ended
    BreakHandler break_handler_;
    bool reduced_motion_ = false;
};

} // namespace korveld
