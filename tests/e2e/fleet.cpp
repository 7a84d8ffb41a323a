/*
 * Runs copies of the game as child processes for end-to-end tests and drives them with lines of
 * text. Each Machine owns one process: commands go through a pipe to its standard input, answers
 * come back on its descriptor 3, and its standard output and error go to a log file. Query turns
 * an answer line into a Control, and the lobby, join and lap helpers build on that. Fleet gives
 * its machines a common environment and polls them in WaitUntil. Two flags keep endings apart:
 * gone_ marks a machine ended on purpose or not started, reaped_ one that has no process left to
 * wait for.
 */
#include "tests/e2e/fleet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace fleet {
namespace {

using Clock = std::chrono::steady_clock;

// A UDP port free on 127.0.0.1 just now; the kernel's pick, so parallel
// test programs do not share one.
int FreeUdpPort() {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return 0;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose, and getsockname then reads the choice back into the same
    // address. If a call fails, port stays 0 and the caller gets 0.
    a.sin_port = 0;
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    close(s);
    return port;
}

// Undoes the escapes of an answer value: \t, \n and \r become control characters, and a backslash
// before another character yields that character, so a doubled one gives a single backslash. A
// lone backslash at the very end is kept.
std::string Unescaped(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    return out;
}

// The separator goes in only once out holds text, so empty strings at the front leave no trace:
// {"", "a", "b"} with "," gives "a,b".
std::string Joined(const std::vector<std::string>& lines, const char* sep) {
    std::string out;
    for (const std::string& l : lines) {
        out += (out.empty() ? "" : sep) + l;
    }
    return out;
}

}  // namespace

// Splits an answer at its tabs: field 0 is the echoed name, the rest are key=value pairs or the
// bare word "missing". For example "@Edit1", "front=1", "text=5" gives found and front true and
// text "5".
Control ParseAnswer(const std::string& line) {
    Control c;
    c.raw = line;
    c.answered = true;
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
        if (tab == std::string::npos) {
            break;
        }
        start = tab + 1;
    }
    c.found = fields.size() > 1 && fields[1] != "missing";
    for (size_t i = 1; i < fields.size(); ++i) {
        const std::string& f = fields[i];
        // Only the first '=' separates, so a value may contain more of them. Unescaping comes
        // after the split at tabs, so an escaped tab inside a value cannot break a field in two.
        const size_t eq = f.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        const std::string key = f.substr(0, eq);
        const std::string value = Unescaped(f.substr(eq + 1));
        // "item" repeats, once per list entry, and a map would keep just the last one; the entries
        // are collected in order in c.items instead.
        if (key != "item") {
            c.fields[key] = value;
        }
        if (key == "showing") {
            c.showing = value == "1";
        } else if (key == "front") {
            c.front = value == "1";
        } else if (key == "visible") {
            c.visible = value == "1";
        } else if (key == "enabled") {
            c.enabled = value == "1";
        } else if (key == "rect") {
            std::sscanf(value.c_str(), "%d,%d,%d,%d", &c.left, &c.top, &c.width, &c.height);
        } else if (key == "text") {
            c.text = value;
        } else if (key == "index") {
            c.index = std::atoi(value.c_str());
        } else if (key == "position") {
            c.position = std::atoi(value.c_str());
        } else if (key == "item") {
            c.items.push_back(value);
        }
    }
    return c;
}

// ---- Machine ---------------------------------------------------------------------

Machine::Machine(std::string name, const std::vector<std::string>& environment,
                 const std::string& logPath, std::chrono::milliseconds queryTimeout)
    : name_(std::move(name)), logPath_(logPath), queryTimeout_(queryTimeout) {
    int in[2], out[2];
    // Close-on-exec keeps these pipe ends out of machines forked later. A copy of the write end
    // held by a sibling would hide this machine's end of file from ReadAnswer. The copies dup2
    // makes in the child do not carry the flag and so survive execve.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "fleet: no pipes for " << name_ << ": " << std::strerror(errno);
        return;
    }
    const int log = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Everything the child needs is made before fork: after it only
    // async-signal-safe calls.
    std::vector<char*> env;
    for (const std::string& e : environment) {
        env.push_back(const_cast<char*>(e.c_str()));
    }
    env.push_back(nullptr);
    const char* game = VELMORA_GAME;
    char* argv[] = {const_cast<char*>(game), nullptr};
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // The kernel kills the child when the thread that forked it ends, so machines must be
        // started from a thread that outlives them. If the parent died before prctl took effect no
        // signal would come, hence the getppid check.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(127);
        }
        // Standard input is set first: in[0] may itself be descriptor 3, which the next dup2
        // replaces.
        dup2(in[0], 0);
        dup2(out[1], 3);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
        }
        execve(game, argv, env.data());
        // Reached only if execve failed. _exit skips the exit handlers and buffered output copied
        // from the test program; the wait status is then 127 * 256 = 32512.
        _exit(127);
    }
    // The parent must drop the child's ends. While it held out[1] open, read on answers_ would
    // never report end of file after the child's death.
    close(in[0]);
    close(out[1]);
    if (log >= 0) {
        close(log);
    }
    toGame_ = in[1];
    answers_ = out[0];
    if (pid_ < 0) {
        ADD_FAILURE() << "fleet: cannot start " << game << ": " << std::strerror(errno);
        // Both flags keep Kill away from a pid_ of -1, which kill would take as every process it
        // may signal.
        gone_ = reaped_ = true;
    }
}

