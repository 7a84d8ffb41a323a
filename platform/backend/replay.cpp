// Input replay: a hand-writable script parsed up front into timed events,
// then fed into the queue by NextEvent as the platform clock reaches them.
// A stream's lines come from a reader thread and are parsed on the main
// thread as they arrive; names and queries are looked up when a line's time
// comes, so that they see the forms as they are then.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/backend/backend_internal.h"
#include "platform/base/clock.h"

namespace backend {
namespace detail {
namespace {

// Input and Close are pushed as the event they hold, Click pushes a press and a release from one
// entry, and Query and Shot push nothing but answer with a line.
enum class Action { Input, Click, Query, Close, Shot };

// How often an open stream's new lines are looked for while the program waits.
constexpr int kStreamPollMs = 5;

// atMs counts from the start of the replay. For a Shot, ev.text holds the path to write, and that
// event never reaches the queue.
struct Timed {
    uint64_t atMs = 0;
    Event ev;
    Action action = Action::Input;
    // A control's Name (without '@') in place of the coordinates; empty: none.
    std::string control;
};

struct NamedKey {
    const char* name;
    int vk;
};

constexpr NamedKey kKeys[] = {
    {"backspace", 0x08}, {"tab", 0x09},     {"enter", 0x0D},  {"return", 0x0D},   {"shift", 0x10},
    {"ctrl", 0x11},      {"control", 0x11}, {"alt", 0x12},    {"pause", 0x13},    {"escape", 0x1B},
    {"esc", 0x1B},       {"space", 0x20},   {"pageup", 0x21}, {"pagedown", 0x22}, {"end", 0x23},
    {"home", 0x24},      {"left", 0x25},    {"up", 0x26},     {"right", 0x27},    {"down", 0x28},
    {"insert", 0x2D},    {"delete", 0x2E},
};

// A virtual-key code from a name or a number; 0 when it is neither.
int KeyOf(const std::string& word) {
    if (word.empty()) {
        return 0;
    }
    // A single digit means the key with that digit, not a code: "7" gives 0x37, while "0x07" gives
    // code 7. Letters are raised to upper case, so "a" and "A" both give 0x41.
    if (word.size() == 1 && std::isalnum(static_cast<unsigned char>(word[0]))) {
        return std::toupper(static_cast<unsigned char>(word[0]));
    }
    for (const NamedKey& k : kKeys) {
        if (strcasecmp(word.c_str(), k.name) == 0) {
            return k.vk;
        }
    }
    // "F5" gives 0x70 + 4 = 0x74. A number outside 1 to 12, as in "F13", falls through and ends as
    // 0.
    if ((word[0] == 'F' || word[0] == 'f') && word.size() <= 3) {
        char* end = nullptr;
        const long n = std::strtol(word.c_str() + 1, &end, 10);
        if (*end == '\0' && n >= 1 && n <= 12) {
            return 0x70 + static_cast<int>(n - 1);
        }
    }
    // Base 0 lets the prefix choose the notation: "65" and "0x41" are the same code, but "010" is
    // octal and gives 8.
    if (std::isdigit(static_cast<unsigned char>(word[0]))) {
        char* end = nullptr;
        const long n = std::strtol(word.c_str(), &end, 0);
        if (*end == '\0' && n > 0 && n < 256) {
            return static_cast<int>(n);
        }
    }
    return 0;
}

// A missing word means the left button; 0 marks a word that names no button, which the parser
// turns into an error.
int ButtonOf(const std::string& word) {
    if (word.empty() || strcasecmp(word.c_str(), "left") == 0) {
        return 1;
    }
    if (strcasecmp(word.c_str(), "right") == 0) {
        return 2;
    }
    if (strcasecmp(word.c_str(), "middle") == 0) {
        return 3;
    }
    return 0;
}

// out is written only on success. The limit of a million either way keeps the value within int,
// and also rejects the extreme values strtol returns on overflow.
bool ParseInt(const std::string& word, int& out) {
    if (word.empty()) {
        return false;
    }
    char* end = nullptr;
    const long n = std::strtol(word.c_str(), &end, 10);
    if (*end != '\0' || n < -1000000 || n > 1000000) {
        return false;
    }
    out = static_cast<int>(n);
    return true;
}

// The last time, the floor and the held modifiers carry over from one Parse call to the next. A
// stream therefore keeps one parser for all its lines, while each whole script starts with a fresh
// one.
class Parser {
  public:
    // Lines of a stream never start before floorMs (their arrival).
    void SetFloor(uint64_t floorMs) { floor_ = floorMs; }

