// A browser's caller of a `--web` listener that already listens (behind a balancer, or one
// node directly), for bench/many_hosts.sh: it opens the `vga` WebSocket as the page does,
// sends keys as the page's Key records (KeyboardEvent.code and .key) and keeps what the
// screen's cell changes carried, so the callers' script plays over either kind of line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korveld::bench {

class WebCaller {
  public:
    // Connects to `address` (IPv4) and `port` and upgrades to the `vga` subprotocol with the
    // page's own origin; connected() says whether that worked.
    WebCaller(const std::string& address, int port);
    ~WebCaller();
    WebCaller(const WebCaller&) = delete;
    WebCaller& operator=(const WebCaller&) = delete;

    // Sends terminal key bytes as the page's Key records, all in one write: CR is Enter,
    // ESC [ B Down, a lone ESC Esc, printable ASCII its key (Shift for capitals); anything
    // else goes as Text.
    void Type(std::string_view keys);
    // Reads until `needle` appears in output() after `from` or `timeout_ms` pass.
    bool ReadUntil(std::string_view needle, int timeout_ms = 5000, size_t from = 0);
    // Reads until no message has come for `quiet_ms` (or `max_ms` passed).
    void Settle(int quiet_ms = 150, int max_ms = 5000);
    // Waits for the listener to close the call: 0 once it did, -1 after `timeout_ms`.
    int Wait(int timeout_ms = 10000);

    bool connected() const { return fd_ >= 0 && upgraded_; }
    // This caller's own port on its connection (0 when not connected).
    int local_port() const;
    bool closed() const { return closed_; }
    // The screen as a stream: the characters of every cell run in the order they came, and
    // one 0x01 for every other record, so that each message makes it longer.
    const std::string& output() const { return output_; }
    // When the last message arrived, on the clock of korveld::test::Caller::NowUs().
    int64_t last_byte_us() const { return last_byte_us_; }
    // Bytes of WebSocket payload received.
    uint64_t received_bytes() const { return received_bytes_; }

  private:
    void Pump(int timeout_ms);
    void TakeFrames();
    void TakeMessage(std::string_view message);
    void SendFrame(uint8_t opcode, std::string_view payload);
    // Sends every byte of `wire`, waiting for room; marks the caller closed on an error.
    void SendAll(std::string_view wire);
    std::string Frame(uint8_t opcode, std::string_view payload);

    int fd_ = -1;
    bool upgraded_ = false;
    bool closed_ = false;
    std::string in_;      // bytes read and not yet taken as frames
    std::string message_; // a fragmented message so far
    std::string output_;
    int64_t last_byte_us_ = 0;
    uint64_t received_bytes_ = 0;
    uint32_t mask_state_;
};

} // namespace korveld::bench
