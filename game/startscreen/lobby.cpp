// The start form's session and lobby handlers. The lobby's rules live in unit
// u_multiplayer; this file lends them the form's components.
#include <cstring>
#include <map>
#include <memory>

#include "game/startscreen.h"
#include "game/u_multiplayer.h"

namespace {

// TcpIpProviderName compares this byte for byte with each provider's GUID, so finding TCP/IP does
// not depend on how the provider's name is spelled.
const GUID kTcpIpProvider = {
    0x36E95EE0, 0x8577, 0x11CF, {0x96, 0x0C, 0x00, 0x80, 0xC7, 0x53, 0x4E, 0x82}};

// Strips spaces only; tabs and other whitespace stay. For "  Bob " the first non-space is at 2 and
// the last at 4, so substr(2, 3) gives "Bob". A string of nothing but spaces comes back as "",
// which the handlers below treat as not filled in.
std::string Trimmed(const std::string& S) {
    const size_t A = S.find_first_not_of(' ');
    if (A == std::string::npos) {
        return "";
    }
    return S.substr(A, S.find_last_not_of(' ') - A + 1);
}

// The form's fields and components as the messages change them.
class TFormLobby : public TGameLobby {
  public:
    explicit TFormLobby(TFStart* F) : FForm(F) {}
    // These accessors return references to the form's own fields, so whatever the lobby code
    // assigns through them changes the form directly.
    uint32_t& HostID() override { return FForm->HostID; }
    int32_t& Countdown() override { return FForm->Countdown; }
    int32_t& LobbyReadyCount() override { return FForm->LobbyReadyCount; }
    int32_t& PlayerCount() override { return FForm->PlayerCount; }
    int32_t& StartPlayerCount() override { return FForm->StartPlayerCount; }
    // Unlike the counters above, both member lists live in this object. They persist from one
    // handler to the next and start empty again when LinkMessagesTo builds a new lobby.
    std::vector<uint32_t>& RaceMembers() override { return FRaceMembers; }
    std::vector<uint32_t>& ReadyMembers() override { return FReadyMembers; }
    void ClearConsole() override { FForm->console->Lines()->Clear(); }
    void AddConsoleLine(const std::string& Line) override { FForm->console->Lines()->Add(Line); }
    void SetMemberCountText(const std::string& Text) override { FForm->lspieler->SetCaption(Text); }
    // The input field stays visible but greyed out, while the send button disappears altogether.
    void SetChatEnabled(bool Enabled) override {
        FForm->sendmessage->SetEnabled(Enabled);
        FForm->sendbutton->SetVisible(Enabled);
    }
    void SetPlayerList(const std::vector<std::string>& Lines) override {
        FForm->ListBox1->Items()->Clear();
        for (const std::string& L : Lines) {
            FForm->ListBox1->Items()->Add(L);
        }
    }
    // Counts the rows now shown in the list box, which is separate from the PlayerCount field.
    int PlayerListCount() override { return FForm->ListBox1->Items()->Count(); }
    std::string LapText() override { return FForm->Edit1->Text(); }
    void SetLapText(const std::string& Text) override { FForm->Edit1->SetText(Text); }
    std::string OwnName() override { return FForm->lname->Caption(); }
    bool LapControlVisible() override { return FForm->UpDown1->Visible(); }
    // Enabled too: as a client this machine's countdowns disabled it, and a
    // new host must be able to change the laps.
    void ShowLapControl() override {
        FForm->UpDown1->Show();
        FForm->UpDown1->SetEnabled(true);
    }
    void ShowStartControl() override { FForm->llobbystarten->Show(); }
    // Brings back the lap control and the start button as a host needs them, with 3 laps entered.
    // Label19Click hides both again when this machine joins someone else's game.
    void ResetLobbyControls() override {
        FForm->console->Lines()->Clear();
        FForm->ListBox1->Items()->Clear();
        FForm->sendmessage->SetText("");
        FForm->Edit1->SetText("3");
        FForm->UpDown1->SetEnabled(true);
        FForm->sendmessage->SetEnabled(true);
        FForm->sendbutton->Show();
        FForm->UpDown1->Show();
        FForm->llobbystarten->Show();
        Screen->SetCursor(crDefault);
    }
    void StartCountdownTimer() override { FForm->starttimer->SetEnabled(true); }
    // Stops both timers at once; StopCountdownTimer and StopPlaceTimer each stop just one of them.
    void StopStartTimers() override {
        FForm->starttimer->SetEnabled(false);
        FForm->bereittimer->SetEnabled(false);
    }
    void HideLobbyForRace() override {
        FForm->Panel2->Hide();
        // The mouse pointer is hidden only in full screen; in a window it stays usable.
        // RestoreLobbyWindow sets it back to the default.
        if (FForm->wdirectx->IsFullScreen()) {
            Screen->SetCursor(crNone);
        }
    }
    void StopDirectX() override { FForm->wdirectx->StopAll(); }
    // Restores size, panel position and cursor but does not make Panel2 visible; that takes
    // ShowLobby.
    void RestoreLobbyWindow() override {
        FForm->SetClientWidth(640);
        FForm->SetClientHeight(480);
        FForm->Panel2->SetLeft(0);
        FForm->Panel2->SetTop(0);
        Screen->SetCursor(crDefault);
    }
    void ShowHostLobbyControls() override {
        FForm->llobbystarten->Show();
        FForm->UpDown1->Show();
        FForm->UpDown1->SetEnabled(true);
    }
    void ShowLobby() override { FForm->Panel2->Show(); }
    void MusicSetOutputVolume(int32_t A, int32_t Level, int32_t B) override {
        FForm->XaudioPlayer1->SetOutputVolume(A, Level, B);
    }
    void MusicInputSeek(int32_t Offset, int32_t Range) override {
        FForm->XaudioPlayer1->InputSeek(Offset, Range);
    }
    void MusicSetWindow(const std::string& Name) override {
        // The window handle travels as an integer setting, hence the cast to intptr_t, which is
        // wide enough to hold a pointer.
        FForm->XaudioPlayer1->SetPlayerEnvironmentInteger(
            Name, reinterpret_cast<intptr_t>(FForm->Handle()));
    }
    void MusicPlay() override { FForm->XaudioPlayer1->Play(); }
    void MusicStop() override { FForm->XaudioPlayer1->Stop(); }
    void HideStartControl() override { FForm->llobbystarten->Hide(); }
    void DisableLapControl() override { FForm->UpDown1->SetEnabled(false); }
    void StartPlaceTimer() override { FForm->bereittimer->SetEnabled(true); }
    void StopPlaceTimer() override { FForm->bereittimer->SetEnabled(false); }
    void StopCountdownTimer() override { FForm->starttimer->SetEnabled(false); }
    void StartDirectXAndWorld() override {
        Screen->SetCursor(crHourGlass);
        // Set before StartAll, so that code run from inside that call already finds the flag true.
        WorldPending = true;
        FForm->wdirectx->StartAll();
        Screen->SetCursor(crDefault);
    }
    void CloseSession() override { FForm->DXPlay->CloseSession(); }
    // A row's position in Rows decides which line it fills: first is the name, second the time.
    // Place labels are only shown or hidden here; their captions are left alone.
    void ShowResults(const std::vector<std::pair<std::string, std::string>>& Rows) override {
        for (int i = 0; i < 6; ++i) {
            FForm->ResultPlaces[i]->Hide();
            FForm->ResultNames[i]->Hide();
            FForm->ResultTimes[i]->Hide();
        }
        // Rows past the sixth are dropped, since the form has just six result lines.
        for (size_t i = 0; i < Rows.size() && i < 6; ++i) {
            FForm->ResultNames[i]->SetCaption(Rows[i].first);
            FForm->ResultNames[i]->Show();
            FForm->ResultPlaces[i]->Show();
            FForm->ResultTimes[i]->SetCaption(Rows[i].second);
            FForm->ResultTimes[i]->Show();
        }
        FForm->Panel3->Show();
    }

