// Runs the window tests inside a real wxWidgets application (under Xvfb when
// there is no display): no event loop runs of its own, tests drive it.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>

#include "tests/window/gui_test_support.h"
#ifdef _WIN32
#include <cstdlib>
#include <fstream>
#include <wx/msgdlg.h>

#include <mutex>

#include "install/fs/change_observer.h"
#include "install/fs/windows/package_reader_windows.h"
#include "window/elevated_install.h"
#endif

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

#ifdef _WIN32
// In this program started elevated by a test's window, as the installer is
// started by its window: every message box is answered with OK and its
// text appended, one line each, to the file the test names in
// AMBIENCE_TEST_HANDED_OVER_MESSAGES, for the test to read, without the
// line breaks that make it fit.
class AnswerAndRecordDialogs : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override
    {
        wxString text = dialog->GetTitle();
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog))
            text = box->GetMessage();
        text.Replace("\n", "");
        if (const char* file = std::getenv("AMBIENCE_TEST_HANDED_OVER_MESSAGES"))
            std::ofstream(file, std::ios::app) << text.utf8_str() << "\n";
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}
};

// In that program, where the test names a file in
// AMBIENCE_TEST_PACKAGE_OPENS: each open of the package and each change
// the install makes, with the token the thread acts with then, one a line
// ("open NAME: TOKEN", "change WHAT: TOKEN"), for the test to compare with
// its own token.
void RecordLine(const std::string& line)
{
    static std::mutex one;
    const std::lock_guard<std::mutex> lock(one);
    if (const char* file = std::getenv("AMBIENCE_TEST_PACKAGE_OPENS"))
        std::ofstream(file, std::ios::app) << line << "\n";
}

void RecordOpen(const std::filesystem::path& opened)
{
    RecordLine("open " + opened.filename().u8string() + ": " + test::ThreadTokenShown());
}

std::error_code RecordChange(const char* change)
{
    RecordLine(std::string("change ") + change + ": " + test::ThreadTokenShown());
    return {};
}
#endif

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
        return 1;
#ifdef _WIN32
    // The elevated instance that a test's window started: it runs the
    // handed-over install as the installer does, and no test.
    AnswerAndRecordDialogs answer;
    answer.Register();
    if (std::getenv("AMBIENCE_TEST_PACKAGE_OPENS")) {
        PackageReader::SetOpenObserver(RecordOpen);
        SetChangeObserver(RecordChange);
    }
    const HandOverStart handOver = StartHandedOverInstall();
    if (handOver == HandOverStart::Taken) {
        wxTheApp->OnRun();
        answer.Unregister();
        wxTheApp->OnExit();
        wxEntryCleanup();
        return 0;
    }
    answer.Unregister();
    if (handOver == HandOverStart::Refused) {
        // Ends as the installer does, without a window: the test tells it
        // by this exit code.
        wxTheApp->OnExit();
        wxEntryCleanup();
        return test::kRefusedHandOverExitCode;
    }
#endif
    test::FailTestsOnToolkitAsserts();
    FailUnansweredDialogs backstop;
    backstop.Register();
    const int result = RUN_ALL_TESTS();
    backstop.Unregister();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
