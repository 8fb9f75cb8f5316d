// Just enough telnet for a door on a raw socket: the caller's data with every command taken
// out, the answers to the caller's option requests, the window size it reports, and our
// data escaped for the line.
//
// Byte stream (all commands start with IAC = 255):
//   IAC IAC                 a data byte 255
//   IAC WILL/WONT/DO/DONT o option negotiation (251/252/253/254, then the option)
//   IAC SB o ... IAC SE     subnegotiation (250 ... 240); IAC IAC inside is a 255
//   IAC x                   any other command (NOP, GA, AYT, ...), ignored
// We offer WILL ECHO (we echo, the caller does not), WILL SUPPRESS-GO-AHEAD both ways,
// BINARY both ways, and ask DO NAWS; every other option is refused. NAWS reports
//   IAC SB 31 w_hi w_lo h_hi h_lo IAC SE     e.g. FF FA 1F 00 50 00 19 FF F0 = 80x25.
// Options follow the "Q method": a request is answered only when it changes the state, so
// two sides that keep it can never loop. A peer that keeps changing its mind could still make
// every request cost an answer, so each option gets at most MaxAnswersPerOption answers;
// later requests about it are ignored. NAWS sizes beyond MaxWindowSide are taken as
// MaxWindowSide (no screen has more cells), and a size is reported only when it differs from
// the one reported before.
// Enter reaches a telnet server as CR NUL or CR LF (the caller's NVT rules): both become
// one CR. Our own CR goes out as CR NUL unless BINARY is on or LF follows.
// Pure and never throws; bytes may be split anywhere between Decode() calls.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vt/line.h"

namespace korveld {

namespace telnet {
inline constexpr uint8_t Se = 240;
inline constexpr uint8_t Nop = 241;
inline constexpr uint8_t Sb = 250;
inline constexpr uint8_t Will = 251;
inline constexpr uint8_t Wont = 252;
inline constexpr uint8_t Do = 253;
inline constexpr uint8_t Dont = 254;
inline constexpr uint8_t Iac = 255;

inline constexpr uint8_t Binary = 0;
inline constexpr uint8_t Echo = 1;
inline constexpr uint8_t SuppressGoAhead = 3;
inline constexpr uint8_t Naws = 31;
} // namespace telnet

// Answers to requests about one option, each side counted apart, after which requests about
// it go unanswered.
inline constexpr int MaxAnswersPerOption = 8;
// Largest width or height taken from NAWS.
inline constexpr int MaxWindowSide = 4096;

// The size NAWS tells: a line's size.
using WindowSize = LineSize;

class TelnetCodec {
  public:
    // The bytes that open the negotiation; marks our offers as asked.
    std::string Greeting();

    // Decodes bytes from the caller: data goes to `data`, answers to the caller's requests
    // to `reply` (send them back as they are).
    void Decode(std::string_view in, std::string& data, std::string& reply);

    // The window size reported since the last call, if it differs from the one taken last;
    // each side 0 (not known) or 1 to MaxWindowSide.
    std::optional<WindowSize> TakeSize();

    // Appends `data` to `out` as it must go on the line.
    void Encode(std::string_view data, std::string& out) const;

    // Whether each side has agreed to an option.
    bool Ours(uint8_t option) const { return us_[option] == Q::Yes; }
    bool Theirs(uint8_t option) const { return him_[option] == Q::Yes; }

  private:
    enum class Q : uint8_t { No, Yes, WantNo, WantYes };
    enum class State : uint8_t { Data, AfterCr, Iac, Option, Sub, SubIac };

    void Negotiate(uint8_t verb, uint8_t option, std::string& reply);
    void SubnegotiationDone();
    // One byte in each state of Decode: plain data, the byte after IAC, a byte of a
    // subnegotiation's payload kept (or counted as overflow), the byte after IAC inside one.
    void DataByte(char ch, std::string& data);
    void CommandByte(char ch, std::string& data);
    void KeepSubByte(char ch);
    void SubCommandByte(char ch, std::string& data);

    std::array<Q, 256> us_{};
    std::array<Q, 256> him_{};
    std::array<uint8_t, 256> us_answers_{};
    std::array<uint8_t, 256> him_answers_{};
    State state_ = State::Data;
    uint8_t verb_ = 0;
    std::string sub_;
    bool sub_overflow_ = false;
    std::optional<WindowSize> size_;
    std::optional<WindowSize> taken_; // the size TakeSize returned last
};

} // namespace korveld