// Kills and waits if the process has not been collected yet, so no zombie remains, then closes the
// pipes.
Machine::~Machine() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
    }
    if (toGame_ >= 0) {
        close(toGame_);
    }
    if (answers_ >= 0) {
        close(answers_);
    }
}

// Sends one command line and adds the newline. The loop finishes partial writes and retries
// interrupted ones. A write to a dead process returns false only because Fleet's constructor
// ignores SIGPIPE.
bool Machine::Send(const std::string& line) {
    if (reaped_ || toGame_ < 0) {
        return false;
    }
    const std::string l = line + "\n";
    size_t done = 0;
    while (done < l.size()) {
        const ssize_t n = write(toGame_, l.data() + done, l.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Sends both lines at once and does not sleep: Hold("Shift", 300) sends "keydown Shift" and then
// "+300 keyup Shift".
bool Machine::Hold(const std::string& key, int ms) {
    return Send("keydown " + key) && Send("+" + std::to_string(ms) + " keyup " + key);
}

// The next answer line starting with prefix; "!" lines met on the way are
// kept as complaints.
bool Machine::ReadAnswer(const std::string& prefix, std::string& line) {
    // One deadline covers the whole wait, so unrelated lines cannot prolong it.
    const auto until = Clock::now() + queryTimeout_;
    for (;;) {
        // Lines already buffered are used up before polling, since the answer may have arrived
        // with an earlier read. A line that is neither a complaint nor a match is dropped; text
        // after the match stays in pending_ for the next call.
        for (size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
            std::string l = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            if (l.rfind("!", 0) == 0) {
                complaints_.push_back(l);
                // A refusal of the very line waited for ends the wait.
                if (l.rfind("! " + prefix, 0) == 0) {
                    return false;
                }
            } else if (l.rfind(prefix, 0) == 0) {
                line = l;
                return true;
            }
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0 || answers_ < 0) {
            return false;
        }
        pollfd p{answers_, POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            return false;
        }
        char buf[8192];
        const ssize_t n = read(answers_, buf, sizeof buf);
        if (n <= 0) {
            return false;  // the process has gone
        }
        pending_.append(buf, static_cast<size_t>(n));
    }
}

Control Machine::Query(const std::string& control) {
    Control c;
    if (!Send("query @" + control)) {
        return c;
    }
    std::string line;
    // The tab closes the name, so a query for "Panel1" does not accept an answer for "Panel10".
    // Without an answer the caller gets a default Control.
    if (ReadAnswer("@" + control + "\t", line)) {
        c = ParseAnswer(line);
    }
    return c;
}

// Waits until the game echoes the command with its path; a refusal or a timeout gives false.
bool Machine::Shot(const std::string& path) {
    std::string line;
    return Send("shot " + path) && ReadAnswer("shot " + path, line);
}

bool Machine::ConsoleHas(const std::string& line) {
    for (const std::string& l : Console()) {
        if (l == line) {
            return true;
        }
    }
    return false;
}

bool Machine::InLobby() {
    return Query("Panel2").front && !Query("Panel3").showing;
}

bool Machine::OnResults() {
    return Query("Panel3").front;
}

bool Machine::Racing() {
    const Control lobby = Query("Panel2");
    // Racing is inferred from three panels not showing. The answered test matters because a silent
    // machine would show no lobby either.
    return lobby.answered && !lobby.showing && !Query("Panel3").showing && !Query("Panel1").showing;
}

// Reads the resident memory from the process's status file: "VmRSS:   20480 kB" gives 20480, as
// atol skips the blanks after the six-character label. A reaped pid may belong to another process
// by now, so that case gives -1, as does a missing line.
long Machine::RssKb() const {
    if (reaped_) {
        return -1;
    }
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

std::string Machine::LogTail(int lines) const {
    std::ifstream in(logPath_);
    std::vector<std::string> all;
    for (std::string l; std::getline(in, l);) {
        all.push_back(l);
    }
    // With 10 lines in the log and 4 wanted, from is 6 and the last four are returned; a shorter
    // log is returned whole.
    const size_t from = all.size() > static_cast<size_t>(lines) ? all.size() - lines : 0;
    return Joined(std::vector<std::string>(all.begin() + from, all.end()), "\n");
}

// Each edit is clicked before the text meant for it is typed. No step is checked here, so the
// caller has to confirm the lobby itself.
void Machine::CreateSession(const std::string& game) {
    Click("newgame");
    Click("nameedit");
    Type(name_);
    Click("spieledit");
    Type(game);
    Click("Label10");
}

// The timeout is tested only between visits of the join page, each of which polls for about 5
// seconds: with 12 seconds, visits start near 0, 5 and 10, and failure comes near 15. True means
// the join was clicked, not that the lobby was reached.
bool Machine::JoinSession(Seconds timeout) {
    const auto until = Clock::now() + timeout;
    while (Clock::now() < until && Alive()) {
        // The search runs once per visit of the join page, and its page shows
        // before the search ends, so an empty list is asked again for a while.
        Click("joingame");
        const auto searched = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < searched) {
            if (!Query("sessionbox").items.empty()) {
                // The edit keeps the name of an earlier join: typed over.
                Click("Edit2");
                // End puts the caret last and Shift with Home selects back to the start, so typing
                // replaces the old name. Shift is released before Type, or it would still be held
                // for the letters.
                Send("press End");
                Send("keydown Shift");
                Send("press Home");
                Send("keyup Shift");
                Type(name_);
                Click("Label19");
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        // Leaves the page, so that the next click on joingame counts as a new visit and searches
        // again.
        Click("Label18");
    }
    return false;
}

void Machine::Chat(const std::string& text) {
    Click("sendmessage");
    Type(text);
    Click("sendbutton");
}

// Reads the lap count, clicks once towards the target and reads again, so a click without effect
// is simply repeated. Of the 25 rounds the last click is never checked, which leaves room for 24
// steps. Running out of rounds returns false without recording a test failure.
bool Machine::SetLaps(int laps) {
    for (int guard = 0; guard < 25; ++guard) {
        const Control edit = Query("Edit1");
        const Control updown = Query("UpDown1");
        if (!edit.answered || !updown.front || !updown.enabled) {
            ADD_FAILURE() << name_ << ": the lap control does not work: " << updown.raw;
            return false;
        }
        const int now = std::atoi(edit.text.c_str());
        if (now == laps) {
            return true;
        }
        // The upper half steps up, the lower half down.
        const int y = updown.top + (now < laps ? updown.height / 4 : updown.height * 3 / 4);
        Send("click " + std::to_string(updown.left + updown.width / 2) + " " + std::to_string(y));
    }
    return false;
}

// Also collects the process: waitpid gives 0 while it runs and its pid once it has ended, and that
// succeeds only once, so reaped_ remembers it. gone_ stays untouched, which is how WaitUntil can
// tell a crash from an intended end.
bool Machine::Alive() {
    if (reaped_) {
        return false;
    }
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        reaped_ = true;
        return false;
    }
    return true;
}

// May be called repeatedly; once the process is reaped, only gone_ is set.
void Machine::Kill() {
    gone_ = true;
    if (!reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        reaped_ = true;
    }
}

bool Machine::Close(Seconds timeout) {
    // Set before the process ends, so Live leaves this machine out and its exit is not reported as
    // a crash. If it outlasts the timeout it is killed and the result is false.
    gone_ = true;
    Send("close");
    const auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
        if (!Alive()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Kill();
    return false;
}

// ---- Fleet -----------------------------------------------------------------------

Fleet::Fleet(Options options) : options_(std::move(options)) {
    // A machine that died must fail a test, not end the program on a write.
    signal(SIGPIPE, SIG_IGN);
    // One port is chosen for the whole fleet and handed to every machine in Start.
    if (options_.enumPort == 0) {
        options_.enumPort = FreeUdpPort();
    }
    // The process id and test name keep logs of parallel programs and of different tests apart.
    // Outside a running test there is no test info, and the name is left off.
    if (options_.logDir.empty()) {
        const testing::TestInfo* t = testing::UnitTest::GetInstance()->current_test_info();
        options_.logDir = testing::TempDir() + "velmora_fleet_" + std::to_string(getpid()) +
                          (t != nullptr ? std::string("_") + t->name() : std::string());
    }
    // The result is ignored, as the directory may exist already. Only the last path level is
    // created, so a logDir given by the caller needs an existing parent.
    mkdir(options_.logDir.c_str(), 0755);
}

Fleet::~Fleet() {
    for (auto& m : machines_) {
        m->Kill();
    }
}

// The name also names the log, which is truncated on opening, so machines of one fleet need
// different names.
Machine& Fleet::Start(const std::string& name) {
    std::vector<std::string> env;
    const std::vector<std::string> ours = {
        "VELMORA_HEADLESS=1",
        "SDL_AUDIODRIVER=dummy",
        "VELMORA_AUTOPILOT=" + std::string(options_.autopilot ? "1" : ""),
        // Loopback only: the enumeration never leaves the machine.
        "VELMORA_DXPLAY_ENUM_ADDRESS=127.0.0.1",
        "VELMORA_DXPLAY_ENUM_PORT=" + std::to_string(options_.enumPort),
        "VELMORA_RENDER_THREADS=" + std::to_string(options_.renderThreads),
        "VELMORA_REPLAY=-",
        "VELMORA_REPLAY_ANSWERS=3",
    };
    auto overridden = [&](const char* e) {
        for (const std::string& o : ours) {
            // Compares up to and including the '=', so "VELMORA_REPLAY=" does not match an
            // inherited VELMORA_REPLAY_ANSWERS. Inherited entries that do match are left out, so
            // the fleet's own value is the one passed on.
            if (std::strncmp(e, o.c_str(), o.find('=') + 1) == 0) {
                return true;
            }
        }
        return false;
    };
    for (char** e = environ; *e != nullptr; ++e) {
        if (!overridden(*e)) {
            env.push_back(*e);
        }
    }
    env.insert(env.end(), ours.begin(), ours.end());
    env.insert(env.end(), options_.environment.begin(), options_.environment.end());
    machines_.push_back(std::make_unique<Machine>(name, env, options_.logDir + "/" + name + ".log",
                                                  options_.queryTimeout));
    // Each machine is allocated separately, so this reference stays valid when more are started.
    return *machines_.back();
}

// Leaves out machines ended on purpose but keeps crashed ones, which WaitUntil relies on to notice
// them.
std::vector<Machine*> Fleet::Live() {
    std::vector<Machine*> out;
    for (auto& m : machines_) {
        if (!m->Gone()) {
            out.push_back(m.get());
        }
    }
    return out;
}

// Stops at the first machine that fails cond, and is true when no machine is left.
bool Fleet::All(const std::function<bool(Machine&)>& cond) {
    for (Machine* m : Live()) {
        if (!cond(*m)) {
            return false;
        }
    }
    return true;
}

// Each round checks for crashes first, then cond, then the time, so cond is tried at least once
// and once more after a deadline passed during the sleep. Failures are recorded without ending the
// test, so callers must check the result.
bool Fleet::WaitUntil(const std::string& what, Seconds timeout, const std::function<bool()>& cond) {
    const auto start = Clock::now();
    for (;;) {
        for (Machine* m : Live()) {
            if (!m->Alive()) {
                ADD_FAILURE() << "while waiting for " << what << ": " << m->Name()
                              << " ended by itself (wait status " << m->ExitStatus() << ")\n"
                              << Report();
                return false;
            }
        }
        if (cond()) {
            return true;
        }
        if (Clock::now() - start > timeout) {
            ADD_FAILURE() << "timed out after " << timeout.count() << " s waiting for " << what
                          << "\n"
                          << Report();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

std::string Fleet::Report() {
    std::ostringstream out;
    for (auto& m : machines_) {
        out << "---- " << m->Name() << " (pid " << m->Pid() << ")";
        // Tested before Alive, or a machine closed by the test would be listed like a crashed one.
        if (m->Gone()) {
            out << ": ended on purpose\n";
            continue;
        }
        // An ended process cannot answer queries, so only its wait status and the end of its log
        // are given.
        if (!m->Alive()) {
            out << ": ended, wait status " << m->ExitStatus() << "\n" << m->LogTail() << "\n";
            continue;
        }
        const bool lobby = m->Query("Panel2").showing;
        const bool results = m->Query("Panel3").showing;
        out << (lobby ? " lobby" : "") << (results ? " results" : "")
            << (!lobby && !results ? " neither lobby nor results" : "") << "\n";
        out << "  race:" << m->Query("race").raw.substr(std::string("@race").size()) << "\n";
        out << "  players: " << Joined(m->Players(), " | ") << "\n";
        out << "  console: " << Joined(m->Console(), "\n           ") << "\n";
        if (!m->Complaints().empty()) {
            out << "  complaints: " << Joined(m->Complaints(), "\n              ") << "\n";
        }
        const std::string log = m->LogTail();
        if (!log.empty()) {
            out << "  log (" << m->LogPath() << "):\n" << log << "\n";
        }
    }
    return out.str();
}

}  // namespace fleet
