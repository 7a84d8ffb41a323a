// The start form's race start handlers; the rules live in unit u_multiplayer.
#include <cstdlib>

#include "game/spiel.h"
#include "game/startscreen.h"
#include "game/u_multiplayer.h"

void LinkMessagesTo(TFStart* Form);

void TFStart::llobbystartenClick(TObject*) {
    LinkMessagesTo(this);
    RaceStartClicked([](int32_t Below) { return static_cast<int32_t>(std::rand() % Below); });
}

void TFStart::starttimerTimer(TObject*) {
    LinkMessagesTo(this);
    CountdownTick();
}

void TFStart::bereittimerTimer(TObject*) {
    LinkMessagesTo(this);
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
    LinkMessagesTo(this);
    GameFrame();
    Done = false;
}

void TFStart::FormKeyDown(TObject*, WORD& Key, TShiftState) {
    if (Key != 27 || GameState != gsRacing) {
        return;
    }
    LinkMessagesTo(this);
    if (!RaceEscape()) {
        Close();
    }
}