  private:
    TFStart* FForm;
    std::vector<uint32_t> FRaceMembers;
    std::vector<uint32_t> FReadyMembers;
};

// What one form needs for its messages. Lobby and Session are owned here, while Play merely
// records which DXPlay they were built for, so that LinkMessagesTo can tell when they no longer
// fit.
struct TFormLinks {
    std::unique_ptr<TFormLobby> Lobby;
    std::unique_ptr<TDXPlayGameSession> Session;
    TDXPlay* Play = nullptr;
};

}  // namespace

// Points the messages at this form and gives back where they pointed.
TMultiplayerLinks LinkMessagesTo(TFStart* Form) {
    // Copied before the links are overwritten, because the caller needs the old values to put them
    // back.
    const TMultiplayerLinks Outer = MultiplayerLinks;
    // Static, so a form's lobby and its member lists outlive the single handler call. Entries are
    // not removed here, which is why a reused form address has to be recognised below.
    static std::map<TFStart*, TFormLinks> Links;
    // Creates an empty entry on a form's first visit, which the test for a null Lobby then
    // catches. References into a std::map stay valid when other forms are added.
    TFormLinks& L = Links[Form];
    // A new form may live where a destroyed one did.
    if (!L.Lobby || L.Play != Form->DXPlay) {
        L.Play = Form->DXPlay;
        L.Lobby = std::make_unique<TFormLobby>(Form);
        L.Session = std::make_unique<TDXPlayGameSession>(Form->DXPlay);
        InstallRaceSenders();
    }
    // The global links hold plain pointers; ownership remains with the map entry.
    MultiplayerLinks.Lobby = L.Lobby.get();
    MultiplayerLinks.Session = L.Session.get();
    return Outer;
}

