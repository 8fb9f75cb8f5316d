// Telnet and browser callers of doors and web listeners that already listen (behind a
// balancer, or one node directly), for bench/many_hosts.sh: each applies as a courier or a
// member by scripted typing under a handle of its own, and the shared spool is checked
// afterwards.
//   many_callers --connect ADDR:PORT | --web-connect ADDR:PORT --spool DIR --template FILE
//                --reference
//       one caller (telnet, or the browser's `vga` WebSocket with --web-connect alone); its
//       application becomes the template the others are checked against
//   many_callers --connect ADDR:PORT --web-connect ADDR:PORT --spool DIR --template FILE
//                --callers N --web-callers M --prefix P [--ramp-ms MS]
//                [--kill-after-ms MS --kill-command CMD] [--after-command CMD]
//       N telnet and M browser callers at once, started in turn over MS, handles P0000 ...;
//       with --kill-command, CMD is run (by /bin/sh) MS after the first caller started (it
//       returns once the balancer has stopped routing to the killed node), and the callers
//       started while it ran and after it returned are counted apart; --after-command runs once
//       every caller has ended, before the spool is checked (a killed node's restart and recovery)
// Prints what each caller got and the spool's verdict: every finished caller's application
// exactly once (.APP) and byte-equal to the template with its handle, every cut caller's at
// most once (.APP.incomplete, once its node has recovered it), no work file left; the time
// from a key in a field to the last byte of the screen it leads to (p50, p99), and callers
// finished per second, each kind apart; and this process's own CPU time, to show the callers
// are not what limits the run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "bench/caller_script.h"
#include "bench/web_caller.h"
#include "tests/door/door_caller.h"

namespace {

using korveld::bench::Script;
using korveld::bench::Step;
using korveld::bench::WebCaller;

namespace fs = std::filesystem;
using korveld::test::Caller;

constexpr const char* MarkerChar = "\xed"; // the menus' marker as a code page 437 byte

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Result {
    bool web = false;
    bool connected = false;
    int port = 0;                  // the caller's own port, as the balancer's log names it
    bool finished = false;         // every step typed and the door closed the line after the exit
    std::vector<double> field_ms;  // answers within a form
    std::vector<double> screen_ms; // a form's last answer, to the end of the next screen's fade
    double seconds = 0;
    double started_s = 0; // after the first caller started
};

// Reads until `needle` arrives after `from`; false when the line closes or 30 s pass first.
template <typename C> bool Await(C& c, std::string_view needle, size_t from = 0)
{
    const int64_t until = Caller::NowMs() + 30000;
    while (!c.closed() && Caller::NowMs() < until) {
        if (c.ReadUntil(needle, 100, from)) {
            return true;
        }
    }
    return false;
}

// Plays `steps` on a telnet Caller or a WebCaller; stops early when the line closes.
template <typename C> Result Play(C& c, const std::vector<Step>& steps)
{
    Result r;
    r.connected = c.connected();
    r.port = c.local_port();
    if (!r.connected || !Await(c, MarkerChar)) {
        return r;
    }
    c.Settle(200, 5000);
    size_t from = c.output().size();
    for (const Step& s : steps) {
        if (s.after != nullptr && !Await(c, s.after, from)) {
            return r;
        }
        if (s.after != nullptr) {
            c.Settle(100, 5000);
        }
        from = c.output().size();
        const int64_t t0 = Caller::NowUs();
        c.Type(s.keys);
        // On a slow link the answer's first byte comes later than a quiet spell is long.
        const int64_t until = Caller::NowMs() + 10000;
        while (c.output().size() == from && !c.closed() && Caller::NowMs() < until) {
            c.Settle(10, 10);
        }
        c.Settle(s.menu ? 150 : 40, 30000);
        if (c.closed() && &s != &steps.back()) {
            return r;
        }
        if (!s.menu && c.output().size() > from) {
            (s.next_screen ? r.screen_ms : r.field_ms)
                .push_back(static_cast<double>(c.last_byte_us() - t0) / 1000.0);
        }
    }
    r.finished = c.Wait(30000) == 0;
    return r;
}

std::string Handle(const std::string& prefix, int i)
{
    char digits[8];
    std::snprintf(digits, sizeof digits, "%04d", i);
    return prefix + digits;
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// The application of the caller with `handle`: the template with its handle.
std::string Expected(std::string templ, const std::string& handle)
{
    templ.replace(templ.find("R0000"), handle.size(), handle);
    return templ;
}

// The spool's files holding `handle`: complete and incomplete.
struct Found {
    std::vector<fs::path> complete, incomplete;
};

struct Target {
    std::string address;
    int port = 0;
};

Target TargetOf(const std::string& v)
{
    return {v.substr(0, v.find(':')), std::atoi(v.substr(v.find(':') + 1).c_str())};
}

// One caller of the kind `web` says, to the target of its kind.
Result Call(bool web, const Target& telnet, const Target& browser, const std::vector<Step>& steps)
{
    Result r;
    if (web) {
        WebCaller c(browser.address, browser.port);
        r = Play(c, steps);
    } else {
        Caller c(telnet.address, telnet.port);
        r = Play(c, steps);
    }
    r.web = web;
    return r;
}

double CpuSeconds(const rusage& u)
{
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    std::string spool, template_path, prefix = "A", kill_command, after_command;
    Target telnet, browser;
    int telnet_callers = 0, web_callers = 0, ramp_ms = 0, kill_after_ms = -1;
    bool reference = false, member = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--connect") {
            telnet = TargetOf(value());
        } else if (arg == "--web-connect") {
            browser = TargetOf(value());
        } else if (arg == "--spool") {
            spool = value();
        } else if (arg == "--template") {
            template_path = value();
        } else if (arg == "--reference") {
            reference = true;
        } else if (arg == "--callers") {
            telnet_callers = std::atoi(value().c_str());
        } else if (arg == "--web-callers") {
            web_callers = std::atoi(value().c_str());
        } else if (arg == "--prefix") {
            prefix = value();
        } else if (arg == "--ramp-ms") {
            ramp_ms = std::atoi(value().c_str());
        } else if (arg == "--kill-after-ms") {
            kill_after_ms = std::atoi(value().c_str());
        } else if (arg == "--kill-command") {
            kill_command = value();
        } else if (arg == "--after-command") {
            after_command = value();
        } else if (arg == "--courier") {
            member = false;
        } else {
            std::fprintf(stderr, "many_callers: unknown argument '%s'\n", arg.c_str());
            return 64;
        }
    }
    const int callers = telnet_callers + web_callers;
    if (spool.empty() || template_path.empty() || (!reference && callers <= 0) ||
        (telnet.port == 0 && browser.port == 0) || (telnet_callers > 0 && telnet.port == 0) ||
        (web_callers > 0 && browser.port == 0)) {
        std::fprintf(stderr, "many_callers: needs --spool, --template, --connect or "
                             "--web-connect, and --reference or --callers/--web-callers N\n");
        return 64;
    }

