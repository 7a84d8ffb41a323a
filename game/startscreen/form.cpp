// TFStart's components, their settings and the layout of its three pages.
#include <cstdlib>
#include <cstring>
#include <string>

#include "game/move.h"
#include "game/startscreen.h"

// Builds the start form in code: the constructor creates the DirectX, session, input, music and
// timer components, then the menu, lobby and results pages, and wires their events to the form's
// handlers. Small helpers make the controls, each owned by the form and placed on a parent panel.
// The pages copy the form's font and the component links need finished controls, so the order in
// the constructor matters. At the end LendToTheRace fills RaceLinks with pointers and callbacks
// through which the race reaches the form's components, and the destructor withdraws them.
TFStart* FStart = nullptr;
bool FirstShow = true;
bool WorldPending = true;

namespace {

// A TColor holds blue in its high byte and red in its low one: $B47241 is red $41, green $72 and
// blue $B4, a mid blue.
constexpr TColor kFormColor = 11825729;     // $B47241
constexpr TColor kFieldColor = 11299902;    // $AC6C3E: name and session fields, session list
constexpr TColor kChatColor = 12747862;     // $C28456: chat field and console
constexpr TColor kHeadingColor = 0x9CE6FF;  // a warm yellow for page titles

// The form is the owner and deletes the control with itself, so callers must not. Parent decides
// where it shows, and Left and Top count from the parent's corner. Labels may leave width and
// height at 0, because they size themselves to their text.
template <typename T>
T* Make(TFStart* Form, TWinControl* Parent, const char* Name, int Left, int Top, int Width = 0,
        int Height = 0) {
    T* c = new T(Form);
    c->Name = Name;
    c->SetParent(Parent);
    c->SetBounds(Left, Top, Width, Height);
    return c;
}

// Created without a size; setting the caption makes the label as large as its text. LinkRight
// depends on that when it reads the width.
TLabel* StaticText(TFStart* Form, TWinControl* Parent, const char* Name, int Left, int Top,
                   const std::string& Caption) {
    auto* l = Make<TLabel>(Form, Parent, Name, Left, Top);
    l->SetTransparent(true);
    l->SetCaption(Caption);
    return l;
}

// The font is a copy of the form's, so bold type here does not touch other controls, and a later
// change to the form's font does not reach the link. Callers attach the click handler themselves.
TLabel* Link(TFStart* Form, TWinControl* Parent, const char* Name, int Left, int Top,
             const std::string& Caption) {
    TLabel* l = StaticText(Form, Parent, Name, Left, Top, Caption);
    l->Cursor = crHandPoint;
    l->ParentFont = false;
    l->Font->Assign(Form->Font);
    l->Font->Style = fsBold;
    return l;
}

// A link whose right edge is at Right.
TLabel* LinkRight(TFStart* Form, TWinControl* Parent, const char* Name, int Right, int Top,
                  const std::string& Caption) {
    // The width is known only once the caption is set, so the label starts at 0 and then moves:
    // with Right at 333 and a width of 80 it ends up at 253.
    TLabel* l = Link(Form, Parent, Name, 0, Top, Caption);
    l->SetLeft(Right - l->Width());
    return l;
}

// A wrapped text Width pixels wide.
TLabel* Note(TFStart* Form, TWinControl* Parent, const char* Name, int Left, int Top, int Width,
             const std::string& Caption, int FontHeight) {
    // Only the width is fixed; the height follows from the wrapped lines. Word wrap is turned on
    // before the caption, so the text does not first stretch the label to one long line. A
    // negative font height gives the character height in pixels.
    auto* l = Make<TLabel>(Form, Parent, Name, Left, Top, Width, 0);
    l->SetTransparent(true);
    l->ParentFont = false;
    l->Font->Assign(Form->Font);
    l->Font->Height = FontHeight;
    l->SetWordWrap(true);
    l->SetCaption(Caption);
    return l;
}

// An opaque panel in the form's own colour and without a border, so a page hides those stacked
// behind it without showing an edge.
TPanel* Page(TFStart* Form, TWinControl* Parent, const char* Name, int Left, int Top, int Width,
             int Height) {
    auto* p = Make<TPanel>(Form, Parent, Name, Left, Top, Width, Height);
    p->SetColor(kFormColor);
    p->SetBevelOuter(bvNone);
    return p;
}

// A MaxLength of 0 sets no limit, as the lobby's message field uses it.
TEdit* Field(TFStart* Form, TWinControl* Parent, const char* Name, int Left, int Top, int Width,
             TColor Color, int MaxLength) {
    auto* e = Make<TEdit>(Form, Parent, Name, Left, Top, Width, 22);
    e->SetColor(Color);
    e->MaxLength = MaxLength;
    e->TabStop = true;
    return e;
}

// The drop-down list style allows picking an entry but not typing one.
TComboBox* Choice(TFStart* Form, TWinControl* Parent, const char* Name, int Left, int Top,
                  int Width) {
    auto* c = Make<TComboBox>(Form, Parent, Name, Left, Top, Width, 22);
    c->Style = csDropDownList;
    c->SetColor(kFormColor);
    c->TabStop = true;
    return c;
}

// A full-size picture behind a page's other controls.
TImage* Backdrop(TFStart* Form, TWinControl* Parent, const char* Name) {
    // Sent to the back so that the labels of the page are drawn over it; the client alignment lets
    // it follow the panel's size.
    auto* i = Make<TImage>(Form, Parent, Name, 0, 0, 640, 480);
    i->SetAlign(alClient);
    i->SendToBack();
    return i;
}

// The box is centred in the 640 wide page: 150 + 340 / 2 = 320. With the centred alignment titles
// of different length keep the same middle.
TLabel* Heading(TFStart* Form, TWinControl* Parent, const char* Name, const std::string& Caption) {
    auto* l = Make<TLabel>(Form, Parent, Name, 150, 73, 340, 0);
    l->SetTransparent(true);
    l->ParentFont = false;
    l->Font->Assign(Form->Font);
    l->Font->Height = -22;
    l->Font->Style = fsBold;
    l->Font->Color = kHeadingColor;
    l->Alignment = taCenter;
    l->SetWordWrap(true);
    l->SetCaption(Caption);
    return l;
}

}  // namespace

