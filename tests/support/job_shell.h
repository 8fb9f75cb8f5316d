// A job-control shell in small for the tests, run as the body of a PtyChild that has the
// pseudo-terminal as its controlling terminal. It starts a program as a job in a process
// group of its own in the terminal's foreground, takes the terminal back whenever the job
// stops (putting its own settings back, as interactive shells do), and takes its commands
// from a pipe the test writes, one per line:
//   fg     give the terminal to the job and continue it
//   give   give the terminal to the job only (it stays stopped)
//   cont   continue the job (wherever the terminal is)
//   bg     continue the job in the background
//   kill N send signal N to the job
// It reports on the PtyChild's report pipe: "job PID", "stopped SIG", "end STATUS" (the raw
// wait status); after the job ends it leaves the terminal as the job left it. With
// `report_stty` it also reports what `stty -a` says of the terminal before the job starts
// and after it ends, each between a line "stty {" and a line "} stty". With `no_flush` the
// terminal is set to noflsh and -ixon first: a break key then leaves output the test has not
// read yet in place (with flushing, the kernel discards it, whoever wrote it), and a Ctrl-S
// never stops the output.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace korveld::test {

class JobShell {
  public:
    // `exec_job` runs in the job's process and must not return (it execs).
    explicit JobShell(std::function<void()> exec_job, bool report_stty = false,
                      bool no_flush = false);
    ~JobShell();
    JobShell(const JobShell&) = delete;
    JobShell& operator=(const JobShell&) = delete;

    // The PtyChild body.
    std::function<int(int report_fd)> Body();
    // Sends one command line to the shell.
    void Command(const std::string& line);

  private:
    std::function<void()> exec_job_;
    bool report_stty_ = false;
    bool no_flush_ = false;
    int command_read_ = -1;
    int command_write_ = -1;
};

// The two `stty -a` reports of a JobShell's report text: before and after the job.
std::pair<std::string, std::string> SttyReports(const std::string& report);

// The built program with `args`, run in `cwd` with `env` added, for JobShell.
std::function<void()> ExecProgram(std::vector<std::string> args, std::string cwd,
                                  std::vector<std::string> env);

} // namespace korveld::test