    // The reference caller's handle, which the template holds once.
    const std::string template_handle = "R0000";
    if (reference) {
        const std::string& handle = template_handle;
        const Result r = Call(telnet.port == 0, telnet, browser, Script(member, handle));
        for (const auto& e : fs::directory_iterator(spool)) {
            const std::string bytes = ReadAll(e.path());
            if (e.path().extension() == ".APP" && bytes.find(handle) != std::string::npos) {
                if (bytes.find(handle) != bytes.rfind(handle)) {
                    std::fprintf(stderr, "many_callers: the handle is in the file twice\n");
                    return 1;
                }
                std::ofstream(template_path, std::ios::binary) << bytes;
                std::printf("reference (%s): %s, %zu bytes; key to screen p50 %.2f ms, p99 %.2f ms "
                            "(%zu keys)\n",
                            r.web ? "web" : "telnet", e.path().filename().c_str(), bytes.size(),
                            Percentile(r.field_ms, 0.5), Percentile(r.field_ms, 0.99),
                            r.field_ms.size());
                return r.finished ? 0 : 1;
            }
        }
        std::fprintf(stderr, "many_callers: the reference caller's application is not in %s\n",
                     spool.c_str());
        return 1;
    }

    const std::string templ = ReadAll(template_path);
    if (prefix.size() != 1 || templ.find(template_handle) == std::string::npos) {
        std::fprintf(stderr,
                     "many_callers: --prefix is one letter, and the template holds R0000\n");
        return 64;
    }
    std::vector<Result> results(static_cast<size_t>(callers));
    // The kinds take turns in their proportion, so both are spread over the whole ramp.
    std::vector<bool> web_of(static_cast<size_t>(callers));
    for (int i = 0, t = 0, w = 0; i < callers; ++i) {
        const bool web = w < web_callers && (t == telnet_callers || int64_t{w} * telnet_callers <
                                                                        int64_t{t} * web_callers);
        web_of[static_cast<size_t>(i)] = web;
        (web ? w : t) += 1;
    }
    std::vector<std::thread> threads;
    const auto start = std::chrono::steady_clock::now();
    std::thread killer;
    double killed_s = 0; // when the kill command returned, after the first caller started
    if (kill_after_ms >= 0 && !kill_command.empty()) {
        killer = std::thread([&] {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(kill_after_ms));
            const int status = std::system(kill_command.c_str());
            killed_s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("kill at %.2f s, returned at %.2f s: %s (exit %d)\n",
                        kill_after_ms / 1000.0, killed_s, kill_command.c_str(), status);
            std::fflush(stdout);
        });
    }
    for (int i = 0; i < callers; ++i) {
        threads.emplace_back([&, i] {
            std::this_thread::sleep_until(
                start + std::chrono::milliseconds(callers > 1 ? ramp_ms * i / (callers - 1) : 0));
            const auto t0 = std::chrono::steady_clock::now();
            Result& r = results[static_cast<size_t>(i)];
            r = Call(web_of[static_cast<size_t>(i)], telnet, browser,
                     Script(member, Handle(prefix, i)));
            r.started_s = std::chrono::duration<double>(t0 - start).count();
            r.seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    if (killer.joinable()) {
        killer.join();
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!after_command.empty()) {
        std::printf("after the callers: %s (exit %d)\n", after_command.c_str(),
                    std::system(after_command.c_str()));
    }

    // The spool's verdict.
    std::map<std::string, Found> by_handle;
    int work_files = 0;
    for (const auto& e : fs::directory_iterator(spool)) {
        const std::string name = e.path().filename().string();
        if (name.ends_with(".part")) {
            ++work_files;
            continue;
        }
        const bool complete = name.ends_with(".APP");
        if (!complete && !name.ends_with(".APP.incomplete")) {
            continue;
        }
        const std::string bytes = ReadAll(e.path());
        for (int i = 0; i < callers; ++i) {
            const std::string handle = Handle(prefix, i);
            if (bytes.find(handle) != std::string::npos) {
                (complete ? by_handle[handle].complete : by_handle[handle].incomplete)
                    .push_back(e.path());
                break;
            }
        }
    }
    int finished = 0, cut = 0, not_connected = 0, exact = 0, wrong = 0, cut_kept = 0;
    int cut_complete = 0;
    // Started while the kill command ran, and after it returned; of them cut or not connected.
    int during = 0, during_failed = 0, late = 0, late_failed = 0;
    std::map<std::string, int> finished_on, cut_on; // host part of the file names
    std::vector<double> field_ms, kind_ms[2], kind_screen_ms[2];
    int kind_callers[2] = {}, kind_finished[2] = {};
    const auto host_of = [](const fs::path& p) {
        const std::string n = p.filename().string(); // YYYYMMDD-HHMMSS-host-t...
        const size_t t = n.find("-t", 16);
        return t == std::string::npos ? std::string("?") : n.substr(16, t - 16);
    };
    for (int i = 0; i < callers; ++i) {
        const Result& r = results[static_cast<size_t>(i)];
        const std::string handle = Handle(prefix, i);
        const Found& f = by_handle[handle];
        field_ms.insert(field_ms.end(), r.field_ms.begin(), r.field_ms.end());
        kind_ms[r.web].insert(kind_ms[r.web].end(), r.field_ms.begin(), r.field_ms.end());
        kind_screen_ms[r.web].insert(kind_screen_ms[r.web].end(), r.screen_ms.begin(),
                                     r.screen_ms.end());
        ++kind_callers[r.web];
        kind_finished[r.web] += r.finished ? 1 : 0;
        if (!r.finished) {
            std::printf("  %s (%s, port %d, started at %.2f s) %s after %.2f s\n", handle.c_str(),
                        r.web ? "web" : "telnet", r.port, r.started_s,
                        r.connected ? "did not finish" : "did not connect", r.seconds);
        }
        if (kill_after_ms >= 0 && r.started_s > killed_s) {
            ++late;
            late_failed += r.finished ? 0 : 1;
        } else if (kill_after_ms >= 0 && r.started_s * 1000 > kill_after_ms) {
            ++during;
            during_failed += r.finished ? 0 : 1;
        }
        if (!r.connected) {
            ++not_connected;
            continue;
        }
        if (r.finished) {
            ++finished;
            const bool ok = f.complete.size() == 1 && f.incomplete.empty() &&
                            ReadAll(f.complete[0]) == Expected(templ, handle);
            exact += ok ? 1 : 0;
            if (!ok) {
                ++wrong;
                std::printf("  %s finished but has %zu complete, %zu incomplete files\n",
                            handle.c_str(), f.complete.size(), f.incomplete.size());
            } else {
                ++finished_on[host_of(f.complete[0])];
            }
        } else {
            // Cut: its application at most once, complete (it was cut on the way out) and
            // right, or incomplete.
            ++cut;
            const bool complete_ok = f.complete.size() == 1 && f.incomplete.empty() &&
                                     ReadAll(f.complete[0]) == Expected(templ, handle);
            if (complete_ok) {
                ++cut_complete;
            } else if (!f.complete.empty() || f.incomplete.size() > 1) {
                ++wrong;
                std::printf("  %s was cut but has %zu complete, %zu incomplete files\n",
                            handle.c_str(), f.complete.size(), f.incomplete.size());
            } else if (f.incomplete.size() == 1) {
                ++cut_kept;
                ++cut_on[host_of(f.incomplete[0])];
            }
        }
    }
    std::printf("%d callers (%s, started over %.1f s) in %.1f s: %d finished, %d cut, %d not "
                "connected; %.1f callers finished per second\n",
                callers, member ? "member" : "courier", ramp_ms / 1000.0, wall, finished, cut,
                not_connected, finished / wall);
    std::printf("  finished with exactly one .APP equal to the template: %d of %d; by node:", exact,
                finished);
    for (const auto& [host, n] : finished_on) {
        std::printf(" %s %d", host.c_str(), n);
    }
    std::printf("\n  cut: %d; with one .APP.incomplete %d, with their application complete "
                "and right (cut on the way out) %d, with none (cut before its first part) %d; "
                ".APP.incomplete by node:",
                cut, cut_kept, cut_complete, cut - cut_kept - cut_complete - wrong);
    for (const auto& [host, n] : cut_on) {
        std::printf(" %s %d", host.c_str(), n);
    }
    std::printf("\n  wrong: %d; work files left (.part): %d\n", wrong, work_files);
    if (kill_after_ms >= 0) {
        std::printf("  started while the kill command ran: %d, of them not finished: %d; "
                    "started after it returned: %d, of them not finished: %d\n",
                    during, during_failed, late, late_failed);
    }
    std::printf("  key to screen (a field's answer and Enter to the last byte of what it "
                "leads to): p50 %.2f ms, p99 %.2f ms over %zu keys\n",
                Percentile(field_ms, 0.5), Percentile(field_ms, 0.99), field_ms.size());
    for (const bool web : {false, true}) {
        if (kind_callers[web] > 0) {
            std::printf("  %s: %d callers, %d finished; key to screen p50 %.2f ms, p99 %.2f ms "
                        "over %zu keys; a form's last answer to the next screen p50 "
                        "%.0f ms, p99 %.0f ms over %zu\n",
                        web ? "web (vga WebSocket)" : "telnet", kind_callers[web],
                        kind_finished[web], Percentile(kind_ms[web], 0.5),
                        Percentile(kind_ms[web], 0.99), kind_ms[web].size(),
                        Percentile(kind_screen_ms[web], 0.5), Percentile(kind_screen_ms[web], 0.99),
                        kind_screen_ms[web].size());
        }
    }
    rusage self{};
    ::getrusage(RUSAGE_SELF, &self);
    std::printf("  the callers' own CPU: %.2f s over %.1f s (%.0f%% of one core), peak RSS %.1f "
                "MB\n",
                CpuSeconds(self), wall, 100 * CpuSeconds(self) / wall,
                static_cast<double>(self.ru_maxrss) / 1024);
    std::vector<double> finished_s;
    for (const Result& r : results) {
        if (r.finished) {
            finished_s.push_back(r.seconds);
        }
    }
    if (!finished_s.empty()) {
        std::printf("  time per finished caller: %.1f s min, %.1f s max\n",
                    *std::min_element(finished_s.begin(), finished_s.end()),
                    *std::max_element(finished_s.begin(), finished_s.end()));
    }
    return wrong == 0 && work_files == 0 && late_failed == 0 && (kill_after_ms >= 0 || cut == 0)
               ? 0
               : 1;
}