// Application is read inside the function, hence when the path is asked for and not during static
// initialisation, when it may not exist yet.
std::function<std::string()> TFStart::ExeNameSource = [] { return Application->ExeName(); };

TFStart::TFStart(TComponent* AOwner) : TForm(AOwner) {
    // Pairs with EndLoading below; everything set in between counts as loading, so no path may
    // leave the constructor's body early.
    BeginLoading();
    Name = "FStart";
    SetCaption("Velmora");
    SetBorderStyle(bsSingle);
    BorderIcons = biSystemMenu | biMinimize;
    Position = poScreenCenter;
    // The form sees key presses before the focused control does, so FormKeyDown works whatever has
    // the focus.
    KeyPreview = true;
    SetColor(kFormColor);
    // Must be set before the pages are built, since Link, Note and Heading copy this font when
    // they run.
    Font->Name = "Verdana";
    Font->Color = clWhite;
    Font->Height = -13;
    // The inner area matches the 640 by 480 the pages are laid out for; the border comes on top of
    // it.
    SetClientWidth(640);
    SetClientHeight(480);

    wdirectx = new TWDirectX(this);
    wdirectx->Name = "wdirectx";
    wdirectx->AutoStart = false;
    wdirectx->DisableDirectDraw = false;
    wdirectx->DisableDirect3D = false;
    // Sound and input stay off in this component because XaudioPlayer1 plays the music and
    // DXInput1 reads the keyboard.
    wdirectx->DisableDirectSound = true;
    wdirectx->DisableDirectInput = true;
    wdirectx->ExceptionIgnore = false;
    wdirectx->LogFile = "Log.log";
    wdirectx->LogType = dxlogNone;
    wdirectx->AlwaysStopOnDeActivating = false;
    wdirectx->PathImages = "images\\";
    wdirectx->Path3DxFiles = "3dobjects\\";
    wdirectx->PathWaves = "waves\\";
    wdirectx->dxCoopLevel = dxclAuto;
    wdirectx->dxVideoMode = dxvmAuto;
    wdirectx->WriteBacksurfaces(1);
    wdirectx->WriteColorKey(clBlack);
    wdirectx->vpMaxZ = 1.0f;
    wdirectx->UseZBuffer = true;
    wdirectx->OutputControl = this;
    wdirectx->WriteIdleEnabled(true);
    wdirectx->OnIdle = [this](TObject* Sender, bool& Done) { wdirectxIdle(Sender, Done); };
    wdirectx->OnAfterStart = [this](TObject* Sender) { wdirectxAfterStart(Sender); };
    wdirectx->OnAcceptVideoMode = [this](TObject* Sender, const TVideoModeInfo& Mode,
                                         bool& Accept) {
        wdirectxAcceptVideoMode(Sender, Mode, Accept);
    };

    DXPlay = new TDXPlay(this);
    DXPlay->Name = "DXPlay";
    DXPlay->Async = true;
    // Sessions are told apart by this application id, so programs that are to find each other's
    // games must use the same one.
    DXPlay->GUID = "{26665D25-B199-41F7-9FBA-4735ED67C1B1}";
    // Six is also the number of car slots the race world sets up and of rows in the results table;
    // the three have to change together.
    DXPlay->MaxPlayers = 6;
    DXPlay->ModemSetting.Enabled = false;
    DXPlay->TCPIPSetting.Enabled = false;
    DXPlay->TCPIPSetting.Port = 0;
    DXPlay->OnAddPlayer = [this](TObject* Sender, TDXPlayPlayer* Player) {
        DXPlayAddPlayer(Sender, Player);
    };
    DXPlay->OnDeletePlayer = [this](TObject* Sender, TDXPlayPlayer* Player) {
        DXPlayDeletePlayer(Sender, Player);
    };
    DXPlay->OnMessage = [this](TObject* Sender, TDXPlayPlayer* From, void* Data, int Size) {
        DXPlayMessage(Sender, From, Data, Size);
    };
    DXPlay->OnClose = [this](TObject* Sender) { DXPlayClose(Sender); };

    DXInput1 = new TDXInput(this);
    DXInput1->Name = "DXInput1";
    DXInput1->UseDirectInput = true;
    DXInput1->ActiveOnly = false;
    DXInput1->Keyboard.Enabled = true;
    DXInput1->Keyboard.BindInputStates = true;
    // Emptied first, so only the five states below have a key. The numbers are Windows virtual key
    // codes: 37 to 40 are the arrows left, up, right and down, and 32 is the space bar. The zeros
    // leave the second and third key of a state unused.
    DXInput1->Keyboard.KeyAssigns = {};
    DXInput1->Keyboard.KeyAssigns[isUp] = {38, 0, 0};
    DXInput1->Keyboard.KeyAssigns[isDown] = {40, 0, 0};
    DXInput1->Keyboard.KeyAssigns[isLeft] = {37, 0, 0};
    DXInput1->Keyboard.KeyAssigns[isRight] = {39, 0, 0};
    DXInput1->Keyboard.KeyAssigns[isButton1] = {32, 0, 0};
    DXInput1->Joystick.Enabled = false;
    DXInput1->Mouse.Enabled = false;

    XaudioPlayer1 = new TXaudioPlayer(this);
    XaudioPlayer1->Name = "XaudioPlayer1";
    XaudioPlayer1->XaudioPath = "xaudio.dll";
    XaudioPlayer1->Priority = 3;
    XaudioPlayer1->OnNotifyPlayerState = [this](TXaudioPlayer* Sender, int State) {
        XaudioPlayer1NotifyPlayerState(Sender, State);
    };

    starttimer = new TTimer(this);
    starttimer->Name = "starttimer";
    // A timer is enabled by default and would start to count once it has a handler, so it is
    // switched off first; the same goes for the one below.
    starttimer->SetEnabled(false);
    starttimer->SetInterval(1000);
    starttimer->OnTimer = [this](TObject* Sender) { starttimerTimer(Sender); };
    bereittimer = new TTimer(this);
    bereittimer->Name = "bereittimer";
    bereittimer->SetEnabled(false);
    bereittimer->SetInterval(700);
    bereittimer->OnTimer = [this](TObject* Sender) { bereittimerTimer(Sender); };

    WDirectDrawClipper1 = new TWDirectDrawClipper(this);
    WDirectDrawClipper1->Name = "WDirectDrawClipper1";

    Light1 = new TWDirect3DLight(this);
    Light1->Name = "Light1";
    Light1->WriteLightIndex(0);
    Light1->LightType() = D3DLIGHT_DIRECTIONAL;
    Light1->WriteDiffuseColor(8424350);
    Light1->WriteSpecularColor(11370496);
    Light1->WriteAmbientColor(5197647);
    // The direction is the one the light travels in: along x and downwards at 45 degrees. Direct3D
    // ignores the range of a directional light.
    Light1->DirectionX() = 1.0f;
    Light1->DirectionY() = -1.0f;
    Light1->DirectionZ() = 0.0f;
    Light1->Range() = 1.8439088998879068e+18f;
    Light1->WriteLightOn(true);

    // Makes a surface whose mip levels come from separate files in the order given, five for the
    // water and three for the ground. The form owns it, so it needs no delete.
    const auto mipMaps = [this](const char* Name, std::initializer_list<const char*> Images) {
        auto* t = new TWDirectDrawFlexibleSurface(this);
        t->Name = Name;
        t->AutoStart = true;
        t->SurfaceType = dxstMipMaps;
        t->SurfaceDimension = sdFromFile;
        t->MemoryType = dxmtAuto;
        t->ColorKey = clBlack;
        t->Stage = 0;
        TStringList images;
        for (const char* i : Images) {
            images.Add(i);
        }
        t->WriteImages(&images);
        return t;
    };
    t_wasser = mipMaps("t_wasser",
                       {"wasser.bmp", "wasser2.bmp", "wasser3.bmp", "wasser4.bmp", "wasser5.bmp"});
    t_karte = mipMaps("t_karte", {"boden1.bmp", "boden2.bmp", "boden3.bmp"});

    BuildMenu();
    BuildLobby();
    BuildResults();
    // The combo boxes exist only after BuildMenu; linking them earlier would hand over null
    // pointers.
    wdirectx->ComboBoxD3DDevices = ComboBox1;
    wdirectx->ComboBoxDrivers = ComboBox2;
    wdirectx->ComboBoxVideoModes = ComboBox3;

    OnCreate = [this](TObject* Sender) { FormCreate(Sender); };
    OnShow = [this](TObject* Sender) { FormShow(Sender); };
    OnClose = [this](TObject* Sender, TCloseAction& Action) { FormClose(Sender, Action); };
    OnKeyDown = [this](TObject* Sender, WORD& Key, TShiftState Shift) {
        FormKeyDown(Sender, Key, Shift);
    };
    EndLoading();
    // Comes last because it passes on wdirectx, t_wasser and t_karte as they are at this moment.
    LendToTheRace();
}