namespace {

// Links the messages to this form for the handler's time; a handler of
// another form run inside it (a nested message loop) restores them after.
struct TLinkScope {
    explicit TLinkScope(TFStart* Form) : Outer(LinkMessagesTo(Form)) {}
    // Runs on early returns and exceptions too, so the rethrow in OpenOrGoBack also leaves the
    // outer links restored. Nested scopes unwind in reverse order, each putting back what it
    // found.
    ~TLinkScope() { MultiplayerLinks = Outer; }
    TMultiplayerLinks Outer;
};

// The TCP/IP entry of ProviderNames, or "" when there is none.
std::string TcpIpProviderName(TDXPlay* Play) {
    TStrings* P = Play->ProviderNames();
    for (int i = 0; i < P->Count(); ++i) {
        // Gives null for an entry without an object or with one of another class; such entries are
        // skipped.
        auto* Provider = dynamic_cast<TDXPlayProvider*>(P->Objects(i));
        if (Provider != nullptr &&
            std::memcmp(&Provider->ProviderGUID, &kTcpIpProvider, sizeof(GUID)) == 0) {
            // The name is returned rather than the GUID because SetProviderByName selects by name.
            return P->Strings(i);
        }
    }
    return "";
}

void CopyResolutions(TFStart* F) {
    F->ResComboBox->Items()->Assign(F->ComboBox3->Items());
    // The index is copied after the items, since it refers to a row of the list just taken over.
    F->ResComboBox->SetItemIndex(F->ComboBox3->ItemIndex());
}

}  // namespace

void TFStart::joingameClick(TObject*) {
    sessionbox->Items()->Clear();
    titel->SetCaption("Einem Spiel beitreten");
    pjoingame->BringToFront();
    // Lets the page just brought to front be painted before the session search occupies this
    // thread.
    Application->ProcessMessages();
    hint->SetCaption("Suche nach Spielen, bitte warten...");
    const std::string Provider = TcpIpProviderName(DXPlay);
    if (!Provider.empty()) {
        DXPlay->TCPIPSetting.HostName = "";
        DXPlay->TCPIPSetting.Enabled = true;
        DXPlay->SetProviderByName(Provider);
    }
    DXPlay->EnumerateSessions();
    sessionbox->Items()->Assign(DXPlay->ListSessions());
    // Preselecting the first game lets the player join at once. With no game found nothing is
    // selected, and Label19Click returns without doing anything.
    if (sessionbox->Items()->Count() > 0) {
        sessionbox->SetItemIndex(0);
    }
}

namespace {

// An open that failed must not leave the busy cursor over a lobby of no session.
void OpenOrGoBack(TFStart* F, bool NewSession, const std::string& Game, const std::string& Name) {
    try {
        F->DXPlay->OpenSession(NewSession, Game, Name);
    } catch (...) {
        Screen->SetCursor(crDefault);
        F->console->Lines()->Clear();
        F->Panel2->Hide();
        F->Panel1->Show();
        // Passing the exception on also ends the calling handler, so the name and game captions
        // are not set for a session that never opened.
        throw;
    }
}

}  // namespace

// Opens a new session as host. All checks come before the first change to the panels, so a missing
// name, game or provider leaves the start page as it was.
void TFStart::Label10Click(TObject*) {
    const std::string Name = Trimmed(nameedit->Text());
    if (Name.empty()) {
        ShowMessage("Du mußt schon einen Namen eingeben.");
        nameedit->SetFocus();
        return;
    }
    const std::string Game = Trimmed(spieledit->Text());
    if (Game.empty()) {
        ShowMessage("Bitte einen Namen für das Spiel eingeben.");
        spieledit->SetFocus();
        return;
    }
    const std::string Provider = TcpIpProviderName(DXPlay);
    if (Provider.empty()) {
        return;
    }
    // Covers the rest of the handler, including ProcessMessages and the open. Event handlers that
    // run inside those calls take their own scope and then restore this one.
    TLinkScope Scope(this);
    CopyResolutions(this);
    Panel1->Hide();
    Panel2->Show();
    Application->ProcessMessages();
    console->Lines()->Add("Bitte warten, die Lobby wird initialisiert...");
    Screen->SetCursor(crHourGlass);
    // Gives the lobby panel and the waiting line a chance to appear before the open blocks.
    Application->ProcessMessages();
    DXPlay->SetProviderByName(Provider);
    OpenOrGoBack(this, true, Game, Name);
    Screen->SetCursor(crDefault);
    // Reached only after a successful open. The lobby reads this caption back through OwnName, so
    // it is more than decoration.
    lname->SetCaption(Name);
    lsession->SetCaption(Game);
    sendbutton->Show();
    sendmessage->SetFocus();
}