    // Parsing stops at the first bad line, but events from the lines before it stay in out, so a
    // caller must discard them itself if it wants all or nothing.
    bool Parse(const std::string& script, std::vector<Timed>& out, std::string& error) {
        std::istringstream in(script);
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            // getline removes only the newline, so a script with CRLF line ends would otherwise
            // leave the '\r' in a text or a file name.
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            std::string why;
            if (!ParseLine(line, out, why)) {
                error = "line " + std::to_string(number) + ": " + why;
                return false;
            }
        }
        return true;
    }

  private:
    bool ParseLine(const std::string& line, std::vector<Timed>& out, std::string& why) {
        std::istringstream words(line);
        std::string time, command;
        if (!(words >> time) || time[0] == '#') {
            return true;
        }
        // A line without a time runs at this base, and "+N" counts from it: after a line at 1000,
        // "+250" means 1250, but 3250 if the floor has reached 3000.
        const uint64_t base = std::max(last_, floor_);
        uint64_t at = base;
        if (time[0] == '+' || std::isdigit(static_cast<unsigned char>(time[0]))) {
            const bool relative = time[0] == '+';
            const std::string digits = relative ? time.substr(1) : time;
            char* end = nullptr;
            const unsigned long long ms = std::strtoull(digits.c_str(), &end, 10);
            // strtoull would accept a sign, so the first character must be a digit; this rejects
            // "+-5". The upper limit is one year in milliseconds, which also catches overflow.
            if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits[0])) ||
                *end != '\0' || ms > 1000ull * 3600 * 24 * 365) {
                why = "\"" + time + "\" is not a time in milliseconds";
                return false;
            }
            // An absolute time before the floor is raised to it, so a streamed "500" arriving at
            // 3000 runs at 3000. One before the previous line's time is an error, which keeps the
            // events sorted as FeedReplay needs.
            at = relative ? base + ms : std::max<uint64_t>(ms, floor_);
            if (at < last_) {
                why = "time " + time + " goes back before " + std::to_string(last_);
                return false;
            }
            if (!(words >> command)) {
                why = "a command is missing after the time";
                return false;
            }
        } else {
            command = time;
        }
        // The time moves on before the command is checked. In a stream, which goes on after a bad
        // line, "+500 bogus" still shifts the lines that follow.
        last_ = at;
        std::vector<std::string> args;
        for (std::string a; words >> a;) {
            args.push_back(a);
        }
        // Each event takes the modifiers held at this point of the script. The returned reference
        // points into out and holds only until the next add, so each event is completed before
        // another is begun.
        auto add = [&](EventType type) -> Event& {
            Timed t;
            t.atMs = at;
            t.ev.type = type;
            t.ev.mods = mods_;
            out.push_back(t);
            return out.back().ev;
        };
        const char* c = command.c_str();
        if (strcasecmp(c, "close") == 0 || strcasecmp(c, "query") == 0) {
            const bool query = strcasecmp(c, "query") == 0;
            if (query ? args.size() != 1 || !Named(args[0]) : !args.empty()) {
                why = query ? "query needs @NAME" : "close takes nothing";
                return false;
            }
            add(query ? EventType::None : EventType::Close);
            out.back().action = query ? Action::Query : Action::Close;
            if (query) {
                out.back().control = args[0].substr(1);
            }
            return true;
        }
        if (strcasecmp(c, "shot") == 0) {
            // The path is cut from the raw line, not from args, so blanks inside it survive.
            const size_t pos = line.find(command, line.find_first_not_of(" \t")) + command.size();
            const size_t from = line.find_first_not_of(" \t", pos);
            if (from == std::string::npos) {
                why = "shot needs a file to write";
                return false;
            }
            add(EventType::None).text = line.substr(from);
            out.back().action = Action::Shot;
            return true;
        }
        if (strcasecmp(c, "text") == 0) {
            // Everything after the command and one separating blank, as typed.
            const size_t pos = line.find(command, line.find_first_not_of(" \t")) + command.size();
            // Only one separator is skipped: two blanks after the command give a text that begins
            // with a blank.
            std::string text = pos < line.size() ? line.substr(pos + 1) : std::string();
            if (text.empty()) {
                why = "text needs the text to type";
                return false;
            }
            add(EventType::Text).text = text;
            return true;
        }
        if (strcasecmp(c, "move") == 0 || strcasecmp(c, "down") == 0 || strcasecmp(c, "up") == 0 ||
            strcasecmp(c, "click") == 0) {
            int x = 0, y = 0;
            std::string control;
            if (!args.empty() && Named(args[0])) {
                control = args[0].substr(1);
                // The filler puts the button third in both forms: "click @ok right" becomes "@ok",
                // "0", "right", just like "click 10 20 right". The coordinates of a named control
                // stay 0 until Run looks it up.
                args.insert(args.begin() + 1, "0");
            }
            if (args.size() < 2 || args.size() > 3 ||
                (control.empty() && (!ParseInt(args[0], x) || !ParseInt(args[1], y)))) {
                why = command + " needs X and Y, or @NAME";
                return false;
            }
            const bool isMove = strcasecmp(c, "move") == 0;
            const int button = ButtonOf(args.size() == 3 ? args[2] : std::string());
            // A third word is refused for move even if it is a valid button name.
            if (args.size() == 3 && (isMove || button == 0)) {
                why = "\"" + args[2] + "\" is not a mouse button here";
                return false;
            }
            if (!control.empty() && strcasecmp(c, "click") == 0) {
                // One line, so that a control missing at its time is reported once.
                Event& e = add(EventType::MouseDown);
                e.button = button;
                out.back().action = Action::Click;
                out.back().control = control;
                return true;
            }
            // This marks the event added last, so it must be called straight after its add.
            auto named = [&] { out.back().control = control; };
            if (isMove) {
                Event& e = add(EventType::MouseMove);
                e.x = x, e.y = y;
                named();
                return true;
            }
            // click is neither "up" nor "down", so both flags are true and it yields a press and a
            // release at the same time. The keys below use the same scheme for press.
            const bool down = strcasecmp(c, "up") != 0;
            const bool up = strcasecmp(c, "down") != 0;
            if (down) {
                Event& e = add(EventType::MouseDown);
                e.x = x, e.y = y, e.button = button;
                named();
            }
            if (up) {
                Event& e = add(EventType::MouseUp);
                e.x = x, e.y = y, e.button = button;
                named();
            }
            return true;
        }
        if (strcasecmp(c, "wheel") == 0) {
            int steps = 0;
            if (args.size() != 1 || !ParseInt(args[0], steps)) {
                why = "wheel needs a number of steps";
                return false;
            }
            add(EventType::MouseWheel).y = steps;
            return true;
        }
        if (strcasecmp(c, "keydown") == 0 || strcasecmp(c, "keyup") == 0 ||
            strcasecmp(c, "press") == 0) {
            const int vk = args.size() == 1 ? KeyOf(args[0]) : 0;
            if (vk == 0) {
                why = command + " needs one key";
                return false;
            }
            const bool down = strcasecmp(c, "keyup") != 0;
            const bool up = strcasecmp(c, "keydown") != 0;
            // The modifier is set before its own KeyDown is added and cleared after its KeyUp, so
            // both events of "press shift" carry the Shift bit.
            if (down) {
                Hold(vk, true);
                add(EventType::KeyDown).key = vk;
            }
            if (up) {
                add(EventType::KeyUp).key = vk;
                Hold(vk, false);
            }
            return true;
        }
        why = "unknown command \"" + command + "\"";
        return false;
    }

    static bool Named(const std::string& word) { return word.size() > 1 && word[0] == '@'; }

    // The modifier mask the later events carry.
    void Hold(int vk, bool down) {
        // Shift is 1, Ctrl 2 and Alt 4; other keys give 0 and leave the mask alone. After "keydown
        // ctrl", "press c" carries 2 until "keyup ctrl".
        const int bit = vk == 0x10 ? 1 : vk == 0x11 ? 2 : vk == 0x12 ? 4 : 0;
        mods_ = down ? (mods_ | bit) : (mods_ & ~bit);
    }

    uint64_t last_ = 0;
    uint64_t floor_ = 0;
    int mods_ = 0;
};