// Each global is cleared only while it still belongs to this form, so destroying an old form does
// not disconnect a newer one. RaceLinks has to go because its callbacks hold this.
TFStart::~TFStart() {
    if (FStart == this) {
        FStart = nullptr;
    }
    if (RaceLinks.Form == this) {
        RaceLinks = TRaceLinks{};
    }
    // The components go with TForm's destructor; no handler may reach them then.
    wdirectx = nullptr;
}

// The four sub-pages share the same bounds, so only their stacking order decides which one is
// seen.
void TFStart::BuildMenu() {
    Panel1 = Make<TPanel>(this, this, "Panel1", 0, 0, 640, 480);
    Panel1->SetBevelOuter(bvNone);
    Panel1->SetColor(kFormColor);
    Panel1->SetAlign(alClient);
    Image1 = Backdrop(this, Panel1, "Image1");
    Image1->OnMouseMove = [this](TObject* S, TShiftState Sh, int X, int Y) {
        Image1MouseMove(S, Sh, X, Y);
    };
    titel = Heading(this, Panel1, "titel", start_texts::kWelcome);
    // Ends at 26 + 177 = 203, clear of the sub-pages that begin at 252. It starts empty and is
    // filled by the mouse-move handlers.
    hint = Note(this, Panel1, "hint", 26, 132, 177, "", -11);
    beenden = Link(this, Panel1, "beenden", 30, 441, "Velmora Beenden");
    beenden->OnClick = [this](TObject* S) { beendenClick(S); };
    beenden->OnMouseMove = [this](TObject* S, TShiftState Sh, int X, int Y) {
        beendenMouseMove(S, Sh, X, Y);
    };

    // A page covers the backdrop and receives the mouse moves over it, so Image1's handler does
    // not see them and each page needs one of its own.
    const auto pageMove = [this](TObject* S, TShiftState Sh, int X, int Y) {
        seite1MouseMove(S, Sh, X, Y);
    };
    constexpr int kPageLeft = 252, kPageTop = 128, kPageWidth = 353, kPageHeight = 233;

    // The main menu.
    seite1 = Page(this, Panel1, "seite1", kPageLeft, kPageTop, kPageWidth, kPageHeight);
    seite1->OnMouseMove = pageMove;
    newgame = Link(this, seite1, "newgame", 0, 48, "Neues Spiel starten");
    joingame = Link(this, seite1, "joingame", 0, 102, "Einem Spiel beitreten");
    grafikeinstellungen = Link(this, seite1, "grafikeinstellungen", 0, 156, "Grafikeinstellungen");
    for (TLabel* l : {newgame, joingame, grafikeinstellungen}) {
        // Link measured the text at the form's font size. After the larger font the label is sized
        // again and only then centred: a width of 153 gives (353 - 153) / 2 = 100.
        l->Font->Height = -17;
        l->SetAutoSize(true);
        l->SetLeft((kPageWidth - l->Width()) / 2);
    }
    newgame->OnClick = [this](TObject* S) { newgameClick(S); };
    newgame->OnMouseMove = [this](TObject* S, TShiftState Sh, int X, int Y) {
        newgameMouseMove(S, Sh, X, Y);
    };
    joingame->OnClick = [this](TObject* S) { joingameClick(S); };
    joingame->OnMouseMove = [this](TObject* S, TShiftState Sh, int X, int Y) {
        joingameMouseMove(S, Sh, X, Y);
    };
    grafikeinstellungen->OnClick = [this](TObject* S) { grafikeinstellungenClick(S); };
    grafikeinstellungen->OnMouseMove = [this](TObject* S, TShiftState Sh, int X, int Y) {
        grafikeinstellungenMouseMove(S, Sh, X, Y);
    };

    // Shared by the name fields of both the new-game and the join page. In the same way backMove
    // serves two of the back links and backClick all three.
    const auto nameMove = [this](TObject* S, TShiftState Sh, int X, int Y) {
        nameeditMouseMove(S, Sh, X, Y);
    };
    const auto backMove = [this](TObject* S, TShiftState Sh, int X, int Y) {
        Label9MouseMove(S, Sh, X, Y);
    };
    const auto backClick = [this](TObject* S) { back1Click(S); };
    constexpr int kLinkTop = 202;
    // 333, the same 20 pixel margin as on the left; the edit fields end there too, at 130 + 203.
    constexpr int kRight = kPageWidth - 20;

    // New game.
    pnewgame = Page(this, Panel1, "pnewgame", kPageLeft, kPageTop, kPageWidth, kPageHeight);
    pnewgame->OnMouseMove = pageMove;
    Label1 = StaticText(this, pnewgame, "Label1", 20, 22, "Dein Name:");
    // The limit of 10 characters must match Edit2 on the join page, so that a name may be equally
    // long whether a player hosts or joins.
    nameedit = Field(this, pnewgame, "nameedit", 130, 19, 203, kFieldColor, 10);
    nameedit->OnMouseMove = nameMove;
    Label2 = StaticText(this, pnewgame, "Label2", 20, 56, "Spielname:");
    spieledit = Field(this, pnewgame, "spieledit", 130, 53, 203, kFieldColor, 20);
    spieledit->OnMouseMove = [this](TObject* S, TShiftState Sh, int X, int Y) {
        spieleditMouseMove(S, Sh, X, Y);
    };
    Label8 = Note(this, pnewgame, "Label8", 20, 96, kPageWidth - 40,
                  "Bitte gib deinen Spitzname und den Spielnamen ein.\r\n\r\nDu gelangst danach "
                  "in die Lobby, wo du auf andere Spieler warten kannst.",
                  -11);
    Label9 = Link(this, pnewgame, "Label9", 20, kLinkTop, "<< Zurück");
    Label9->OnClick = backClick;
    Label9->OnMouseMove = backMove;
    Label10 = LinkRight(this, pnewgame, "Label10", kRight, kLinkTop, "Weiter >>");
    Label10->OnClick = [this](TObject* S) { Label10Click(S); };
    Label10->OnMouseMove = [this](TObject* S, TShiftState Sh, int X, int Y) {
        Label10MouseMove(S, Sh, X, Y);
    };

    // Join a game.
    pjoingame = Page(this, Panel1, "pjoingame", kPageLeft, kPageTop, kPageWidth, kPageHeight);
    pjoingame->OnMouseMove = pageMove;
    Label3 = StaticText(this, pjoingame, "Label3", 20, 18, "Dein Name:");
    Edit2 = Field(this, pjoingame, "Edit2", 130, 15, 203, kFieldColor, 10);
    Edit2->OnMouseMove = nameMove;
    Label17 = StaticText(this, pjoingame, "Label17", 20, 48, "Laufende Spiele:");
    sessionbox = Make<TListBox>(this, pjoingame, "sessionbox", 20, 68, kPageWidth - 40, 100);
    sessionbox->SetColor(kFieldColor);
    sessionbox->TabStop = true;
    sessionbox->OnMouseMove = [this](TObject* S, TShiftState Sh, int X, int Y) {
        sessionboxMouseMove(S, Sh, X, Y);
    };
    Label16 = LinkRight(this, pjoingame, "Label16", kRight, 174, "Liste aktualisieren");
    // Without bold type the text is narrower than when LinkRight placed it, so the label is
    // measured again and moved back to the right margin.
    Label16->Font->Style = 0;
    Label16->SetAutoSize(true);
    Label16->SetLeft(kRight - Label16->Width());
    // Refreshing runs the same handler as the menu link, so joingameClick must also cope with this
    // page already being open.
    Label16->OnClick = [this](TObject* S) { joingameClick(S); };
    Label16->OnMouseMove = [this](TObject* S, TShiftState Sh, int X, int Y) {
        Label16MouseMove(S, Sh, X, Y);
    };
    Label18 = Link(this, pjoingame, "Label18", 20, kLinkTop, "<< Zurück");
    Label18->OnClick = backClick;
    Label18->OnMouseMove = backMove;
    Label19 = LinkRight(this, pjoingame, "Label19", kRight, kLinkTop, "Weiter >>");
    Label19->OnClick = [this](TObject* S) { Label19Click(S); };
    Label19->OnMouseMove = [this](TObject* S, TShiftState Sh, int X, int Y) {
        Label19MouseMove(S, Sh, X, Y);
    };

    // Graphics settings; the lists are filled by wdirectx.
    grafikseite = Page(this, Panel1, "grafikseite", kPageLeft, kPageTop, kPageWidth, kPageHeight);
    grafikseite->OnMouseMove = pageMove;
    // Each list under its caption, as wide as the page: the device names are long.
    constexpr int kListWidth = kPageWidth - 40;
    Label5 = StaticText(this, grafikseite, "Label5", 20, 10, "D3D Device:");
    // The three lists stand 45 pixels apart under their captions. The last one ends at 117 + 22 =
    // 139, just above the note at 146.
    ComboBox1 = Choice(this, grafikseite, "ComboBox1", 20, 27, kListWidth);
    Label6 = StaticText(this, grafikseite, "Label6", 20, 55, "Anzeigentreiber:");
    ComboBox2 = Choice(this, grafikseite, "ComboBox2", 20, 72, kListWidth);
    Label15 = StaticText(this, grafikseite, "Label15", 20, 100, "Auflösung:");
    ComboBox3 = Choice(this, grafikseite, "ComboBox3", 20, 117, kListWidth);
    Label4 = Note(this, grafikseite, "Label4", 20, 146, kPageWidth - 40,
                  "Hinweis:\r\nRGB Emulation = Software Rendern (langsam)\r\nDirect3D HAL = "
                  "Hardware Rendern über Grafikkarte (sehr schnell)",
                  -11);
    back1 = Link(this, grafikseite, "back1", 20, kLinkTop, "<< Zurück");
    back1->OnClick = backClick;
    back1->OnMouseMove = [this](TObject* S, TShiftState Sh, int X, int Y) {
        back1MouseMove(S, Sh, X, Y);
    };
}

