// The telnet state machine: one byte at a time, so a split anywhere gives the same result.
#include "door/telnet.h"

#include <algorithm>

namespace korveld {

namespace {

using namespace telnet;

// Counts the option byte and the payload after doubled IACs are folded into one; a window report
// needs only 5.
constexpr size_t MaxSubnegotiation = 64; // longer ones are skipped whole

bool WeOffer(uint8_t option)
{
    return option == Echo || option == SuppressGoAhead || option == Binary;
}

// Echo is missing here because echoing is our side's work: a caller's WILL ECHO gets DONT ECHO.
bool WeAccept(uint8_t option)
{
    return option == SuppressGoAhead || option == Binary || option == Naws;
}

void Command(std::string& out, uint8_t verb, uint8_t option)
{
    out.push_back(static_cast<char>(Iac));
    out.push_back(static_cast<char>(verb));
    out.push_back(static_cast<char>(option));
}

} // namespace

// Belongs before the first Decode: with WantYes already set, the caller's DO ECHO counts as the
// answer to our WILL and draws no reply.
std::string TelnetCodec::Greeting()
{
    std::string out;
    for (const uint8_t option : {Echo, SuppressGoAhead, Binary}) {
        us_[option] = Q::WantYes;
        Command(out, Will, option);
    }
    for (const uint8_t option : {SuppressGoAhead, Binary, Naws}) {
        him_[option] = Q::WantYes;
        Command(out, Do, option);
    }
    return out;
}

void TelnetCodec::Negotiate(uint8_t verb, uint8_t option, std::string& reply)
{
    const bool about_us = verb == Do || verb == Dont;
    const bool enable = verb == Do || verb == Will;
    Q& q = about_us ? us_[option] : him_[option];
    uint8_t& answers = about_us ? us_answers_[option] : him_answers_[option];
    // Returning before the switch freezes the state too, so once the answers are used up Ours() or
    // Theirs() keeps its last value.
    if (answers >= MaxAnswersPerOption) {
        return; // a peer that never settles: no more answers about this option
    }
    const size_t reply_size = reply.size();
    const bool supported = about_us ? WeOffer(option) : WeAccept(option);
    const uint8_t yes = about_us ? Will : Do;
    const uint8_t no = about_us ? Wont : Dont;
    // After the greeting, DO ECHO moves WantYes to Yes silently, a second DO ECHO changes nothing,
    // and DONT ECHO then sends one WONT. A refused option stays at No, so each repeated request
    // for it costs another answer.
    switch (q) {
    case Q::No:
        if (enable) {
            if (supported) {
                q = Q::Yes;
                Command(reply, yes, option);
            } else {
                Command(reply, no, option);
            }
        }
        break;
    case Q::Yes:
        if (!enable) {
            q = Q::No;
            Command(reply, no, option);
        }
        break;
    case Q::WantNo: q = Q::No; break;
    case Q::WantYes: q = enable ? Q::Yes : Q::No; break;
    }
    // A longer reply is the sign that an answer was sent; silent state changes are not counted.
    if (reply.size() != reply_size) {
        ++answers;
    }
}

void TelnetCodec::SubnegotiationDone()
{
    // Exactly the option byte and two 16-bit numbers, high byte first: 00 50 00 19 gives 80 by 25,
    // and FF FF is cut to 4096.
    if (!sub_overflow_ && sub_.size() == 5 && static_cast<uint8_t>(sub_[0]) == Naws) {
        const auto side = [&](size_t i) {
            const int v = static_cast<uint8_t>(sub_[i]) << 8 | static_cast<uint8_t>(sub_[i + 1]);
            return std::min(v, MaxWindowSide);
        };
        size_ = WindowSize{side(1), side(3)};
    }
    sub_.clear();
    sub_overflow_ = false;
}

void TelnetCodec::Decode(std::string_view in, std::string& data, std::string& reply)
{
    for (const char ch : in) {
        const auto b = static_cast<uint8_t>(ch);
        switch (state_) {
        case State::AfterCr:
            // Set before DataByte, which may choose another state: CR CR must give two Enters, and
            // an IAC after CR must still open a command.
            state_ = State::Data;
            if (b == 0x00 || b == 0x0A) {
                break; // CR NUL, CR LF: the CR already stands for Enter
            }
            DataByte(ch, data);
            break;
        case State::Data: DataByte(ch, data); break;
        case State::Iac: CommandByte(ch, data); break;
        case State::Option:
            Negotiate(verb_, b, reply);
            state_ = State::Data;
            break;
        case State::Sub:
            if (b == Iac) {
                state_ = State::SubIac;
            } else {
                KeepSubByte(ch);
            }
            break;
        case State::SubIac: SubCommandByte(ch, data); break;
        }
    }
}

void TelnetCodec::DataByte(char ch, std::string& data)
{
    const auto b = static_cast<uint8_t>(ch);
    if (b == Iac) {
        state_ = State::Iac;
        return;
    }
    // The CR is passed on at once, not held for its partner, so Enter never waits for the next
    // byte.
    data.push_back(ch);
    if (b == 0x0D) {
        state_ = State::AfterCr;
    }
}

void TelnetCodec::CommandByte(char ch, std::string& data)
{
    const auto b = static_cast<uint8_t>(ch);
    if (b == Iac) {
        data.push_back(ch);
        state_ = State::Data;
    } else if (b >= Will) {
        // 255 was handled above, so this is one of the four verbs, 251 to 254; it is kept because
        // the option may arrive in a later Decode call.
        verb_ = b;
        state_ = State::Option;
    } else if (b == Sb) {
        sub_.clear();
        sub_overflow_ = false;
        state_ = State::Sub;
    } else {
        state_ = State::Data; // NOP, GA, AYT, a stray SE, ...
    }
}

void TelnetCodec::KeepSubByte(char ch)
{
    if (sub_.size() < MaxSubnegotiation) {
        sub_.push_back(ch);
    } else {
        // The flag makes SubnegotiationDone drop the whole report instead of reading a cut one.
        sub_overflow_ = true;
    }
}

void TelnetCodec::SubCommandByte(char ch, std::string& data)
{
    const auto b = static_cast<uint8_t>(ch);
    if (b == Iac) {
        KeepSubByte(ch);
        state_ = State::Sub;
    } else if (b == Se) {
        SubnegotiationDone();
        state_ = State::Data;
    } else {
        // A command inside a subnegotiation: the caller broke it off.
        sub_.clear();
        // The byte still counts as a command, so IAC WILL in mid-payload starts a normal
        // negotiation.
        CommandByte(ch, data);
    }
}

std::optional<WindowSize> TelnetCodec::TakeSize()
{
    auto size = size_;
    // Cleared even when nothing is returned; of several reports between two calls only the last
    // counts.
    size_.reset();
    if (!size || size == taken_) {
        return std::nullopt;
    }
    taken_ = size;
    return size;
}

void TelnetCodec::Encode(std::string_view data, std::string& out) const
{
    const bool binary = us_[Binary] == Q::Yes;
    for (size_t i = 0; i < data.size(); ++i) {
        const auto b = static_cast<uint8_t>(data[i]);
        out.push_back(data[i]);
        if (b == Iac) {
            // Doubled in binary mode as well, since IAC keeps its meaning there.
            out.push_back(data[i]);
        } else if (b == 0x0D && !binary && (i + 1 == data.size() || data[i + 1] != '\n')) {
            // A CR ending `data` gets its NUL without knowing what follows, so a CR LF pair must
            // come in one call to stay a pair.
            out.push_back('\0');
        }
    }
}

} // namespace korveld
