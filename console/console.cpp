// The console operations on the emulated screen state. Waiting always happens in the host
// (poll with a deadline), which presents the screen and takes in keys meanwhile.
#include "console/console.h"

#include "console/key_codes.h"

#include <algorithm>
#include <cassert>

namespace korveld {

Console::Console(Host& host) : host_(host) {}

void Console::ClearScreen()
{
    screen_.cells.fill(Cell{' ', screen_.TextAttr});
    screen_.cursor_col = 1;
    screen_.cursor_row = 1;
}

void Console::ClearToLineEnd()
{
    const int start = CellIndex(screen_.cursor_col, screen_.cursor_row);
    const int end = CellIndex(1, screen_.cursor_row) + ScreenCols;
    std::fill(screen_.cells.begin() + start, screen_.cells.begin() + end,
              Cell{' ', screen_.TextAttr});
}

void Console::MoveCursor(int col, int row)
{
    if (col < 1 || col > ScreenCols || row < 1 || row > ScreenRows) {
        return;
    }
    screen_.cursor_col = col;
    screen_.cursor_row = row;
}

void Console::SetTextColor(uint8_t colour)
{
    screen_.TextAttr = static_cast<uint8_t>((screen_.TextAttr & 0x70) | (colour & 0x0F));
}

void Console::ScrollUp()
{
    std::copy(screen_.cells.begin() + ScreenCols, screen_.cells.end(), screen_.cells.begin());
    std::fill(screen_.cells.end() - ScreenCols, screen_.cells.end(), Cell{' ', screen_.TextAttr});
}

void Console::PutChar(uint8_t ch)
{
    auto& col = screen_.cursor_col;
    auto& row = screen_.cursor_row;
    switch (ch) {
    case 7: host_.Bell(); return;
    case 8: col = std::max(1, col - 1); return;
    case 10:
        if (row == ScreenRows) {
            ScrollUp();
        } else {
            ++row;
        }
        return;
    case 13: col = 1; return;
    default: break;
    }
    screen_.At(col, row) = Cell{ch, screen_.TextAttr};
    if (++col > ScreenCols) {
        col = 1;
        if (row == ScreenRows) {
            ScrollUp();
        } else {
            ++row;
        }
    }
}

void Console::PutText(std::string_view text)
{
    for (const char c : text) {
        PutChar(static_cast<uint8_t>(c));
    }
}

bool Console::KeyWaiting()
{
    if (second_byte_waiting_ || !queue_.empty()) {
        return true;
    }
    host_.Poll(*this);
    return !queue_.empty();
}

void Console::WaitForKey()
{
    in_schedule_ = false;
    while (!KeyWaiting()) {
        host_.Present(screen_);
        host_.Wait(*this, -1, true);
    }
}

uint8_t Console::ReadChar()
{
    if (second_byte_waiting_) {
        second_byte_waiting_ = false;
        return second_byte_;
    }
    const KeyEvent key = ReadKeyEvent();
    if (key.ch == 0 && key.scan == 0) {
        return 3;
    }
    if (key.ch == 0 || (key.ch == 0xE0 && key.scan != 0)) {
        second_byte_waiting_ = true;
        second_byte_ = key.scan;
        return 0;
    }
    return key.ch;
}

KeyEvent Console::ReadKeyEvent()
{
    // A whole keystroke is taken: the second byte of a key half read by ReadChar is
    // dropped.
    second_byte_waiting_ = false;
    WaitForKey();
    assert(!queue_.empty());
    const KeyEvent key = queue_.front().key;
    queue_.pop_front();
    return key;
}

void Console::PauseMs(uint16_t ms)
{
    const int64_t now = host_.NowMs(); // drawing the frame is part of the pause
    host_.Present(screen_);
    if (ms == 0) {
        host_.Poll(*this);
        return;
    }
    // Pauses in a row (the steps of a fade) keep to one schedule: each ends `ms` after the
    // end of the one before, so the time spent drawing between them does not add up. A
    // pause after waiting for a key, or begun after its slot in the schedule has passed,
    // starts a new schedule from now.
    const bool in_schedule = in_schedule_ && now <= pause_until_ms_ + ms;
    pause_until_ms_ = (in_schedule ? pause_until_ms_ : now) + ms;
    host_.Wait(*this, pause_until_ms_, false);
    in_schedule_ = true;
}

void Console::ReadDacBlock(std::span<uint8_t, 768> out) const
{
    std::copy(screen_.dac.begin(), screen_.dac.end(), out.begin());
}

void Console::WriteDacBlock(std::span<const uint8_t, 768> in)
{
    std::copy(in.begin(), in.end(), screen_.dac.begin());
    host_.DacLoaded(screen_.dac);
}

void Console::DropPaste()
{
    host_.Poll(*this);
    dropped_through_ = latest_paste_;
    std::erase_if(queue_, [](const Queued& q) { return q.paste != 0; });
}

void Console::DropQueuedKeys()
{
    DropPaste();
    queue_.clear();
    second_byte_waiting_ = false;
}

void Console::Key(KeyEvent key)
{
    queue_.push_back({key, 0});
}

void Console::PastedKey(KeyEvent key, uint32_t paste)
{
    latest_paste_ = std::max(latest_paste_, paste);
    if (paste > dropped_through_) {
        queue_.push_back({key, paste});
    }
}

void Console::Break()
{
    if (break_handler_) {
        break_handler_();
    }
    queue_.push_back({KeyBreak, 0});
}

} // namespace korveld
