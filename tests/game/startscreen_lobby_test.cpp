// The lobby through the start form's own handlers: two forms in one process,
// joined by real sessions on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>

#include "game/u_multiplayer.h"
#include "platform/dxplay/dxplay.h"
#include "start_form_host.h"

namespace {

using namespace start_form_host;

// Drives two start forms through hosting, joining, chatting, changing the laps and leaving, with A
// as host and B as client. Both live in one process and share its message loop, so Pump serves
// both sides while a test waits for a condition. Lines copies a list's text into a vector for
// whole comparisons. Forms are deleted before MultiplayerLinks is emptied, which leaves the next
// test a clean global.
std::vector<std::string> Lines(TStrings* S) {
    std::vector<std::string> Out;
    for (int i = 0; i < S->Count(); ++i) {
        Out.push_back(S->Strings(i));
    }
    return Out;
}

// Waits at most about two seconds (400 rounds of 5 ms) and returns quietly when the time is up, so
// the checks after it decide. Done is tested before each round, so a condition already met costs
// nothing.
void Pump(const std::function<bool()>& Done) {
    for (int i = 0; i < 400 && !Done(); ++i) {
        Application->ProcessMessages();
        usleep(5000);
    }
}

TEST(StartFormLobby, CreateJoinChatLapsAndLeave) {
    StartHeadless();
    dxplay_testing::SetJoinRunsMessageLoop(true);
    ProgramFolder Folder;
    std::unique_ptr<TFStart> A(MakeForm(Folder));
    std::unique_ptr<TFStart> B(MakeForm(Folder));
    A->Show();
    B->Show();

    // The blanks around the name must be gone from the list line and the caption below.
    A->nameedit->SetText(" Anna ");
    A->spieledit->SetText("Rennen");
    A->Label10Click(nullptr);
    ASSERT_TRUE(A->DXPlay->IsOpen());
    EXPECT_EQ(Lines(A->ListBox1->Items()), std::vector<std::string>{"[HOST]Anna"});
    EXPECT_EQ(A->lspieler->Caption(), "1");
    EXPECT_EQ(A->lname->Caption(), "Anna");

    B->joingameClick(nullptr);
    ASSERT_EQ(Lines(B->sessionbox->Items()), std::vector<std::string>{"Rennen"});
    B->Edit2->SetText("Bert");
    B->Label19Click(nullptr);
    ASSERT_TRUE(B->DXPlay->IsOpen());
    // Both directions have to arrive: the client learns the host's ID, and the host's list gains
    // the client.
    Pump([&] { return B->HostID != 0 && A->ListBox1->Items()->Count() == 2; });
    // The list box sorts its lines.
    EXPECT_EQ(Lines(A->ListBox1->Items()), (std::vector<std::string>{"Bert", "[HOST]Anna"}));
    EXPECT_EQ(Lines(B->ListBox1->Items()), (std::vector<std::string>{"Bert", "[HOST]Anna"}));
    EXPECT_EQ(B->HostID, A->DXPlay->OwnPlayer()->ID);
    EXPECT_FALSE(B->UpDown1->Visible());
    EXPECT_EQ(A->console->Lines()->Strings(A->console->Lines()->Count() - 1),
              "+++ Bert betritt die Lobby und möchte mitzocken +++");

    B->sendmessage->SetText("servus");
    B->sendbuttonClick(nullptr);
    A->UpDown1->SetPosition(5);
    // The chat line travels from client to host and the lap count from host to client, so one wait
    // covers both.
    Pump([&] {
        auto L = Lines(A->console->Lines());
        return std::count(L.begin(), L.end(), "Bert: servus") == 1 && B->Edit1->Text() == "5";
    });
    // Exactly one copy on each side: the sender sees its own line too, but not twice.
    for (TFStart* F : {A.get(), B.get()}) {
        auto L = Lines(F->console->Lines());
        EXPECT_EQ(std::count(L.begin(), L.end(), "Bert: servus"), 1);
    }
    EXPECT_EQ(B->Edit1->Text(), "5");

    B->llobbyabbrechenClick(nullptr);
    EXPECT_FALSE(B->DXPlay->IsOpen());
    Pump([&] { return A->ListBox1->Items()->Count() == 1; });
    EXPECT_EQ(Lines(A->ListBox1->Items()), std::vector<std::string>{"[HOST]Anna"});
    EXPECT_EQ(A->console->Lines()->Strings(A->console->Lines()->Count() - 1),
              "+++ Bert hat keinen Bock mehr und is wech +++");
    A->llobbyabbrechenClick(nullptr);
    B.reset();
    A.reset();
    MultiplayerLinks = {};
}

// A client's lap control is disabled by every countdown (at 3); once the host
// has gone, the member that takes over must be able to change the laps.
TEST(StartFormLobby, TheNewHostCanChangeTheLapsAfterARace) {
    StartHeadless();
    dxplay_testing::SetJoinRunsMessageLoop(true);
    ProgramFolder Folder;
    std::unique_ptr<TFStart> A(MakeForm(Folder));
    std::unique_ptr<TFStart> B(MakeForm(Folder));
    A->Show();
    B->Show();
    A->nameedit->SetText("Anna");
    A->spieledit->SetText("Rennen");
    A->Label10Click(nullptr);
    B->joingameClick(nullptr);
    B->Edit2->SetText("Bert");
    B->Label19Click(nullptr);
    Pump([&] { return B->HostID != 0 && A->ListBox1->Items()->Count() == 2; });
    ASSERT_EQ(B->HostID, A->DXPlay->OwnPlayer()->ID);
    // What the last race's countdown left on the client.
    B->UpDown1->SetEnabled(false);

    A->llobbyabbrechenClick(nullptr);
    // A client's lap control is hidden, so its appearance is the sign that B has taken over.
    Pump([&] { return B->UpDown1->Visible(); });
    ASSERT_TRUE(B->DXPlay->Hosting());
    EXPECT_TRUE(B->UpDown1->Visible());
    EXPECT_TRUE(B->UpDown1->Enabled());
    EXPECT_TRUE(B->llobbystarten->Visible());
    B->llobbyabbrechenClick(nullptr);
    B.reset();
    A.reset();
    MultiplayerLinks = {};
}

}  // namespace
