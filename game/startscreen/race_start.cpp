// The start form's race start handlers; the rules live in unit u_multiplayer.
#include <cstdlib>

#include "game/spiel.h"
#include "game/startscreen.h"
#include "game/u_multiplayer.h"

TMultiplayerLinks LinkMessagesTo(TFStart* Form);

namespace {

// Links the messages to this form for the handler's time; a handler of
// another form run inside it (a nested message loop) restores them after.
struct TLinkScope {
    explicit TLinkScope(TFStart* Form) : Outer(LinkMessagesTo(Form)) {}
    ~TLinkScope() { MultiplayerLinks = Outer; }
    TMultiplayerLinks Outer;
};

}  // namespace

void TFStart::llobbystartenClick(TObject*) {
    TLinkScope Scope(this);
    RaceStartClicked([](int32_t Below) { return static_cast<int32_t>(std::rand() % Below); });
}

void TFStart::starttimerTimer(TObject*) {
    TLinkScope Scope(this);
    CountdownTick();
}

void TFStart::bereittimerTimer(TObject*) {
    TLinkScope Scope(this);
    PlaceCarsTick();
}

void TFStart::wdirectxAfterStart(TObject*) {
    Panel2->SetLeft(ClientWidth() / 2 - Panel2->Width() / 2);
    Panel2->SetTop(ClientHeight() / 2 - Panel2->Height() / 2);
    Application->ProcessMessages();
    // A message handled just now may have stopped DirectX again.
    if (WorldPending && wdirectx->Primary != nullptr) {
        WorldPending = false;
        BuildWorld();
    }
    if (wdirectx->Primary != nullptr) {
        WDirectDrawClipper1->SetClipWindow(Handle());
        wdirectx->Primary->SetClipper(WDirectDrawClipper1);
    }
}

void TFStart::wdirectxIdle(TObject*, bool& Done) {
    TLinkScope Scope(this);
    GameFrame();
    Done = false;
}

void TFStart::FormKeyDown(TObject*, WORD& Key, TShiftState) {
    if (Key != 27 || GameState != gsRacing) {
        return;
    }
    TLinkScope Scope(this);
    if (!RaceEscape()) {
        Close();
    }
}
