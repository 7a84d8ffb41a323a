// The start form's file check. A missing file ends the program, and that
// cannot be undone in one process, so these cases have a program of their own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "game/startscreen.h"
#include "platform/backend/backend.h"
#include "start_form_host.h"

namespace {

using start_form_host::ProgramFolder;

// Checks how the program folder is cut from an executable path and what the start form does when a
// required data file is gone. The first test only feeds paths to ProgramDirectory. The second
// makes the form in a complete folder, then takes away one file per pass and puts it back, because
// each pass expects its own index as the first missing one.
TEST(ProgramDirectoryTest, OneTrailingSeparatorWhateverTheSeparator) {
    struct Case {
        const char* exe;
        const char* dir;
    };
    const Case cases[] = {
        {"/opt/velmora/velmora", "/opt/velmora/"},
        {"C:\\Spiele\\Velmora\\velmora.exe", "C:\\Spiele\\Velmora\\"},
        {"/velmora", "/"},
        {"velmora", "./"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProgramDirectory(c.exe), c.dir) << c.exe;
    }
}

TEST(FileCheckTest, EachMissingFileEndsTheStartAndNothingIsLoaded) {
    start_form_host::StartHeadless();
    ProgramFolder folder;

    // All there: the menu comes up.
    backend::ClearMessageBoxes();
    // The complete folder has to come first: once a pass of the loop has terminated the
    // application, Terminated() could no longer be expected to be false.
    TFStart* form = start_form_host::MakeForm(folder);
    EXPECT_EQ(ExeDir, folder.Dir());
    EXPECT_TRUE(backend::MessageBoxes().empty());
    EXPECT_FALSE(Application->Terminated());
    EXPECT_EQ(form->Image1->Picture->Width(), 640);
    EXPECT_TRUE(form->XaudioPlayer1->HasTrack());
    delete form;

    for (int i = 0; i < kRequiredFileCount; ++i) {
        SCOPED_TRACE(RequiredFiles[static_cast<size_t>(i)]);
        const std::filesystem::path file = folder.Path / start_form_host::Unix(RequiredFiles[i]);
        const std::filesystem::path away = folder.Path / "away";
        std::filesystem::rename(file, away);
        EXPECT_EQ(FirstMissingRequiredFile(folder.Dir()), i);
        backend::ClearMessageBoxes();
        // A marker set before the form is made. Finding it unchanged below shows that the start
        // stopped before setting the state.
        GameState = gsRejected;
        form = start_form_host::MakeForm(folder);
        ASSERT_EQ(backend::MessageBoxes().size(), 1u);
        EXPECT_EQ(backend::MessageBoxes()[0].text, start_texts::kMissingFiles);
        EXPECT_TRUE(Application->Terminated());
        // Nothing after the check ran.
        EXPECT_TRUE(form->Image1->Picture->Graphic() == nullptr);
        EXPECT_TRUE(form->Image2->Picture->Graphic() == nullptr);
        EXPECT_FALSE(form->XaudioPlayer1->HasTrack());
        EXPECT_EQ(GameState, gsRejected);
        // The last child of Panel1 is the page in front, so the menu page must not have been
        // brought there.
        EXPECT_NE(form->Panel1->Controls(form->Panel1->ControlCount() - 1), form->seite1);
        delete form;
        std::filesystem::rename(away, file);
    }
    EXPECT_EQ(FirstMissingRequiredFile(folder.Dir()), -1);
}

}  // namespace