// Lines a stream's reader has taken and the main thread has not parsed yet;
// shared with reader threads, which may outlive the stream they fed.
struct Inbox {
    std::mutex lock;
    std::deque<std::string> lines;
    bool open = false;
    // Each start and stop bumps it: a reader of an older stream drops its lines.
    uint64_t generation = 0;
};

// Allocated once and never freed, because a detached reader may still use it while the program
// shuts down.
Inbox& In() {
    static Inbox* in = new Inbox;
    return *in;
}

// Used by the main thread only, without a lock; what readers share is in Inbox. lines is sorted by
// time, and the entries from next onwards are still to run.
struct Replay {
    std::vector<Timed> lines;
    size_t next = 0;
    uint64_t startMicros = 0;
    bool stream = false;
    int streamLine = 0;
    Parser streamParser;
    ReplayHooks hooks;
    ReplayAnswerSink answers;
};

Replay& R() {
    static Replay* r = new Replay;
    return *r;
}

// A sink takes the line in place of the descriptor. Otherwise the environment is read once, at the
// first such answer, and anything but a plain number from 0 to 65535 falls back to standard
// output.
void Answer(const std::string& line) {
    Replay& r = R();
    if (r.answers) {
        r.answers(line);
        return;
    }
    static const int fd = [] {
        const char* v = std::getenv("VELMORA_REPLAY_ANSWERS");
        char* end = nullptr;
        const long n = v != nullptr ? std::strtol(v, &end, 10) : -1;
        return v != nullptr && *v != '\0' && *end == '\0' && n >= 0 && n < 65536
                   ? static_cast<int>(n)
                   : 1;
    }();
    // One write a line, so that a reader never sees half of one.
    const std::string out = line + "\n";
    size_t done = 0;
    // write may take only part of the line, so the rest is offered again; an error drops what is
    // left.
    while (done < out.size()) {
        const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<size_t>(n);
    }
}

