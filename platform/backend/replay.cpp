// Input replay: a hand-writable script parsed up front into timed events,
// then fed into the queue by NextEvent as the platform clock reaches them.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/backend/backend_internal.h"
#include "platform/base/clock.h"

namespace backend {
namespace detail {
namespace {

struct Timed {
    uint64_t atMs = 0;
    Event ev;
};

struct Replay {
    std::vector<Timed> lines;
    size_t next = 0;
    uint64_t startMicros = 0;
};

Replay& R() {
    static Replay* r = new Replay;
    return *r;
}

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
    if (word.size() == 1 && std::isalnum(static_cast<unsigned char>(word[0]))) {
        return std::toupper(static_cast<unsigned char>(word[0]));
    }
    for (const NamedKey& k : kKeys) {
        if (strcasecmp(word.c_str(), k.name) == 0) {
            return k.vk;
        }
    }
    if ((word[0] == 'F' || word[0] == 'f') && word.size() <= 3) {
        char* end = nullptr;
        const long n = std::strtol(word.c_str() + 1, &end, 10);
        if (*end == '\0' && n >= 1 && n <= 12) {
            return 0x70 + static_cast<int>(n - 1);
        }
    }
    if (std::isdigit(static_cast<unsigned char>(word[0]))) {
        char* end = nullptr;
        const long n = std::strtol(word.c_str(), &end, 0);
        if (*end == '\0' && n > 0 && n < 256) {
            return static_cast<int>(n);
        }
    }
    return 0;
}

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

class Parser {
  public:
    bool Parse(const std::string& script, std::vector<Timed>& out, std::string& error) {
        std::istringstream in(script);
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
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
        const bool relative = time[0] == '+';
        const std::string digits = relative ? time.substr(1) : time;
        char* end = nullptr;
        const unsigned long long ms = std::strtoull(digits.c_str(), &end, 10);
        if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits[0])) ||
            *end != '\0' || ms > 1000ull * 3600 * 24 * 365) {
            why = "\"" + time + "\" is not a time in milliseconds";
            return false;
        }
        const uint64_t at = relative ? last_ + ms : ms;
        if (at < last_) {
            why = "time " + time + " goes back before " + std::to_string(last_);
            return false;
        }
        last_ = at;
        if (!(words >> command)) {
            why = "a command is missing after the time";
            return false;
        }
        std::vector<std::string> args;
        for (std::string a; words >> a;) {
            args.push_back(a);
        }
        auto add = [&](EventType type) -> Event& {
            Timed t;
            t.atMs = at;
            t.ev.type = type;
            t.ev.mods = mods_;
            out.push_back(t);
            return out.back().ev;
        };
        const char* c = command.c_str();
        if (strcasecmp(c, "text") == 0) {
            // Everything after the command and one separating blank, as typed.
            const size_t pos = line.find(command) + command.size();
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
            if (args.size() < 2 || args.size() > 3 || !ParseInt(args[0], x) ||
                !ParseInt(args[1], y)) {
                why = command + " needs X and Y";
                return false;
            }
            const bool isMove = strcasecmp(c, "move") == 0;
            const int button = ButtonOf(args.size() == 3 ? args[2] : std::string());
            if (args.size() == 3 && (isMove || button == 0)) {
                why = "\"" + args[2] + "\" is not a mouse button here";
                return false;
            }
            if (isMove) {
                Event& e = add(EventType::MouseMove);
                e.x = x, e.y = y;
                return true;
            }
            const bool down = strcasecmp(c, "up") != 0;
            const bool up = strcasecmp(c, "down") != 0;
            if (down) {
                Event& e = add(EventType::MouseDown);
                e.x = x, e.y = y, e.button = button;
            }
            if (up) {
                Event& e = add(EventType::MouseUp);
                e.x = x, e.y = y, e.button = button;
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

    // The modifier mask the later events carry.
    void Hold(int vk, bool down) {
        const int bit = vk == 0x10 ? 1 : vk == 0x11 ? 2 : vk == 0x12 ? 4 : 0;
        mods_ = down ? (mods_ | bit) : (mods_ & ~bit);
    }

    uint64_t last_ = 0;
    int mods_ = 0;
};

}  // namespace

int FeedReplay() {
    Replay& r = R();
    if (r.next >= r.lines.size()) {
        return -1;
    }
    const uint64_t now = base_clock::NowMicroseconds();
    const uint64_t elapsedMs = now > r.startMicros ? (now - r.startMicros) / 1000 : 0;
    const std::vector<WindowId> front = WindowsInZOrder();
    const WindowId target = front.empty() ? 0 : front.front();
    while (r.next < r.lines.size() && r.lines[r.next].atMs <= elapsedMs) {
        Event ev = r.lines[r.next].ev;
        ev.window = target;
        Push(ev);
        ++r.next;
    }
    if (r.next >= r.lines.size()) {
        return -1;
    }
    return static_cast<int>(std::min<uint64_t>(r.lines[r.next].atMs - elapsedMs, 1u << 30));
}

void LoadReplayFromEnvironment() {
    const char* path = std::getenv("VELMORA_REPLAY");
    if (path == nullptr || *path == '\0') {
        return;
    }
    std::string error;
    if (!StartReplayFile(path, error)) {
        std::fprintf(stderr, "VELMORA_REPLAY: %s\n", error.c_str());
    }
}

}  // namespace detail

bool StartReplay(const std::string& script, std::string& error) {
    std::vector<detail::Timed> lines;
    detail::Parser parser;
    if (!parser.Parse(script, lines, error)) {
        return false;
    }
    detail::Replay& r = detail::R();
    r.lines = std::move(lines);
    r.next = 0;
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

bool ReplayRunning() {
    const detail::Replay& r = detail::R();
    return r.next < r.lines.size();
}

void StopReplay() {
    detail::Replay& r = detail::R();
    r.lines.clear();
    r.next = 0;
}

}  // namespace backend
