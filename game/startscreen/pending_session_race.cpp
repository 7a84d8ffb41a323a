// Stand-ins for the session, lobby and race-start handlers of TFStart until
// their own sources land; those replace this file (delete it then). They keep
// the menu usable: the join page opens, nothing else happens.
#include "game/startscreen.h"

void TFStart::joingameClick(TObject*) {
    sessionbox->Items()->Clear();
    titel->SetCaption("Einem Spiel beitreten");
    pjoingame->BringToFront();
}

void TFStart::Label10Click(TObject*) {}
void TFStart::Label19Click(TObject*) {}
void TFStart::DXPlayAddPlayer(TObject*, TDXPlayPlayer*) {}
void TFStart::DXPlayDeletePlayer(TObject*, TDXPlayPlayer*) {}
void TFStart::DXPlayMessage(TObject*, TDXPlayPlayer*, void*, int) {}
void TFStart::DXPlayClose(TObject*) {}
void TFStart::sendbuttonClick(TObject*) {}
void TFStart::Edit1Change(TObject*) {}
void TFStart::llobbyabbrechenClick(TObject*) {}

void TFStart::llobbystartenClick(TObject*) {}
void TFStart::starttimerTimer(TObject*) {}
void TFStart::bereittimerTimer(TObject*) {}
void TFStart::wdirectxAfterStart(TObject*) {}
void TFStart::wdirectxIdle(TObject*, bool&) {}
void TFStart::FormKeyDown(TObject*, WORD&, TShiftState) {}