// Runs on its own thread and only splits bytes into lines. The lock is taken after read returns,
// so a reader blocked on a quiet stream never holds up the main thread.
void ReadStream(int fd, uint64_t generation) {
    Inbox& in = In();
    std::string pending;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        std::lock_guard<std::mutex> lock(in.lock);
        // A newer start or stop has taken over the inbox. Leaving before touching open matters,
        // since that flag now belongs to the newer stream.
        if (in.generation != generation) {
            return;
        }
        if (n <= 0) {
            // A last line without a newline still counts when the stream ends or fails.
            if (!pending.empty()) {
                in.lines.push_back(pending);
            }
            in.open = false;
            return;
        }
        pending.append(buf, static_cast<size_t>(n));
        // A read may end in the middle of a line; the remainder waits in pending and is completed
        // by the next read.
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            in.lines.push_back(pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
    }
}

// Parses what the stream's reader has taken since the last call.
void TakeStreamLines(Replay& r, uint64_t elapsedMs) {
    std::deque<std::string> lines;
    {
        Inbox& in = In();
        std::lock_guard<std::mutex> lock(in.lock);
        // The lines are swapped out so that parsing runs without the lock: a bad line calls
        // Answer, whose sink may start or stop a replay, and that locks the same mutex.
        lines.swap(in.lines);
    }
    for (std::string& line : lines) {
        ++r.streamLine;
        r.streamParser.SetFloor(elapsedMs);
        std::vector<Timed> parsed;
        std::string why;
        if (!r.streamParser.Parse(line, parsed, why)) {
            Answer("! line " + std::to_string(r.streamLine) + why.substr(why.find(':')));
            continue;
        }
        // Times never go back, so the new lines belong after the pending ones.
        r.lines.insert(r.lines.end(), parsed.begin(), parsed.end());
    }
}

