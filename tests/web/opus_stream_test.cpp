// The browser's music stream on a fake clock: packets at the frame rate with the lead kept
// between its bounds, no burst after a late pump, packets a full queue refuses dropped for
// good, the stream's start and stop as the song and the page's control ask; every packet a
// valid Opus frame that decodes to the song's level.
#include <gtest/gtest.h>
#include <opus.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "assets/songs.h"
#include "music/renderer_api.h"
#include "web/opus_stream.h"
#include "web/vga_protocol.h"

namespace korveld {
namespace {

// Drives an OpusStreamPlayer on a clock of plain numbers and checks what it hands to its sink.
// Pump gets the time as an argument and gives messages to RecordingSink, which parses each one at
// once and files it as sent or refused under its own now_ms. A test that looks at message times
// must therefore set now_ms before it pumps, as RunPumps does. Frame numbers tie it together: a
// message's first frame plus its packet count gives the next frame expected, and a frame number
// times FrameMs gives the time it is due, counted from the first pump.
constexpr int FrameMs = OpusStreamPlayer::FrameMs;

// One message the stream sent, read back record by record.
struct SentMessage {
    int64_t at_ms = 0;
    bool start = false;
    bool stop = false;
    uint32_t rate_hz = 0;
    // Stays empty when the message has no Sound record, so a stop alone can be told from a message
    // that begins at frame 0.
    std::optional<uint32_t> first; // of its Sound record
    std::vector<std::string> packets;
    bool malformed = false;
};

// Reads four bytes with the lowest first: 80 BB 00 00 gives 0x0000BB80, which is 48000. The caller
// must have checked that four bytes are there.
uint32_t U32(std::string_view b, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) {
        // The cast matters where char is signed: a byte such as 0xBB would otherwise widen to a
        // negative number and set all the bits above it.
        v = v << 8 | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
    }
    return v;
}

// Walks the message with one index that each branch moves past its own record. A message is well
// formed only if the index ends exactly on the last byte, so cut or trailing bytes show up without
// a check of their own.
SentMessage Parse(std::string_view b, int64_t at_ms)
{
    SentMessage m;
    m.at_ms = at_ms;
    size_t i = 0;
    while (i < b.size()) {
        const auto tag = static_cast<uint8_t>(b[i]);
        // The length is part of the condition, so a start record of fewer than 7 bytes falls
        // through to the last branch and counts as malformed.
        if (tag == vga::tag::SoundStart && i + 7 <= b.size()) {
            m.start = true;
            m.rate_hz = U32(b, i + 1);
            m.malformed |= b[i + 5] != 1 || b[i + 6] != FrameMs;
            i += 7;
        } else if (tag == vga::tag::SoundStop) {
            m.stop = true;
            i += 1;
        } else if (tag == vga::tag::Sound && i + 6 <= b.size()) {
            m.first = U32(b, i + 1);
            const int count = static_cast<uint8_t>(b[i + 5]);
            i += 6;
            // Each packet is preceded by its length in two bytes, low byte first. The loop also
            // ends when no room is left for a length, which leaves fewer packets than the count
            // announced.
            for (int k = 0; k < count && i + 2 <= b.size(); ++k) {
                const size_t n = static_cast<uint8_t>(b[i]) | static_cast<uint8_t>(b[i + 1]) << 8;
                // substr shortens a packet that runs past the end, but the index still moves by
                // the full length. With 50 announced and 10 left it ends 40 past the size, and the
                // check after the loop marks the message malformed.
                m.packets.emplace_back(b.substr(i + 2, n));
                i += 2 + n;
            }
            m.malformed |= m.packets.size() != static_cast<size_t>(count) || count == 0;
        } else {
            m.malformed = true;
            break;
        }
    }
    m.malformed |= i != b.size();
    return m;
}

// Answers for the queue behind the stream: `refuse` decides whether a message is accepted, and
// both kinds are kept. Parsing copies the packets into strings, so nothing here depends on the
// view after the call returns.
class RecordingSink final : public SoundSink {
  public:
    bool SendSound(std::string_view message) override
    {
        ++offered;
        if (refuse) {
            refused.push_back(Parse(message, now_ms));
            return false;
        }
        sent.push_back(Parse(message, now_ms));
        return true;
    }
    int64_t now_ms = 0;
    bool refuse = false;
    // Counts every call, refused ones included, so a test can tell that nothing was even tried.
    int offered = 0;
    std::vector<SentMessage> sent;
    std::vector<SentMessage> refused;
};

// Runs the stream's pumps as a host would, each at the time the last one asked for (or
// every `poll_ms` when none is due), from `from_ms` until `until_ms`; returns the times pumped.
std::vector<int64_t> RunPumps(OpusStreamPlayer& stream, RecordingSink& sink, int64_t from_ms,
                              int64_t until_ms, int64_t poll_ms = 1000)
{
    std::vector<int64_t> times;
    int64_t now = from_ms;
    while (now < until_ms) {
        sink.now_ms = now;
        times.push_back(now);
        const int64_t next = stream.Pump(now, sink);
        // A due time at or before now would make a host spin without the clock moving.
        EXPECT_TRUE(next < 0 || next > now) << "a pump at " << now << " asked for " << next;
        // A negative answer means no pump is due, and the clock then moves on by poll_ms. The same
        // step keeps this loop going forward after a failed expectation above.
        now = next > now ? next : now + poll_ms;
    }
    return times;
}

TEST(OpusStream, SendsFramesAtTheirPaceWithTheLeadBetweenItsBounds)
{
    OpusStreamPlayer stream(LinkedAdplugRenderer());
    ASSERT_TRUE(stream.HasSound());
    const OpusStreamSettings& s = stream.settings();
    stream.StartModule(SongModules[0], 0, 1);
    stream.SetListening(true);
    RecordingSink sink;
    const int64_t end_ms = 20'000;
    // The clock starts at 5000 and not at 0, so a stream that took frame numbers from the absolute
    // time, not from its first pump, would fail here.
    const std::vector<int64_t> pumps = RunPumps(stream, sink, 5'000, 5'000 + end_ms);

    ASSERT_FALSE(sink.sent.empty());
    EXPECT_TRUE(sink.sent[0].start);
    EXPECT_EQ(sink.sent[0].rate_hz, static_cast<uint32_t>(s.rate_hz));
    uint32_t next_frame = 0;
    for (const SentMessage& m : sink.sent) {
        const auto at = testing::Message() << "message at " << m.at_ms;
        EXPECT_FALSE(m.malformed) << at;
        // Compares addresses: the first message must carry the start and no later one may, since a
        // second start would mean the stream began anew.
        EXPECT_EQ(m.start, &m == &sink.sent[0]) << at;
        ASSERT_TRUE(m.first.has_value()) << at;
        EXPECT_EQ(*m.first, next_frame) << at;
        next_frame += static_cast<uint32_t>(m.packets.size());
        // Frame k is due at 5000 + 20 k: what has been made reaches past now by the lead.
        const int64_t made_until = 5'000 + int64_t{next_frame} * FrameMs;
        // The stream fills up until the lead reaches its high bound, so it overshoots by less than
        // one frame. Were the bound 250 ms, 13 frames would make 260, inside the 250 to 270
        // allowed.
        EXPECT_GE(made_until - m.at_ms, s.lead_high_ms) << at;
        EXPECT_LT(made_until - m.at_ms, s.lead_high_ms + FrameMs) << at;
        if (&m != &sink.sent[0]) {
            // Taking this message's own packets away again gives the lead as it stood before the
            // pump. The first message is left out because nothing had been made before it.
            EXPECT_GE(made_until - m.at_ms - int64_t{FrameMs} * std::ssize(m.packets),
                      s.lead_low_ms - FrameMs)
                << at << ": the lead fell below its low bound before this pump";
        }
    }
    // As many frames as the time took, plus the lead; a pump for every few frames, not more.
    EXPECT_GE(int64_t{next_frame} * FrameMs, end_ms + s.lead_low_ms);
    // The last pump may come just before the end, and it adds at most the high lead and part of a
    // frame.
    EXPECT_LT(int64_t{next_frame} * FrameMs, end_ms + s.lead_high_ms + FrameMs);
    // A pump fills from about the low bound to the high one, so two pumps lie at least that
    // distance apart, less one frame of rounding. The 2 allows for the first pump and the rounded
    // division.
    EXPECT_LE(std::ssize(pumps), end_ms / (s.lead_high_ms - s.lead_low_ms - FrameMs) + 2);
    EXPECT_EQ(stream.Figures().packets_sent, next_frame);
    EXPECT_EQ(stream.Figures().packets_dropped, 0);

    // Every packet is one valid 20 ms Opus frame; together they carry the song at the level
    // the renderer gives it (a few dB apart at most), far above silence.
    int error = 0;
    // One decoder takes all packets in order, because Opus carries state from one frame to the
    // next.
    OpusDecoder* decoder = opus_decoder_create(48000, 1, &error);
    ASSERT_EQ(error, OPUS_OK);
    double decoded_sq = 0;
    int64_t decoded_n = 0;
    // Room for exactly one frame: 48 samples per millisecond over 20 ms makes 960. A longer packet
    // would make opus_decode return an error, not a count.
    std::vector<int16_t> pcm(48 * FrameMs);
    for (const SentMessage& m : sink.sent) {
        for (const std::string& p : m.packets) {
            const int n = opus_decode(decoder, reinterpret_cast<const unsigned char*>(p.data()),
                                      static_cast<opus_int32>(p.size()), pcm.data(),
                                      static_cast<int>(pcm.size()), 0);
            ASSERT_EQ(n, 48 * FrameMs);
            for (const int16_t v : pcm) {
                decoded_sq += static_cast<double>(v) * v;
            }
            decoded_n += n;
        }
    }
    opus_decoder_destroy(decoder);
    const RendererApi* api = LinkedAdplugRenderer();
    void* renderer = api->create(s.rate_hz);
    ASSERT_TRUE(api->start(renderer, SongModules[0].data(), SongModules[0].size()));
    // Two values for each decoded sample, since the renderer writes stereo, and its size argument
    // counts single values, not pairs.
    std::vector<int16_t> stereo(static_cast<size_t>(2 * decoded_n));
    api->render(renderer, stereo.data(), stereo.size());
    api->destroy(renderer);
    double rendered_sq = 0;
    // Steps over the second channel, so this sum has as many terms as the decoded one and the two
    // can be divided without averaging first.
    for (size_t i = 0; i < stereo.size(); i += 2) {
        rendered_sq += static_cast<double>(stereo[i]) * stereo[i];
    }
    // The sums are of squares, hence 10 times the logarithm and not 20. A limit of 1.5 dB lets one
    // be about 1.41 times the other.
    const double decoded_db = 10 * std::log10(decoded_sq / rendered_sq);
    EXPECT_LT(std::abs(decoded_db), 1.5) << "decoded against rendered, dB";
    // The ratio alone would also hold for two nearly silent signals, so the decoded level needs a
    // floor of its own.
    EXPECT_GT(std::sqrt(decoded_sq / static_cast<double>(decoded_n)), 300);
}

TEST(OpusStream, ComesBackFromALatePumpWithoutABurst)
{
    OpusStreamPlayer stream(LinkedAdplugRenderer());
    stream.StartModule(SongModules[1], 0, 1);
    stream.SetListening(true);
    RecordingSink sink;
    RunPumps(stream, sink, 0, 1'000);
    // The number the next frame must have: the first of the last message plus the packets it held.
    const uint32_t before =
        *sink.sent.back().first + static_cast<uint32_t>(sink.sent.back().packets.size());
    sink.now_ms = 9'000; // the program was busy for eight seconds
    stream.Pump(9'000, sink);
    const SentMessage& late = sink.sent.back();
    EXPECT_FALSE(late.start);
    // The numbers go on where they stopped even though the clock jumped, so the page sees no gap.
    EXPECT_EQ(*late.first, before);
    // Eight seconds would be 400 frames. The stream may only fill its lead again, rounded up to a
    // whole frame.
    EXPECT_LE(std::ssize(late.packets), stream.settings().lead_high_ms / FrameMs + 1);
}

TEST(OpusStream, DropsWhatAFullQueueRefusesAndGoesOnAtItsPace)
{
    OpusStreamPlayer stream(LinkedAdplugRenderer());
    stream.StartModule(SongModules[2], 0, 1);
    stream.SetListening(true);
    RecordingSink sink;
    RunPumps(stream, sink, 0, 2'000);
    // A copy, because pumps that follow append to `sent` and may move its elements.
    const SentMessage last_before = sink.sent.back();
    const uint32_t made_before =
        *last_before.first + static_cast<uint32_t>(last_before.packets.size());
    sink.refuse = true;
    RunPumps(stream, sink, 2'000, 4'000);
    // A refused message is offered again until its first frame is due to sound, never after;
    // then it is dropped and the next one brings the frames that follow it.
    ASSERT_FALSE(sink.refused.empty());
    // Starts as if an empty message had ended at made_before, so the first refused message has to
    // begin there.
    uint32_t first = made_before;
    size_t size = 0;
    int offered_again = 0;
    for (const SentMessage& m : sink.refused) {
        ASSERT_TRUE(m.first.has_value());
        // The same first frame means the same message offered again. The size test keeps the very
        // first refusal, which also begins at `first`, from counting as a repeat.
        if (*m.first == first && size > 0) {
            ++offered_again;
        } else {
            // A new message must begin where the dropped one ended: after frames 100 to 103 it is
            // either 100 again or 104.
            EXPECT_EQ(*m.first, first + size) << "refused at " << m.at_ms;
            first = *m.first;
        }
        size = m.packets.size();
        // The pumps began at 0, so frame k is due at 20 k. A message whose first frame is 110 may
        // be offered up to 2199 ms but not at 2200.
        EXPECT_LT(m.at_ms, int64_t{*m.first} * FrameMs) << "offered once due, at " << m.at_ms;
    }
    EXPECT_GT(offered_again, 0);
    sink.refuse = false;
    RunPumps(stream, sink, 4'000, 6'000);

    const SentMessage& after = sink.sent[sink.sent.size() - 1];
    // Nothing was accepted between 2000 and 4000 ms, so this finds the first message to get
    // through after the refusals.
    const auto first_after = std::find_if(sink.sent.begin(), sink.sent.end(),
                                          [](const SentMessage& m) { return m.at_ms >= 4'000; });
    ASSERT_NE(first_after, sink.sent.end());
    EXPECT_FALSE(first_after->start) << "the stream goes on: the page keeps its decoder";
    const OpusStreamSettings& s = stream.settings();
    // Dropped frames keep their numbers, so the gap between what was made before and what got
    // through is the count that was lost.
    const int64_t dropped = int64_t{*first_after->first} - made_before;
    // Two seconds of refusal are worth 100 frames. The lead shifts both ends: frames made before
    // the refusal cover its first part, and frames first offered during it may still be waiting at
    // its end.
    EXPECT_GE(dropped * FrameMs, 2'000 - s.lead_high_ms);
    EXPECT_LE(dropped * FrameMs, 2'000 + s.lead_high_ms);
    EXPECT_EQ(stream.Figures().packets_dropped, dropped);
    EXPECT_LE(std::ssize(first_after->packets), s.lead_high_ms / FrameMs + 1);
    // The numbers include the dropped frames, so this is the stream's position on the clock and
    // not the amount of sound delivered.
    const int64_t made_ms = (int64_t{*after.first} + std::ssize(after.packets)) * FrameMs;
    EXPECT_GE(made_ms, 6'000 + s.lead_low_ms) << "the frames still follow the clock";
    EXPECT_LT(made_ms, 6'000 + s.lead_high_ms + FrameMs) << "the frames still follow the clock";
}

// A queue full for a moment (a screen change on a loaded machine) loses no sound: what it
// refused goes out once it has room, and the frames follow each other without a gap.
TEST(OpusStream, LosesNothingToAQueueFullForAMoment)
{
    OpusStreamPlayer stream(LinkedAdplugRenderer());
    stream.StartModule(SongModules[2], 0, 1);
    stream.SetListening(true);
    RecordingSink sink;
    RunPumps(stream, sink, 0, 2'000);
    // Refused once, and once more when offered again.
    sink.refuse = true;
    int64_t now = 2'000;
    // The time limit ends the loop if the stream does not offer the message again, and the size
    // check after it then fails instead of hanging.
    while (sink.refused.size() < 2 && now < 3'000) {
        sink.now_ms = now;
        const int64_t next = stream.Pump(now, sink);
        now = next > now ? next : now + FrameMs;
    }
    ASSERT_EQ(sink.refused.size(), 2u);
    // Both refusals must hold the same frames: the second is a repeat, not the next message.
    EXPECT_EQ(sink.refused[1].first, sink.refused[0].first);
    sink.refuse = false;
    RunPumps(stream, sink, now, 4'000);
    EXPECT_EQ(stream.Figures().packets_dropped, 0);
    uint32_t next = 0;
    for (const SentMessage& m : sink.sent) {
        ASSERT_TRUE(m.first.has_value());
        EXPECT_EQ(*m.first, next) << "sent at " << m.at_ms;
        next = *m.first + static_cast<uint32_t>(m.packets.size());
    }
    EXPECT_EQ(std::count_if(sink.sent.begin(), sink.sent.end(),
                            [](const SentMessage& m) { return m.start; }),
              1);
}

TEST(OpusStream, StartsAndStopsAsTheSongAndThePageAsk)
{
    // Each step, then what the next pump sends: a start (and frames from 0), a stop alone,
    // or nothing, and whether pumps are still due.
    enum class Step { Start, Stop, Listen, Deafen, Pump };
    enum class Sends { Start, Stop, Nothing };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        Sends sends;
        bool due;
    };
    const Case cases[] = {
        {"song, page listens", {Step::Start, Step::Listen}, Sends::Start, true},
        {"page listens, then song", {Step::Listen, Step::Start}, Sends::Start, true},
        {"song, page never listens", {Step::Start}, Sends::Nothing, false},
        {"playing, then the next song",
         {Step::Start, Step::Listen, Step::Pump, Step::Start},
         Sends::Start,
         true},
        {"playing, then silence",
         {Step::Start, Step::Listen, Step::Pump, Step::Stop},
         Sends::Stop,
         false},
        {"stopped before the page heard it",
         {Step::Start, Step::Listen, Step::Stop},
         Sends::Nothing,
         false},
        {"playing, page turns it off",
         {Step::Start, Step::Listen, Step::Pump, Step::Deafen},
         Sends::Stop,
         false},
        {"off and on again: the song goes on",
         {Step::Start, Step::Listen, Step::Pump, Step::Deafen, Step::Pump, Step::Listen},
         Sends::Start,
         true},
        {"silence, then a song",
         {Step::Start, Step::Listen, Step::Pump, Step::Stop, Step::Pump, Step::Start},
         Sends::Start,
         true},
        {"playing, nothing new", {Step::Start, Step::Listen, Step::Pump}, Sends::Nothing, true},
    };
    // Every case gets a new player and sink, so nothing carries over from the case before.
    for (const Case& c : cases) {
        OpusStreamPlayer stream(LinkedAdplugRenderer());
        RecordingSink sink;
        int64_t now = 0;
        for (const Step step : c.steps) {
            switch (step) {
            case Step::Start: stream.StartModule(SongModules[3], 0, 1); break;
            case Step::Stop: stream.StopModule(); break;
            case Step::Listen: stream.SetListening(true); break;
            case Step::Deafen: stream.SetListening(false); break;
            case Step::Pump:
                stream.Pump(now, sink);
                // Ten milliseconds are less than a frame, so after a pump that filled the lead the
                // next one has nothing to add. The case that expects nothing while playing relies
                // on this.
                now += 10;
                break;
            }
        }
        // Taken just before the last pump, so that messages from pumps among the steps are not
        // mistaken for its answer.
        const size_t before = sink.sent.size();
        const int64_t encode_before = stream.Figures().encode_ns;
        sink.now_ms = now;
        const int64_t next = stream.Pump(now, sink);
        EXPECT_EQ(next >= 0, c.due) << c.name;
        const SentMessage* m = sink.sent.size() > before ? &sink.sent.back() : nullptr;
        switch (c.sends) {
        case Sends::Start:
            ASSERT_NE(m, nullptr) << c.name;
            // Comparing the optional with 0u is false when it is empty, so this also demands a
            // Sound record. Frame numbers begin at 0 again with each start, even where the same
            // song goes on.
            EXPECT_TRUE(m->start && !m->stop && m->first == 0u && !m->packets.empty()) << c.name;
            break;
        case Sends::Stop:
            ASSERT_NE(m, nullptr) << c.name;
            EXPECT_TRUE(m->stop && !m->start && !m->first) << c.name;
            // Unchanged encoding time shows that a stop goes out without any more of the song
            // being made.
            EXPECT_EQ(stream.Figures().encode_ns, encode_before) << c.name << ": rendered";
            break;
        case Sends::Nothing:
            EXPECT_EQ(m, nullptr) << c.name;
            // A stream that is due may work ahead without sending, so only an idle one must spend
            // no encoding time.
            if (!c.due) {
                EXPECT_EQ(stream.Figures().encode_ns, encode_before) << c.name << ": rendered";
            }
            break;
        }
    }
}

TEST(OpusStream, OffersARefusedStopAgainAndPlaysNothingWithoutARenderer)
{
    OpusStreamPlayer stream(LinkedAdplugRenderer());
    RecordingSink sink;
    stream.StartModule(SongModules[4], 0, 1);
    stream.SetListening(true);
    stream.Pump(0, sink);
    stream.StopModule();
    sink.refuse = true;
    const int64_t retry = stream.Pump(100, sink);
    // The refused stop keeps the stream due at a later time, though there is no more song to send.
    EXPECT_GT(retry, 100);
    sink.refuse = false;
    EXPECT_EQ(stream.Pump(retry, sink), -1);
    // The start with its frames and the accepted stop. The refused try is kept in `refused` and
    // does not count here.
    ASSERT_EQ(sink.sent.size(), 2u);
    EXPECT_TRUE(sink.sent[1].stop);

    OpusStreamPlayer none(nullptr);
    EXPECT_FALSE(none.HasSound());
    none.StartModule(SongModules[0], 0, 1);
    none.SetListening(true);
    RecordingSink quiet;
    EXPECT_EQ(none.Pump(0, quiet), -1);
    EXPECT_EQ(quiet.offered, 0);
}

} // namespace
} // namespace korveld
