// The start form in a program folder of its own: the 35 data files of the
// build's run folder linked into a temporary folder, which is also the current
// folder (so the music player's two modules are found there), headless, with
// replayed mouse and keyboard input.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "game/startscreen.h"
#include "platform/backend/backend.h"
#include "platform/vcl/forms.h"

namespace start_form_host {

namespace fs = std::filesystem;

inline std::string Unix(std::string Name) {
    for (char& c : Name) {
        if (c == '\\') {
            c = '/';
        }
    }
    return Name;
}

// A folder holding links to the required files only.
class ProgramFolder {
  public:
    ProgramFolder() {
        Path = fs::temp_directory_path() / ("velmora_start_" + std::to_string(getpid()) + "_" +
                                            std::to_string(std::random_device{}()));
        for (const char* f : RequiredFiles) {
            const fs::path link = Path / Unix(f);
            fs::create_directories(link.parent_path());
            fs::create_symlink(fs::path(VELMORA_RUN_DIR) / Unix(f), link);
        }
        Previous = fs::current_path();
        fs::current_path(Path);
    }
    ~ProgramFolder() {
        std::error_code ec;
        fs::current_path(Previous, ec);
        fs::remove_all(Path, ec);
    }
    // The folder as ExeDir has it.
    std::string Dir() const { return Path.string() + "/"; }

    fs::path Path;
    fs::path Previous;
};

// Headless before the first window; the application initialised.
inline void StartHeadless() {
    setenv("VELMORA_HEADLESS", "1", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // Sessions stay on this machine, on a port of this program's own.
    setenv("VELMORA_DXPLAY_ENUM_ADDRESS", "127.0.0.1", 1);
    setenv("VELMORA_DXPLAY_ENUM_PORT", std::to_string(20000 + getpid() % 20000).c_str(), 1);
    backend::SetHeadlessScreenSize(1280, 1024);
    backend::Init();
    Application->Initialize();
}

// Makes the form as the program does (construction, then FormCreate) with the
// executable in Folder. FirstShow is set again, as at program start.
inline TFStart* MakeForm(const ProgramFolder& Folder) {
    const std::string exe = Folder.Dir() + "velmora";
    TFStart::ExeNameSource = [exe] { return exe; };
    FirstShow = true;
    auto* form = new TFStart(nullptr);
    FStart = form;
    form->DoCreate();
    return form;
}

// Plays a replay script to its end through the message loop.
inline void Replay(const std::string& Script) {
    std::string error;
    ASSERT_TRUE(backend::StartReplay(Script, error)) << error;
    for (int i = 0; i < 10000 && backend::ReplayRunning(); ++i) {
        Application->ProcessMessages();
    }
    Application->ProcessMessages();
    ASSERT_FALSE(backend::ReplayRunning());
}

// The centre of a control in the form's client coordinates, as replay text.
inline std::string At(TForm* Form, TControl* Control) {
    const TPoint p = Form->ScreenToClient(
        Control->ClientToScreen(TPoint{Control->Width() / 2, Control->Height() / 2}));
    return std::to_string(p.x) + " " + std::to_string(p.y);
}

}  // namespace start_form_host
