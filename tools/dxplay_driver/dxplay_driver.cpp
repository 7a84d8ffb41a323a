// A session member driven by lines on standard input, reporting every session event on
// standard output: for the multi-process tests and for trying sessions by hand.
//
//   create <session> <player>   join <session> <player>   close   quit
//   send <to-id> <text>         burst <count> <tag>       state
//
// Output lines: "opened <id>", "error <text>", "sessions <n> <name>...", "add <id> <name>",
// "delete <id> <name>", "msg <from-id> <text>", "close", "state open=<0|1> hosting=<0|1>
// members=<n> ids=<id>,...". Texts sent by burst are "<tag> <i>", guaranteed, to everybody.
//
// It runs only with VELMORA_DXPLAY_ENUM_ADDRESS set to a 127.x.x.x address: a tool on these
// machines never asks the local network.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/dxplay/dxplay.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/sysutils.h"

namespace {

const char* const kGuid = "{26665D25-B199-41F7-9FBA-4735ED67C1B1}";

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

bool loopbackOnly() {
    const char* v = std::getenv("VELMORA_DXPLAY_ENUM_ADDRESS");
    in_addr a{};
    return v != nullptr && inet_pton(AF_INET, v, &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

class Driver {
  public:
    Driver() : play_(nullptr) {
        play_.GUID = kGuid;
        play_.TCPIPSetting.Enabled = true;
        play_.OnAddPlayer = [](TObject*, TDXPlayPlayer* p) {
            say("add " + std::to_string(p->ID) + " " + p->Name);
        };
        play_.OnDeletePlayer = [](TObject*, TDXPlayPlayer* p) {
            say("delete " + std::to_string(p->ID) + " " + p->Name);
        };
        play_.OnMessage = [](TObject*, TDXPlayPlayer* from, void* data, int size) {
            say("msg " + std::to_string(from->ID) + " " +
                std::string(static_cast<const char*>(data), static_cast<size_t>(size)));
        };
        play_.OnClose = [](TObject*) { say("close"); };
    }

    // False once the driver should end.
    bool run(const std::string& line) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        try {
            if (cmd == "create" || cmd == "join") {
                std::string session, player;
                in >> session >> player;
                if (cmd == "join") {
                    play_.EnumerateSessions();
                    std::string names;
                    for (int i = 0; i < play_.ListSessions()->Count(); ++i) {
                        names += " " + play_.ListSessions()->Strings(i);
                    }
                    say("sessions " + std::to_string(play_.ListSessions()->Count()) + names);
                }
                play_.OpenSession(cmd == "create", session, player);
                say("opened " + std::to_string(play_.OwnPlayer()->ID));
            } else if (cmd == "send") {
                uint32_t to = 0;
                std::string text;
                in >> to;
                std::getline(in >> std::ws, text);
                play_.SendData(to, text.data(), static_cast<int>(text.size()), true);
            } else if (cmd == "burst") {
                int count = 0;
                std::string tag;
                in >> count >> tag;
                for (int i = 0; i < count; ++i) {
                    const std::string text = tag + " " + std::to_string(i);
                    play_.SendData(0, text.data(), static_cast<int>(text.size()), true);
                }
            } else if (cmd == "state") {
                std::string ids;
                for (int i = 0; i < play_.Members()->Count(); ++i) {
                    ids += (i ? "," : "") + std::to_string(play_.Members()->Items(i)->ID);
                }
                say("state open=" + std::to_string(play_.IsOpen()) +
                    " hosting=" + std::to_string(play_.Hosting()) +
                    " members=" + std::to_string(play_.Members()->Count()) + " ids=" + ids);
            } else if (cmd == "close") {
                play_.CloseSession();
            } else if (cmd == "quit") {
                return false;
            } else if (!cmd.empty()) {
                say("error unknown command " + cmd);
            }
        } catch (const Exception& e) {
            say("error " + e.Message);
        }
        return true;
    }

  private:
    TDXPlay play_;
};

}  // namespace

int main() {
    if (!loopbackOnly()) {
        std::fputs("dxplay_driver: set VELMORA_DXPLAY_ENUM_ADDRESS to a 127.x.x.x address\n",
                   stderr);
        return 2;
    }
    Application->Initialize();
    Driver driver;
    bool done = false;
    // Commands are read on their own thread and run on the main thread, like any event.
    std::thread reader([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            Application->QueueCall([&driver, &done, line] {
                if (!done) {
                    done = !driver.run(line);
                }
            });
        }
        Application->QueueCall([&done] { done = true; });
    });
    reader.detach();
    while (!done) {
        Application->HandleMessage();
    }
    return 0;
}
