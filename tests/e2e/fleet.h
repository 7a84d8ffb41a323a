// A fleet of whole game processes (build/bin/velmora) on 127.0.0.1, for tests
// that play the game end to end. Each machine runs headless with the
// autopilot driving its car and reads a live replay script on its standard
// input (VELMORA_REPLAY=-); the harness writes lines to it and reads the
// answers to "query @Name" from a pipe. Nothing ever waits without a limit:
// every wait fails the running GoogleTest test with what it waited for and
// what each machine showed, and the fleet kills and reaps its processes when
// it goes (they also die with the test program, by PR_SET_PDEATHSIG).
//
//   fleet::Fleet f;                              // its own enumeration port
//   fleet::Machine& anna = f.Start("Anna");
//   fleet::Machine& bert = f.Start("Bert");
//   anna.CreateSession("Rennen");
//   ASSERT_TRUE(f.WaitUntil("Anna's lobby", 30s, [&] { return anna.InLobby(); }));
//   bert.JoinSession();
//   ASSERT_TRUE(f.WaitUntil("two players", 30s, [&] {
//       return f.All([](fleet::Machine& m) { return m.Players().size() == 2; });
//   }));
//   anna.Chat("hallo");  anna.SetLaps(1);  anna.StartRace();
//   ASSERT_TRUE(f.WaitUntil("the results", 240s, [&] {
//       return f.All([](fleet::Machine& m) { return m.OnResults(); });
//   }));
//   anna.Kill();   // SIGKILL; f.Live() then leaves her out
//
// Machine::Send takes any replay line (platform/backend/backend.h lists them).
// Queries answer in the order sent; Query waits up to queryTimeout for its
// answer (the main thread may be busy building the world). The game's own
// stdout and stderr go to <logDir>/<name>.log.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fleet {

using Seconds = std::chrono::seconds;

// What "query @Name" answered.
struct Control {
    bool answered = false;  // false: no answer in time, or the process is gone
    bool found = false;     // the name exists
    bool showing = false;   // visible itself and through its parents
    bool front = false;     // showing, and a click at its centre reaches it (pages cover pages)
    bool visible = false;
    bool enabled = false;
    int left = 0, top = 0, width = 0, height = 0;  // in its form's client area
    std::string text;
    int index = -1;                  // list and combo boxes: the selection
    int position = 0;                // up-downs
    std::vector<std::string> items;  // memo lines, list and combo box items
    // Every key=value field but the items, as answered ("query @race" gives
    // state, winner, endclock, startclock, gates, finished).
    std::map<std::string, std::string> fields;
    std::string raw;  // the answer line as it came
};

struct Options {
    // Enumeration port for the whole fleet; 0: a free UDP port on 127.0.0.1.
    int enumPort = 0;
    // Threads of each machine's 3D device, so that six do not swamp the machine.
    int renderThreads = 1;
    bool autopilot = true;
    // Where the machines' logs go; empty: a fresh folder under the test's temp dir.
    std::string logDir;
    std::chrono::milliseconds queryTimeout{20000};
    // Extra NAME=VALUE settings for every machine.
    std::vector<std::string> environment;
};

class Machine {
  public:
    Machine(std::string name, const std::vector<std::string>& environment,
            const std::string& logPath, std::chrono::milliseconds queryTimeout);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    const std::string& Name() const { return name_; }
    pid_t Pid() const { return pid_; }
    const std::string& LogPath() const { return logPath_; }

    // ---- Input: one replay line each; false once the process is gone.
    bool Send(const std::string& line);
    bool Click(const std::string& control) { return Send("click @" + control); }
    bool Type(const std::string& text) { return Send("text " + text); }
    bool Press(const std::string& key) { return Send("press " + key); }
    // Its window's picture as it was last presented, written to path (PPM);
    // waits until it is written.
    bool Shot(const std::string& path);
    // A key held for ms, long enough for a reader that looks once a frame.
    bool Hold(const std::string& key, int ms);

