// Runs the window tests inside a real wxWidgets application (under Xvfb when
// there is no display): no event loop runs of its own, tests drive it.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>

#include "tests/window/gui_test_support.h"

namespace {

class TestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

// A modal dialog that no test answers would wait for ever: fail and close it.
class FailUnansweredDialogs : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override
    {
        ADD_FAILURE() << "unanswered dialog \"" << dialog->GetTitle().utf8_str() << "\"";
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
        return 1;
    test::FailTestsOnToolkitAsserts();
    FailUnansweredDialogs backstop;
    backstop.Register();
    const int result = RUN_ALL_TESTS();
    backstop.Unregister();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