// Creates the lobby hidden. Chat, player list and lap count are filled or read by the session
// handlers, which find the controls through the form's fields.
void TFStart::BuildLobby() {
    // Not aligned: the after-start event centres it over a larger output.
    Panel2 = Make<TPanel>(this, this, "Panel2", 0, 0, 640, 480);
    Panel2->SetBevelOuter(bvNone);
    Panel2->SetColor(kFormColor);
    Panel2->Hide();
    // Made before the labels, so it lies behind them without being sent back, and like the panel
    // it is not aligned.
    Image2 = Make<TImage>(this, Panel2, "Image2", 0, 0, 640, 480);

    constexpr int kValueLeft = 168;
    llobbyname = StaticText(this, Panel2, "llobbyname", 30, 72, "Dein Name:");
    lname = StaticText(this, Panel2, "lname", kValueLeft, 72, "");
    llobbyspielname = StaticText(this, Panel2, "llobbyspielname", 30, 104, "Der Spielname:");
    lsession = StaticText(this, Panel2, "lsession", kValueLeft, 104, "");
    llobbyres = StaticText(this, Panel2, "llobbyres", 30, 140, "Auflösung ändern:");
    ResComboBox = Choice(this, Panel2, "ResComboBox", kValueLeft, 137, 130);
    ResComboBox->OnChange = [this](TObject* S) { ResComboBoxChange(S); };
    llobbycountrunden = StaticText(this, Panel2, "llobbycountrunden", 30, 176, "Anzahl Runden:");
    Edit1 = Make<TEdit>(this, Panel2, "Edit1", kValueLeft, 173, 40, 22);
    Edit1->SetColor(kFieldColor);
    // The lap count can be changed only with the up-down buttons, which keeps it a number from 1
    // to 20.
    Edit1->ReadOnly = true;
    // Set before OnChange is assigned, so this first text does not call Edit1Change. The position
    // given to UpDown1 below must be the same number.
    Edit1->SetText("3");
    Edit1->OnChange = [this](TObject* S) { Edit1Change(S); };
    UpDown1 = Make<TUpDown>(this, Panel2, "UpDown1", kValueLeft + 40, 173, 17, 22);
    // The range is in place before the edit field is linked and the position set, so that the
    // starting value of 3 falls inside it.
    UpDown1->SetMin(1);
    UpDown1->SetMax(20);
    UpDown1->Wrap = false;
    UpDown1->SetAssociate(Edit1);
    UpDown1->SetPosition(3);
    llobbyspieler = StaticText(this, Panel2, "llobbyspieler", 30, 212, "Spieler:");
    lspieler = StaticText(this, Panel2, "lspieler", kValueLeft, 212, "0");

    ListBox1 = Make<TListBox>(this, Panel2, "ListBox1", 340, 68, 272, 170);
    ListBox1->SetColor(kFormColor);
    // Sorted by text, so a row's index says nothing about the order in which players joined.
    ListBox1->SetSorted(true);

    console = Make<TMemo>(this, Panel2, "console", 28, 272, 584, 118);
    console->SetColor(kChatColor);
    console->ReadOnly = true;
    console->ScrollBars = ssVertical;

    llobbymessage = StaticText(this, Panel2, "llobbymessage", 30, 416, "Message:");
    sendmessage = Field(this, Panel2, "sendmessage", 110, 413, 420, kChatColor, 0);
    sendbutton = Make<TButton>(this, Panel2, "sendbutton", 540, 412, 72, 24);
    sendbutton->SetCaption("senden");
    // Dark on the button's light face.
    sendbutton->ParentFont = false;
    sendbutton->Font->Assign(Font);
    sendbutton->Font->Color = clBlack;
    // Enter in the message field presses this button. While it is hidden it cannot take the key,
    // so Enter on the menu pages does not send anything.
    sendbutton->Default = true;
    sendbutton->Hide();
    sendbutton->OnClick = [this](TObject* S) { sendbuttonClick(S); };

    llobbyabbrechen = Link(this, Panel2, "llobbyabbrechen", 30, 451, "Abbrechen");
    llobbyabbrechen->OnClick = [this](TObject* S) { llobbyabbrechenClick(S); };
    llobbystarten = LinkRight(this, Panel2, "llobbystarten", 610, 451, "Das Spiel starten >>");
    llobbystarten->OnClick = [this](TObject* S) { llobbystartenClick(S); };
}

