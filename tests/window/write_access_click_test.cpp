#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/stattext.h>

#include "install/names/display_name.h"
#include "tests/install/unwritable_folder.h"
#include "tests/window/gui_test_support.h"

namespace {

using namespace test;

using WriteAccessWindow = InstallWindowTest;

constexpr char kWindowsWillAsk[] = "Windows will ask for permission to install there.";

#ifndef _WIN32
// A refusal whose text, without the breaks that make it fit, holds every
// one of `expected` and none of `unexpected`.
class RefusalNaming : public wxExpectModalBase<wxMessageDialog, RefusalNaming> {
public:
    RefusalNaming(std::vector<wxString> expected, wxString unexpected)
        : m_expected(std::move(expected)), m_unexpected(std::move(unexpected))
    {
    }

protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        wxString joined = dialog->GetMessage();
        joined.Replace("\n", "");
        EXPECT_TRUE(dialog->GetMessageDialogStyle() & wxICON_ERROR) << joined;
        for (const wxString& part : m_expected)
            EXPECT_TRUE(joined.Contains(part)) << joined;
        EXPECT_FALSE(joined.Contains(m_unexpected)) << joined;
        return wxID_OK;
    }

private:
    std::vector<wxString> m_expected;
    wxString m_unexpected;
};

// Nothing on Linux raises the install's rights: a Humwell folder this
// account may not write into is refused before any change, naming the
// folder (not the journal the install would have failed at), and the
// window stays open for another folder. Each folder the install writes
// into is looked at.
TEST_F(WriteAccessWindow, AnUnwritableFolderIsRefusedNamingIt)
{
    for (const char* top : {"data", "images", "audio"}) {
        SCOPED_TRACE(top);
        const TreeSnapshot before = Snapshot(fixture.root.path());
        UnwritableFolder unwritable(fixture.humwell / top);
        if (!unwritable.Made())
            GTEST_SKIP() << "an unwritable folder needs the immutable flag: root, and a file "
                            "system that has it";
        wxTEST_DIALOG(ASSERT_TRUE(window->InstallAndWait()),
                      RefusalNaming({"The ambience was not installed.",
                                     "You may not make changes in "
                                         + DisplayName(fixture.humwell / top),
                                     "Nothing was changed."},
                                    "journal"));
        EXPECT_FALSE(Closed());
        EXPECT_TRUE(ButtonsEnabled());
        EXPECT_FALSE(window->NeedsElevation());
        EXPECT_EQ(Snapshot(fixture.root.path()), before);
    }
}
#endif

// Where the user may not write, the Install button carries the UAC shield
// and the explanation says that Windows will ask, fitting the window; a
// folder the user may write into takes both away again. Elsewhere neither
// changes, as nothing asks.
TEST_F(WriteAccessWindow, TheShieldAndTheExplanationFollowTheFolder)
{
    auto* install = static_cast<wxButton*>(window->FindWindow(ID_INSTALL_BUTTON));
    auto* explanation = static_cast<wxStaticText*>(window->FindWindow(wxID_STATIC));
    ASSERT_NE(explanation, nullptr);
    const wxString plain = explanation->GetLabel();
    EXPECT_FALSE(plain.Contains(kWindowsWillAsk)) << plain;
    window->Show();
    ASSERT_TRUE(RunEventLoopUntil([this] { return window->IsShownOnScreen(); }));

    const fs::path data = fixture.humwell / "data";
    window->folderRefusingWrites = [data](const wxString&) { return std::optional(data); };
    window->UpdateWriteAccess();
#ifdef _WIN32
    EXPECT_TRUE(window->NeedsElevation());
    EXPECT_TRUE(install->GetAuthNeeded());
    wxString joined = explanation->GetLabel();
    joined.Replace("\n", "");
    EXPECT_TRUE(joined.Contains(kWindowsWillAsk)) << joined;
    window->SendSizeEvent();
    const wxRect client(window->ClientToScreen(wxPoint(0, 0)), window->GetClientSize());
    for (wxWindow* control : {static_cast<wxWindow*>(explanation), static_cast<wxWindow*>(install)}) {
        const wxRect rect = control->GetScreenRect();
        EXPECT_TRUE(client.Contains(rect));
        EXPECT_GE(rect.width, control->GetBestSize().x);
        EXPECT_GE(rect.height, control->GetBestSize().y);
    }
#else
    EXPECT_FALSE(window->NeedsElevation());
    EXPECT_EQ(explanation->GetLabel(), plain);
#endif

    window->folderRefusingWrites = [](const wxString&) { return std::optional<fs::path>(); };
    window->UpdateWriteAccess();
    EXPECT_FALSE(window->NeedsElevation());
    EXPECT_FALSE(install->GetAuthNeeded());
    EXPECT_EQ(explanation->GetLabel(), plain);
}

} // namespace