bool StreamOpen() {
    Inbox& in = In();
    std::lock_guard<std::mutex> lock(in.lock);
    // A stream whose reader has finished still counts as open until its last lines have been
    // taken.
    return in.open || !in.lines.empty();
}

bool QueueEmpty() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.queueLock);
    return s.queue.empty();
}

// The window's last presented pixels as a binary PPM picture.
void Shoot(WindowId window, const std::string& path) {
    int w = 0, h = 0;
    const std::vector<uint32_t> px =
        window != 0 ? ReadWindow(window, w, h) : std::vector<uint32_t>();
    // The loops below index by w and h, so a picture whose size does not match its pixels is
    // refused. Window 0, meaning there is no window, also ends here.
    if (px.empty() || static_cast<size_t>(w) * static_cast<size_t>(h) != px.size()) {
        Answer("! shot " + path + ": no window to take");
        return;
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        Answer("! shot " + path + ": cannot be written");
        return;
    }
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    std::vector<unsigned char> row(static_cast<size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint32_t p = px[static_cast<size_t>(y) * w + x];
            // 0x00RRGGBB is written as red, green, blue: 0x00123456 becomes the bytes 12 34 56.
            row[x * 3] = static_cast<unsigned char>(p >> 16);
            row[x * 3 + 1] = static_cast<unsigned char>(p >> 8);
            row[x * 3 + 2] = static_cast<unsigned char>(p);
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    // fclose writes out what is still buffered, so a full disk may show only here.
    const bool ok = std::fclose(f) == 0;
    Answer(ok ? "shot " + path : "! shot " + path + ": cannot be written");
}

// Feeds one line whose time has come.
void Run(Timed& t, WindowId front) {
    Replay& r = R();
    Event ev = t.ev;
    // The front window is the default target; for a named control the locate hook is handed this
    // field and the coordinates to fill in.
    ev.window = front;
    if (t.action == Action::Shot) {
        Shoot(front, t.ev.text);
        return;
    }
    if (t.action == Action::Query) {
        const std::string fields = r.hooks.describe ? r.hooks.describe(t.control) : "\tmissing";
        Answer("@" + t.control + fields);
        return;
    }
    if (!t.control.empty()) {
        std::string why = "no controls are known";
        // Without a hook, or when it finds nothing, the event is dropped and one "!" line says
        // why; the replay goes on with its next line.
        if (!r.hooks.locate || !r.hooks.locate(t.control, ev.window, ev.x, ev.y, why)) {
            const char* what = t.action == Action::Click         ? "click"
                               : ev.type == EventType::MouseMove ? "move"
                               : ev.type == EventType::MouseDown ? "down"
                                                                 : "up";
            Answer(std::string("! ") + what + " @" + t.control + ": " + why);
            return;
        }
    }
    Push(ev);
    if (t.action == Action::Click) {
        // The release reuses the place found for the press, so the control is looked up once even
        // if the press changes the form.
        ev.type = EventType::MouseUp;
        Push(ev);
    }
}

}  // namespace