    // ---- Observation.
    Control Query(const std::string& control);
    // Answer lines starting with "!" (a click on a control not there, a bad line).
    const std::vector<std::string>& Complaints() const { return complaints_; }
    // The lines of the lobby's console and the player list.
    std::vector<std::string> Console() { return Query("console").items; }
    std::vector<std::string> Players() { return Query("ListBox1").items; }
    bool ConsoleHas(const std::string& line);
    // Which page shows: the lobby, the results, or neither (the race, or the menu pages).
    bool InLobby();
    bool OnResults();
    // In a race (or its start): neither the lobby nor the results, with a session.
    bool Racing();
    // The host's start link shows only on the host, in the lobby.
    bool ShowsStartLink() { return Query("llobbystarten").showing; }
    // Resident memory from /proc/<pid>/status, in KiB; -1 when gone.
    long RssKb() const;
    // The last lines of its log.
    std::string LogTail(int lines = 15) const;

    // ---- The player's steps, each a few replay lines.
    // From the main menu: creates the session `game` as this machine's name.
    void CreateSession(const std::string& game);
    // From the main menu: searches, waits for a session in the list, joins
    // the first as this machine's name; false when none was found in time.
    bool JoinSession(Seconds timeout = Seconds(30));
    void Chat(const std::string& text);
    // Host only: steps the lap count with the up-down until it shows laps;
    // false (and a failure) when the up-down cannot be used.
    bool SetLaps(int laps);
    void StartRace() { Click("llobbystarten"); }
    // The results page's "<< Zur Lobby zurück".
    void BackToLobby() { Click("Label7"); }
    // In the lobby: "Abbrechen", back to the menu, leaving the session.
    void LeaveLobby() { Click("llobbyabbrechen"); }

    // ---- Life.
    // Still running (reaps it when it has ended).
    bool Alive();
    // How it ended, as waitpid reported it; valid once Alive() is false.
    int ExitStatus() const { return status_; }
    // SIGKILL, then reaped.
    void Kill();
    // Asks its window to close, as its close button does; true once it has
    // ended within the timeout (killed otherwise).
    bool Close(Seconds timeout = Seconds(20));
    // Ended on purpose (Kill, Close): waits leave it out.
    bool Gone() const { return gone_; }

  private:
    bool ReadAnswer(const std::string& prefix, std::string& line);

    std::string name_;
    std::string logPath_;
    std::chrono::milliseconds queryTimeout_;
    pid_t pid_ = -1;
    int toGame_ = -1;
    int answers_ = -1;
    std::string pending_;
    std::vector<std::string> complaints_;
    bool gone_ = false;
    bool reaped_ = false;
    int status_ = 0;
};

class Fleet {
  public:
    explicit Fleet(Options options = {});
    // Kills and reaps every machine still running.
    ~Fleet();
    Fleet(const Fleet&) = delete;
    Fleet& operator=(const Fleet&) = delete;

    // Starts one more machine at its main menu; `name` is also its player name.
    Machine& Start(const std::string& name);
    int EnumPort() const { return options_.enumPort; }
    const std::string& LogDir() const { return options_.logDir; }

    std::vector<Machine*> Live();
    // cond on every live machine.
    bool All(const std::function<bool(Machine&)>& cond);
    // Polls cond until it holds. A timeout, or a machine ending that nobody
    // ended, fails the current test with `what` and each machine's state, and
    // returns false.
    bool WaitUntil(const std::string& what, Seconds timeout, const std::function<bool()>& cond);
    // Each live machine: pages, players, console, complaints, log tail.
    std::string Report();

  private:
    Options options_;
    std::vector<std::unique_ptr<Machine>> machines_;
};

// Splits an answer line into a Control (exposed for the harness's own test).
Control ParseAnswer(const std::string& line);

}  // namespace fleet