// Joins the selected session as a client. It chooses no provider itself and relies on the one
// joingameClick set before searching.
void TFStart::Label19Click(TObject*) {
    const std::string Name = Trimmed(Edit2->Text());
    if (Name.empty()) {
        ShowMessage("Du mußt schon einen Namen eingeben.");
        Edit2->SetFocus();
        return;
    }
    // An ItemIndex below 0 means no row is selected, so there would be no valid index for Strings
    // below.
    if (sessionbox->Items()->Count() == 0 || sessionbox->ItemIndex() < 0) {
        return;
    }
    // Taken untrimmed, unlike the typed name, so that it stays exactly the name the search listed.
    const std::string Game = sessionbox->Items()->Strings(sessionbox->ItemIndex());
    TLinkScope Scope(this);
    // Laps and start belong to the host, so both controls go before Panel2 appears. ShowLapControl
    // and ShowStartControl can bring them back later.
    UpDown1->Hide();
    llobbystarten->Hide();
    CopyResolutions(this);
    Panel1->Hide();
    Panel2->Show();
    console->Lines()->Add("Bitte warten, die Lobby wird initialisiert...");
    Screen->SetCursor(crHourGlass);
    Application->ProcessMessages();
    OpenOrGoBack(this, false, Game, Name);
    Screen->SetCursor(crDefault);
    lname->SetCaption(Name);
    lsession->SetCaption(Game);
    sendbutton->Show();
    sendmessage->SetFocus();
}

void TFStart::DXPlayAddPlayer(TObject*, TDXPlayPlayer* Player) {
    TLinkScope Scope(this);
    LobbyPlayerAdded(Player->ID, Player->Name);
}

void TFStart::DXPlayDeletePlayer(TObject*, TDXPlayPlayer* Player) {
    TLinkScope Scope(this);
    LobbyPlayerDeleted(Player->ID, Player->Name);
    // The session names its new host only after this event; a race start the
    // old host left must not wait for the next message.
    Application->QueueCall([this] {
        // The scope of the delete event has ended by the time the queued call runs, so the call
        // links the form again. It captures only the form's pointer, so the form must still exist
        // then.
        TLinkScope Scope(this);
        HostTakeoverCheck();
    });
}

void TFStart::DXPlayMessage(TObject*, TDXPlayPlayer* From, void* Data, int DataSize) {
    TLinkScope Scope(this);
    // From is dereferenced here, so the event has to supply a sender.
    ReceiveGameMessage(*From, Data, DataSize);
}

void TFStart::DXPlayClose(TObject*) {
    TLinkScope Scope(this);
    // This handler does not reset the cursor itself; ResetLobbyControls and RestoreLobbyWindow are
    // among the lobby calls that do.
    Screen->SetCursor(crHourGlass);
    LobbySessionClosed();
}

void TFStart::sendbuttonClick(TObject*) {
    TLinkScope Scope(this);
    // The text must be sent before the field is cleared. It goes out as typed, without trimming.
    LobbySendChat(sendmessage->Text());
    sendmessage->SetText("");
    sendmessage->SetFocus();
}

void TFStart::Edit1Change(TObject*) {
    TLinkScope Scope(this);
    // No value is passed along; the lobby can fetch the field's current text through LapText.
    LobbyLapsChanged();
}

// Leaves the lobby for the start page. The panels are switched and painted first, so the player
// sees the change even if closing the session takes a while.
void TFStart::llobbyabbrechenClick(TObject*) {
    beenden->Cursor = crHourGlass;
    Screen->SetCursor(crHourGlass);
    sendbutton->Hide();
    Panel2->Hide();
    titel->SetCaption(start_texts::kWelcome);
    seite1->BringToFront();
    Panel1->Show();
    Application->ProcessMessages();
    DXPlay->CloseSession();
    // Comes after CloseSession, so it also replaces an hourglass that DXPlayClose may set while
    // the session closes.
    Screen->SetCursor(crDefault);
    // This control has a cursor of its own, which goes back to the hand rather than the default.
    beenden->Cursor = crHandPoint;
    hint->SetCaption("");
}