int FeedReplay() {
    Replay& r = R();
    // With nothing pending and no stream, the clock is not even read.
    if (r.next >= r.lines.size() && !r.stream) {
        return -1;
    }
    const uint64_t now = base_clock::NowMicroseconds();
    // The clock may stand before the start, for instance when it is set back; the unsigned
    // difference would then wrap to a huge time and make every line due at once.
    const uint64_t elapsedMs = now > r.startMicros ? (now - r.startMicros) / 1000 : 0;
    if (r.stream) {
        TakeStreamLines(r, elapsedMs);
    }
    if (r.next < r.lines.size() && r.lines[r.next].atMs <= elapsedMs) {
        const std::vector<WindowId> front = WindowsInZOrder();
        // Found once for the whole call. The loop ends as soon as a line has queued an event, so
        // only lines that push nothing, such as queries and shots, can run one after another here.
        const WindowId target = front.empty() ? 0 : front.front();
        // A line runs only once the events of the lines before it are taken, so
        // that a name it looks up sees what they did (a click that opens a page).
        while (r.next < r.lines.size() && r.lines[r.next].atMs <= elapsedMs && QueueEmpty()) {
            // Run may answer through a sink that starts another script.
            Timed t = r.lines[r.next++];
            Run(t, target);
        }
    }
    if (r.next >= r.lines.size()) {
        // Lines already run are dropped, so a long stream does not pile them up.
        if (r.stream && r.next > 0) {
            r.lines.clear();
            r.next = 0;
        }
        // The stream ends only when its reader is done and all its lines have run; later calls
        // then return at the top.
        if (r.stream && !StreamOpen()) {
            r.stream = false;
        }
        // An open stream is polled: its reader cannot wake the wait.
        return r.stream ? kStreamPollMs : -1;
    }
    // With a line at 1500 and 1200 elapsed this gives 300. The cap keeps far-off times within int;
    // NextEvent simply asks again.
    const uint64_t at = r.lines[r.next].atMs;
    // Due but held back behind queued events: 0, look again soon.
    return at <= elapsedMs ? 0 : static_cast<int>(std::min<uint64_t>(at - elapsedMs, 1u << 30));
}

void LoadReplayFromEnvironment() {
    const char* path = std::getenv("VELMORA_REPLAY");
    if (path == nullptr || *path == '\0') {
        return;
    }
    // "-" streams the script from standard input, descriptor 0.
    if (std::string(path) == "-") {
        StartReplayStream(0);
        return;
    }
    std::string error;
    // A script that fails to load is reported on stderr, and the program carries on without a
    // replay.
    if (!StartReplayFile(path, error)) {
        std::fprintf(stderr, "VELMORA_REPLAY: %s\n", error.c_str());
    }
}

}  // namespace detail

// The script is parsed in full before the old replay is stopped, so a bad one leaves whatever is
// running untouched. Time 0 is the moment parsing has succeeded.
bool StartReplay(const std::string& script, std::string& error) {
    std::vector<detail::Timed> lines;
    detail::Parser parser;
    if (!parser.Parse(script, lines, error)) {
        return false;
    }
    StopReplay();
    detail::Replay& r = detail::R();
    r.lines = std::move(lines);
    r.startMicros = base_clock::NowMicroseconds();
    error.clear();
    return true;
}

bool StartReplayFile(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot be read";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (!StartReplay(text.str(), error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

// StopReplay must come first: it empties the inbox and bumps the generation, so that a reader of
// an earlier stream cannot add lines to this one.
void StartReplayStream(int fd) {
    StopReplay();
    detail::Replay& r = detail::R();
    r.startMicros = base_clock::NowMicroseconds();
    r.stream = true;
    detail::Inbox& in = detail::In();
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(in.lock);
        in.open = true;
        // Read under the same lock that opens the stream, so the new reader carries the number
        // that belongs to it.
        generation = in.generation;
    }
    // Detached because a thread blocked in read could not be joined without waiting for input. The
    // descriptor is not closed when the reader ends.
    std::thread(detail::ReadStream, fd, generation).detach();
}

// Events already queued but not yet taken by NextEvent do not count as running.
bool ReplayRunning() {
    const detail::Replay& r = detail::R();
    return r.next < r.lines.size() || (r.stream && detail::StreamOpen());
}

// The hooks and the answer sink survive a stop. The new parser forgets the last time and any
// modifiers still held, so the next stream starts clean.
void StopReplay() {
    detail::Replay& r = detail::R();
    r.lines.clear();
    r.next = 0;
    r.stream = false;
    r.streamLine = 0;
    r.streamParser = detail::Parser();
    detail::Inbox& in = detail::In();
    std::lock_guard<std::mutex> lock(in.lock);
    in.lines.clear();
    in.open = false;
    // A reader still blocked in read sees the new number when it wakes, drops its bytes and ends.
    ++in.generation;
}

void SetReplayHooks(ReplayHooks hooks) {
    detail::R().hooks = std::move(hooks);
}

// An empty sink sends the answers back to the descriptor.
void SetReplayAnswerSink(ReplayAnswerSink sink) {
    detail::R().answers = std::move(sink);
}

}  // namespace backend
