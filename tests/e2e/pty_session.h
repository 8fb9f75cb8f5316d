// The real program in a pseudo-terminal: keys in as bytes, everything it writes out.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace korveld::testing_support {

class PtySession {
  public:
    struct Options {
        std::vector<std::string> args; // after the program path
        std::string cwd = ".";
        int rows = 25;
        int cols = 80;
        std::vector<std::string> env; // extra NAME=value entries
        // Runs in the child after fork, before exec (e.g. to drop privileges).
        std::function<void()> in_child;
    };

    explicit PtySession(const Options& options);
    ~PtySession();

    void Send(std::string_view bytes);
    // Reads whatever arrives until the output has been quiet for `quiet_ms` (or max_ms in
    // all). Returns what was read in this call; everything read is kept in output().
    std::string Settle(int quiet_ms = 150, int max_ms = 5000);
    // Waits for the program to end; returns the wait status (or -1 on timeout, then kills).
    int Wait(int timeout_ms = 10000);
    const std::string& output() const { return output_; }
    int master() const { return master_; }
    pid_t pid() const { return pid_; }

  private:
    int master_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string output_;
};

// Types `text` then Enter the way a person does: one key after another, each after the
// program has answered the one before.
void TypeLine(PtySession& pty, std::string_view text);

} // namespace korveld::testing_support
