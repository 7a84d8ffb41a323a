// Seven session-driver processes on 127.0.0.1: enumeration and join, the six-member limit,
// guaranteed order from every sender, the host killed and taken over, a member killed and seen
// leaving within the keep-alive time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dxplay/limits.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Only loopback, and an enumeration port of this program's own so that parallel test
// programs do not answer each other.
// Below the ephemeral range, so that no other program's link host holds it already.
const bool kEnv = [] {
    setenv("VELMORA_HEADLESS", "1", 1);
    setenv("VELMORA_DXPLAY_ENUM_ADDRESS", "127.255.255.255", 1);
    setenv("VELMORA_DXPLAY_ENUM_PORT", std::to_string(26000 + getpid() % 6000).c_str(), 1);
    return true;
}();

class Driver {
  public:
    Driver() {
        int in[2], out[2];
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        char* argv[] = {const_cast<char*>(DXPLAY_DRIVER), nullptr};
        EXPECT_EQ(posix_spawn(&pid_, DXPLAY_DRIVER, &fa, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~Driver() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(to_);
        close(from_);
    }
    void send(const std::string& line) {
        const std::string l = line + "\n";
        ASSERT_EQ(write(to_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
    }
    void killHard() {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Reads what is there, waiting up to ms for more.
    void read(int ms) {
        pollfd p{from_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) {
            return;
        }
        char buf[65536];
        const ssize_t n = ::read(from_, buf, sizeof buf);
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == '\n') {
                lines.push_back(partial_);
                partial_.clear();
            } else {
                partial_ += buf[i];
            }
        }
    }
    // The first line from index `from` on that starts with prefix; "" on time-out.
    std::string await(const std::string& prefix, int ms = 5000, size_t from = 0) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            for (size_t i = from; i < lines.size(); ++i) {
                if (lines[i].rfind(prefix, 0) == 0) {
                    return lines[i];
                }
            }
            if (Clock::now() > end) {
                return "";
            }
            read(20);
        }
    }
    std::string state() {
        const size_t from = lines.size();
        send("state");
        return await("state ", 5000, from);
    }
    size_t countPrefix(const std::string& prefix) const {
        size_t n = 0;
        for (const std::string& l : lines) {
            n += l.rfind(prefix, 0) == 0 ? 1 : 0;
        }
        return n;
    }

    std::vector<std::string> lines;
    std::string id;

  private:
    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string partial_;
};

std::string idOf(const std::string& openedLine) {
    return openedLine.substr(openedLine.find(' ') + 1);
}

TEST(DxplayProcesses, SixJoinTheSeventhIsRefusedAndTheSessionSurvivesItsHost) {
    ASSERT_TRUE(kEnv);
    constexpr int kMembers = dxplay_limits::kMaxPlayers;
    std::vector<std::unique_ptr<Driver>> p;
    for (int i = 0; i <= kMembers; ++i) {
        p.push_back(std::make_unique<Driver>());
    }

    p[0]->send("create rennen p0");
    const std::string opened = p[0]->await("opened ");
    ASSERT_FALSE(opened.empty());
    p[0]->id = idOf(opened);
    for (int i = 1; i < kMembers; ++i) {
        SCOPED_TRACE(i);
        p[i]->send("join rennen p" + std::to_string(i));
        EXPECT_EQ(p[i]->await("sessions "), "sessions 1 rennen");
        const std::string line = p[i]->await("opened ");
        ASSERT_FALSE(line.empty()) << p[i]->await("error ", 0);
        p[i]->id = idOf(line);
    }
    for (int i = 0; i < kMembers; ++i) {
        // Everybody else's add, and the own one first.
        EXPECT_FALSE(p[i]->await("add " + p[kMembers - 1]->id).empty()) << i;
        EXPECT_EQ(p[i]->await("add "), "add " + p[i]->id + " p" + std::to_string(i));
        const std::string st = p[i]->state();
        EXPECT_NE(st.find("members=6"), std::string::npos) << st;
        EXPECT_NE(st.find(i == 0 ? "hosting=1" : "hosting=0"), std::string::npos) << st;
    }

    p[kMembers]->send("join rennen p6");
    EXPECT_EQ(p[kMembers]->await("error "), "error Session rennen cannot be opened");

    // Guaranteed messages: all of them, in order, from each sender.
    constexpr int kBurst = 50;
    for (int i = 0; i < kMembers; ++i) {
        p[i]->send("burst " + std::to_string(kBurst) + " seq");
    }
    for (int i = 0; i < kMembers; ++i) {
        SCOPED_TRACE(i);
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (p[i]->countPrefix("msg ") < size_t{kBurst} * (kMembers - 1) && Clock::now() < end) {
            p[i]->read(20);
        }
        std::map<std::string, int> next;
        for (const std::string& l : p[i]->lines) {
            std::istringstream in(l);
            std::string word, from, tag;
            int n = -1;
            if ((in >> word >> from >> tag >> n) && word == "msg") {
                EXPECT_NE(from, p[i]->id) << "a send to all reached its sender";
                EXPECT_EQ(n, next[from]++) << "from " << from;
            }
        }
        EXPECT_EQ(next.size(), size_t{kMembers - 1});
        for (const auto& [from, count] : next) {
            EXPECT_EQ(count, kBurst) << "from " << from;
        }
    }

    // The host dies without a word: the earliest joiner takes over, nobody else drops out.
    const auto killedHost = Clock::now();
    p[0]->killHard();
    const int keepAlive = static_cast<int>(dxplay_limits::kTimeoutMaximumMs) + 2000;
    for (int i = 1; i < kMembers; ++i) {
        EXPECT_FALSE(p[i]->await("delete " + p[0]->id, keepAlive).empty()) << i;
    }
    EXPECT_LT(Clock::now() - killedHost, std::chrono::milliseconds(keepAlive));
    for (int i = 1; i < kMembers; ++i) {
        const std::string st = p[i]->state();
        EXPECT_NE(st.find("members=5"), std::string::npos) << st;
        EXPECT_NE(st.find(i == 1 ? "hosting=1" : "hosting=0"), std::string::npos) << st;
    }

    // A member dies: the others see it leave within the keep-alive time.
    const auto killedMember = Clock::now();
    p[3]->killHard();
    for (int i : {1, 2, 4, 5}) {
        EXPECT_FALSE(p[i]->await("delete " + p[3]->id, keepAlive).empty()) << i;
    }
    EXPECT_LT(Clock::now() - killedMember, std::chrono::milliseconds(keepAlive));

    // The new host answers the search and admits the one refused before.
    const size_t from = p[kMembers]->lines.size();
    p[kMembers]->send("join rennen p6");
    const std::string line = p[kMembers]->await("opened ", 5000, from);
    ASSERT_FALSE(line.empty()) << p[kMembers]->await("error ", 0, from);
    const std::string newId = idOf(line);
    for (int i : {1, 2, 4, 5}) {
        EXPECT_FALSE(p[i]->await("add " + newId).empty()) << i;
    }
    p[kMembers]->send("send 0 hallo alle");
    for (int i : {1, 2, 4, 5}) {
        EXPECT_FALSE(p[i]->await("msg " + newId + " hallo alle").empty()) << i;
    }
}

}  // namespace
