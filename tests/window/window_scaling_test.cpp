// The installer window and its progress dialog at the display's scaling:
// the same content as at 96 DPI, every control inside its frame. scripts/test-windows runs these
// under wine at 96, 144 and 192 DPI (LogPixels), telling the DPI it set in
// AMBIENCE_TEST_DPI, so that a run that is not at that DPI fails instead of
// passing at 96.
#include <cstdlib>
#include <string>

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <gtest/gtest.h>

#include "tests/window/gui_test_support.h"
#include "window/install_progress_dialog.h"

namespace {

using namespace test;

TEST(InstallerWindowScaling, HoldsEveryControlInsideTheFrame)
{
    ScopedHome home;
    TestWindow* window = new TestWindow;
    window->Show();
    ASSERT_TRUE(RunEventLoopUntil([window] { return window->IsShownOnScreen(); }));
    // Laid out as the frame does once it is shown at its size.
    window->SendSizeEvent();

    const char* const asked = std::getenv("AMBIENCE_TEST_DPI");
    if (asked) {
        const int dpi = std::stoi(asked);
        EXPECT_EQ(window->GetDPI(), wxSize(dpi, dpi));
        EXPECT_EQ(window->GetSize(), wxSize(400 * dpi / 96, 250 * dpi / 96));
        EXPECT_EQ(window->LocationText()->GetSize().x, 300 * dpi / 96);
    }
    const wxRect client(window->ClientToScreen(wxPoint(0, 0)), window->GetClientSize());
    for (const int id : {int(wxID_STATIC), int(ID_LOCATION_TEXT), int(ID_BROWSE_BUTTON),
                         int(ID_INSTALL_BUTTON)}) {
        SCOPED_TRACE(id);
        wxWindow* control = window->FindWindow(id);
        ASSERT_NE(control, nullptr);
        const wxRect rect = control->GetScreenRect();
        EXPECT_TRUE(client.Contains(rect))
            << "control at (" << rect.x << ", " << rect.y << ") " << rect.width << " x "
            << rect.height << ", frame's client area at (" << client.x << ", " << client.y
            << ") " << client.width << " x " << client.height << " at " << window->GetDPI().y
            << " DPI";
        // Its text fits it: a label or a field cut short is not the same content.
        const wxSize best = control->GetBestSize();
        EXPECT_GE(rect.width, best.x);
        EXPECT_GE(rect.height, best.y);
    }
    window->Destroy();
}

// The label that shows what the install is doing: the one whose text is
// the dialog's message.
wxStaticText* MessageLabel(InstallProgressDialog* dialog)
{
    for (wxWindow* child : dialog->GetChildren()) {
        wxStaticText* label = wxDynamicCast(child, wxStaticText);
        if (label && label->GetLabel() == dialog->Message())
            return label;
    }
    return nullptr;
}

TEST(InstallerWindowScaling, ShowsTheProgressDialogsFileNameWhole)
{
    InstallProgressDialog* dialog = new InstallProgressDialog(nullptr, "Rain", [] {});
    InstallProgressRelay::State state;
    state.phase = InstallProgressRelay::Phase::Copying;
    state.totalBytes = 1000;
    state.bytesDone = 250;
    // A name as long as the dialog is meant to show whole at 100 %.
    state.file = "audio/Rain/Rain on the tin roof of the old water mill.wav";
    dialog->ShowState(state, false, 10000, 10000);
    dialog->Show();
    ASSERT_TRUE(RunEventLoopUntil([dialog] { return dialog->IsShownOnScreen(); }));
    ASSERT_EQ(dialog->Message(), "Copying Rain on the tin roof of the old water mill.wav");

    wxStaticText* message = MessageLabel(dialog);
    ASSERT_NE(message, nullptr);
    const int dpi = dialog->GetDPI().y;
    if (const char* const asked = std::getenv("AMBIENCE_TEST_DPI")) {
        EXPECT_EQ(dpi, std::stoi(asked));
        // The width the dialog keeps, whatever the name, in DIPs.
        EXPECT_EQ(message->GetSize().x, 400 * dpi / 96);
    }
    const wxSize text = message->GetTextExtent(dialog->Message());
    const wxRect rect = message->GetRect();
    EXPECT_GE(rect.width, text.x) << "the message is cut at " << dpi << " DPI";
    EXPECT_GE(rect.height, text.y);
    // The gauge, the times and the button inside the dialog too.
    const wxRect client(wxPoint(0, 0), dialog->GetClientSize());
    for (wxWindow* child : dialog->GetChildren()) {
        SCOPED_TRACE(child->GetLabel().utf8_string());
        EXPECT_TRUE(client.Contains(child->GetRect()))
            << "at " << child->GetPosition().x << ", " << child->GetPosition().y << " at "
            << dpi << " DPI";
        EXPECT_GE(child->GetSize().x, child->GetBestSize().x);
    }
    dialog->Destroy();
    DeletePendingWindows();
}

} // namespace
