// The installer window at the display's scaling: the same content as at
// 96 DPI, every control inside the frame. scripts/test-windows runs these
// under wine at 96, 144 and 192 DPI (LogPixels), telling the DPI it set in
// AMBIENCE_TEST_DPI, so that a run that is not at that DPI fails instead of
// passing at 96.
#include <cstdlib>
#include <string>

#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <gtest/gtest.h>

#include "tests/window/gui_test_support.h"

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

} // namespace
