// The program velmora: MainBlock.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "game/startscreen.h"
#include "game/velmora.h"
#include "platform/vcl/forms.h"

namespace {

// Made only to prove that DirectX 7 is there; kept until the program ends.
IDirectDraw7* DDrawTest = nullptr;

bool Set(const char* Name) {
    const char* v = std::getenv(Name);
    return v != nullptr && *v != '\0';
}

std::string Lower(const char* Value) {
    std::string s = Value != nullptr ? Value : "";
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// Headless on purpose: VELMORA_HEADLESS (not "0") or SDL's memory-only drivers,
// as the platform reads them.
bool HeadlessAsked() {
    const char* h = std::getenv("VELMORA_HEADLESS");
    if (h != nullptr && *h != '\0' && std::strcmp(h, "0") != 0) {
        return true;
    }
    const std::string v = Lower(std::getenv("SDL_VIDEODRIVER"));
    return v == "dummy" || v == "offscreen";
}

// Nobody could see the window: say how to get a display instead of running unseen.
bool DisplayMissing() {
    return !HeadlessAsked() && !Set("DISPLAY") && !Set("WAYLAND_DISPLAY");
}

}  // namespace

int main() {
    if (DisplayMissing()) {
        std::fputs(
            "velmora: needs a display (none found in DISPLAY or WAYLAND_DISPLAY); start it on a "
            "desktop, or in a virtual one with: xvfb-run ./build/bin/velmora\n",
            stderr);
        return 2;
    }
    if (!DirectX7Present(DDrawTest)) {
        ShowMessage(
            "Dieses Programm benötigt DirectX ab Version 7.\r\n\r\nBitte installieren Sie "
            "dieses zuerst, und versuchen sie es erneut.");
        return 0;
    }
    Application->Initialize();
    Application->Title = "Velmora";
    Application->CreateForm(FStart);
    Application->Run();
    DoneApplication();
    if (DDrawTest != nullptr) {
        DDrawTest->Release();
    }
    return 0;
}