// Builds the results page hidden, with Panel4 as a table of six rows whose names and times stay
// empty until a race fills them in.
void TFStart::BuildResults() {
    Panel3 = Make<TPanel>(this, this, "Panel3", 0, 0, 640, 480);
    Panel3->SetBevelOuter(bvNone);
    Panel3->SetColor(kFormColor);
    Panel3->SetAlign(alClient);
    Panel3->Hide();
    // The control under the mouse gets the move, not the panel behind it. Backdrop, heading, hint
    // and every cell of the six rows therefore all need this handler.
    const auto clearBoth = [this](TObject* S, TShiftState Sh, int X, int Y) {
        Image1MouseMove(S, Sh, X, Y);
    };
    Image3 = Backdrop(this, Panel3, "Image3");
    Image3->OnMouseMove = clearBoth;
    Label11 = Heading(this, Panel3, "Label11", "Die Resultate");
    Label11->OnMouseMove = clearBoth;
    hint2 = Note(this, Panel3, "hint2", 26, 132, 177, "", -11);
    hint2->OnMouseMove = clearBoth;
    Label7 = Link(this, Panel3, "Label7", 30, 441, "<< Zur Lobby zurück");
    Label7->OnClick = [this](TObject* S) { Label7Click(S); };
    Label7->OnMouseMove = [this](TObject* S, TShiftState Sh, int X, int Y) {
        Label7MouseMove(S, Sh, X, Y);
    };

    Panel4 = Page(this, Panel3, "Panel4", 252, 128, 353, 233);
    Panel4->OnMouseMove = [this](TObject* S, TShiftState Sh, int X, int Y) {
        Panel4MouseMove(S, Sh, X, Y);
    };
    constexpr int kPlace = 20, kName = 80, kTime = 220;
    Label13 = Link(this, Panel4, "Label13", kPlace, 16, "Platz");
    Label14 = Link(this, Panel4, "Label14", kName, 16, "Spieler");
    Label12 = Link(this, Panel4, "Label12", kTime, 16, "Zeit (sek:min)");
    // The column titles borrow Link for its bold font only: the hand cursor is taken back, since
    // they cannot be clicked.
    for (TLabel* l : {Label13, Label14, Label12}) {
        l->Cursor = crDefault;
        l->Font->Color = kHeadingColor;
        l->SetAutoSize(true);
    }
    static const char* const kPlaces[] = {"r1", "r2", "r3", "r4", "r5", "r6"};
    static const char* const kNames[] = {"r1n", "r2n", "r3n", "r4n", "r5n", "r6n"};
    static const char* const kTimes[] = {"r1z", "r2z", "r3z", "r4z", "r5z", "r6z"};
    for (int i = 0; i < 6; ++i) {
        // Rows are 28 pixels apart: the first stands at 50 and the last at 50 + 5 * 28 = 190,
        // within the panel's height of 233.
        const int top = 50 + i * 28;
        ResultPlaces[i] =
            StaticText(this, Panel4, kPlaces[i], kPlace, top, std::to_string(i + 1) + ".");
        ResultNames[i] = StaticText(this, Panel4, kNames[i], kName, top, "");
        ResultTimes[i] = StaticText(this, Panel4, kTimes[i], kTime, top, "");
        for (TLabel* l : {ResultPlaces[i], ResultNames[i], ResultTimes[i]}) {
            l->OnMouseMove = clearBoth;
        }
    }
    // The single names point to the same labels as the arrays, so a change through one is seen
    // through the other. Row i of an array is the label numbered i + 1.
    r1 = ResultPlaces[0], r2 = ResultPlaces[1], r3 = ResultPlaces[2];
    r4 = ResultPlaces[3], r5 = ResultPlaces[4], r6 = ResultPlaces[5];
    r1n = ResultNames[0], r2n = ResultNames[1], r3n = ResultNames[2];
    r4n = ResultNames[3], r5n = ResultNames[4], r6n = ResultNames[5];
    r1z = ResultTimes[0], r2z = ResultTimes[1], r3z = ResultTimes[2];
    r4z = ResultTimes[3], r5z = ResultTimes[4], r6z = ResultTimes[5];
}

// Starts from an empty TRaceLinks so that nothing of an earlier form remains. The callbacks look
// up DXPlay and PlayerCount when they are called, so the race gets the current values and not
// those from the time of construction.
void TFStart::LendToTheRace() {
    RaceLinks = TRaceLinks{};
    RaceLinks.DirectX = wdirectx;
    RaceLinks.WaterTexture = t_wasser;
    RaceLinks.MapTexture = t_karte;
    RaceLinks.Form = this;
    RaceLinks.OwnPlayerID = [this]() -> uint32_t {
        const TDXPlayPlayer* own = DXPlay->OwnPlayer();
        // 0 stands for no player of our own, as before a session is open.
        return own != nullptr ? own->ID : 0;
    };
    RaceLinks.Hosting = [this] { return DXPlay->Hosting(); };
    // Raises for an id that is not a member, as the member list does.
    RaceLinks.PlayerName = [this](uint32_t ID) { return DXPlay->Members()->FindByID(ID)->Name; };
    RaceLinks.PlayerCount = [this] { return PlayerCount; };
    RaceLinks.SetMusicLevel = [this](int32_t Level) {
        XaudioPlayer1->SetOutputVolume(-1, Level, -1);
    };
    // Scripted races (screenshots, soaks) drive the local car without keys.
    const char* autopilot = std::getenv("VELMORA_AUTOPILOT");
    // Only the exact value 1 switches the autopilot on. The return then skips the keyboard reader
    // below, which would otherwise replace it.
    if (autopilot != nullptr && std::strcmp(autopilot, "1") == 0) {
        RaceLinks.ReadInput = ArrowAutopilot;
        return;
    }
    RaceLinks.ReadInput = [this] {
        // The states are refreshed first; without this call CurrentStates would hand the race the
        // keys of an earlier reading.
        DXInput1->ReadStates();
        return DXInput1->CurrentStates();
    };
}
