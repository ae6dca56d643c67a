/*
 * Tests the Add Ambience window through its real child windows: how it is built, which install
 * folder it reads from the user's configuration, and what Browse does to that folder. The window
 * tests set up a ScopedHome first and make the TestWindow after it, because the stored folder is
 * expected in the window as soon as it is constructed. They then look controls up by identifier or
 * click them, and compare both the window's own folder and the text in its field. Destroy() ends
 * each window's use, and the shared fixture deletes it after the test. The folder prompt is
 * replaced by a lambda, except in the last test, which answers the toolkit's own dialog.
 */
#include <wx/button.h>
#include <wx/dirdlg.h>
#include <wx/display.h>
#include <wx/filename.h>
#include <wx/panel.h>
#include <wx/statbox.h>
#include <wx/stdpaths.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <gtest/gtest.h>
#ifdef _WIN32
#include <wx/msw/wrapwin.h>
#endif

#include "install/names/display_name.h"
#include "tests/window/gui_test_support.h"
#include "window/folder_prompt.h"

namespace {

using namespace test;

// Windows are destroyed wxWidgets' way and deleted before the next test.
struct WindowTest : ::testing::Test {
    // Destroy() on a top-level window only queues it, and the queue is normally emptied by an idle
    // event loop. These tests run none of their own, so the queue is emptied here.
    void TearDown() override { DeletePendingWindows(); }
};

// Finds a window at any depth below `frame`. The result is null both when the identifier is
// missing and when the window is of another class than T. EXPECT is used because gtest's ASSERT
// macros cannot stand in a function that returns a value, so callers assert the pointer before
// using it.
template <class T>
T* Child(wxWindow* frame, int id)
{
    T* child = dynamic_cast<T*>(frame->FindWindow(id));
    EXPECT_NE(child, nullptr) << "no window with identifier " << id;
    return child;
}

using InstallerWindow = WindowTest;

TEST_F(InstallerWindow, IsBuiltAsTheInstallerShowsIt)
{
    ScopedHome home;
    // Made with new because wxWidgets deletes the window after Destroy(); one on the stack would
    // be deleted twice.
    TestWindow* window = new TestWindow;
    EXPECT_EQ(window->GetId(), ID_ADD_AMBIENCE_WINDOW);
    EXPECT_EQ(window->GetTitle(), "Humwell: Add Ambience");
    // The size is given in device-independent pixels: where wxWidgets scales them, 150% makes this
    // 600 by 375.
    EXPECT_EQ(window->GetSize(), window->FromDIP(wxSize(400, 250)));
    EXPECT_TRUE(window->HasFlag(wxCLOSE_BOX));
    EXPECT_TRUE(window->HasFlag(wxRESIZE_BORDER));
    EXPECT_FALSE(window->HasFlag(wxMINIMIZE_BOX));
    EXPECT_FALSE(window->HasFlag(wxMAXIMIZE_BOX));
    EXPECT_FALSE(window->IsShown()); // built completely while hidden
    EXPECT_TRUE(window->GetIcon().IsOk());
#ifdef __WXMSW__
    // The icon resource's sizes, for the title bar and the taskbar at any
    // DPI, and the 256 pixel one.
    EXPECT_EQ(window->GetIcons().GetIconCount(), 6u);
#endif
    // The client area leaves out a taskbar. One pixel of tolerance covers the halving of odd
    // sizes: a frame 401 wide on an area 1366 wide starts at 482, so its middle comes to 682,
    // against 683 for the area.
    const wxRect screen = wxDisplay(window).GetClientArea();
    const wxRect frame = window->GetRect();
    EXPECT_NEAR(frame.x + frame.width / 2, screen.x + screen.width / 2, 1);
    EXPECT_NEAR(frame.y + frame.height / 2, screen.y + screen.height / 2, 1);

    wxPanel* panel = Child<wxPanel>(window, ID_MAIN_PANEL);
    ASSERT_NE(panel, nullptr);
    // Checked separately, since the lookup by identifier would find the panel at any depth.
    EXPECT_EQ(panel->GetParent(), window);
    EXPECT_EQ(panel->GetBackgroundColour(), wxColour(168, 200, 225));
    EXPECT_TRUE(panel->HasFlag(wxSUNKEN_BORDER));
    EXPECT_EQ(panel->GetName(), "panel");

    wxStaticText* text = Child<wxStaticText>(window, wxID_STATIC);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->GetLabel(),
              "Hi There. If you hit Install, I will install this \nambience to the location "
              "shown below. \nIf this is not the location of your Humwell, \nplease point me to "
              "the right place.");
    wxTextCtrl* location = Child<wxTextCtrl>(window, ID_LOCATION_TEXT);
    ASSERT_NE(location, nullptr);
    EXPECT_EQ(location, window->LocationText());
    EXPECT_FALSE(location->IsEditable());
    EXPECT_EQ(location->GetSize().x, window->FromDIP(300));
    wxButton* browse = Child<wxButton>(window, ID_BROWSE_BUTTON);
    wxButton* install = Child<wxButton>(window, ID_INSTALL_BUTTON);
    ASSERT_TRUE(browse && install);
    EXPECT_EQ(browse->GetLabel(), "Browse");
    EXPECT_EQ(install->GetLabel(), "Install");

    // Creation order is the keyboard order: box, text, field, Browse, Install.
    const wxWindowList& children = panel->GetChildren();
    // Asserted before the walk, because the steps below advance the iterator without testing for
    // the end. A control added to the panel has to be added here too.
    ASSERT_EQ(children.size(), 5u);
    auto child = children.begin();
    // The box is identified by its position alone. It is a sibling of the controls, not their
    // parent, so it counts among the panel's five children.
    wxStaticBox* box = dynamic_cast<wxStaticBox*>(*child);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetLabel(), "Humwell Install Location");
    EXPECT_EQ(*++child, text);
    EXPECT_EQ(*++child, location);
    EXPECT_EQ(*++child, browse);
    EXPECT_EQ(*++child, install);

    // The package root is the folder that holds the running program.
    EXPECT_EQ(window->SourceDir(), wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath());
    window->Destroy();
}

TEST_F(InstallerWindow, ShowsTheStoredInstallLocation)
{
    // Set before any window is made, for the two cases that name the variable. It stays set in the
    // process after this test.
    wxSetEnv("HUMWELL_TEST_ROOT", "/srv/sound");
    // C++ doubles each backslash once more: `a\\\\b` here is `a\\b` in the file and is read as
    // `a\b`. In `/opt/\\new\\\\\\temp\\` the file has single backslashes before `new` and at the
    // end, so the whole value stays as written, its run of three included. The `%d` must come
    // through as plain text.
    const struct {
        // An empty text stands for no configuration file at all, which the end of the loop checks.
        const char* config;
        const char* expected;
    } cases[] = {
        {"", ""},
        {"[Other]\nInstallDir=/elsewhere\n", ""},
        {"[General]\nInstallDir=/opt/Humwell\n", "/opt/Humwell"},
        {"[General]\nInstallDir=\n", ""},
        {"[General]\nInstallDir=$HUMWELL_TEST_ROOT/Humwell\n", "/srv/sound/Humwell"},
        {"[General]\nInstallDir=${HUMWELL_TEST_ROOT}/My Humwell\n", "/srv/sound/My Humwell"},
        {"[General]\nInstallDir=/opt/a\\\\b %d\n", "/opt/a\\b %d"},
        // Quoted, as wxFileConfig writes a value that begins or ends with a space.
        {"[General]\nInstallDir=\"  /opt/a\\\\b \"\n", "  /opt/a\\b "},
        // Written by hand: a backslash that is not one of a pair is as written,
        // and so is every other in that value.
        {"[General]\nInstallDir=/opt/a\\b\n", "/opt/a\\b"},
        {"[General]\nInstallDir=/opt/\\new\\\\\\temp\\\n", "/opt/\\new\\\\\\temp\\"},
        {"[General]\nInstallDir=/opt/a\\\"b\n", "/opt/a\\\"b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        ScopedHome home(c.config);
        TestWindow* window = new TestWindow;
        EXPECT_EQ(window->InstallDir(), c.expected);
        EXPECT_EQ(window->LocationText()->GetValue(), c.expected);
        window->Destroy();
        // Only read: the configuration is as it was.
        if (*c.config)
            EXPECT_EQ(ReadFile(home.path() / kUserConfigFileName), c.config);
        else
            EXPECT_FALSE(fs::exists(home.path() / kUserConfigFileName));
    }
}

#ifdef _WIN32
// A file that the test writes and removes again.
class ScopedFile {
public:
    // Empty bytes stand for an absent file, so nothing is written then.
    ScopedFile(fs::path file, const std::string& bytes) : m_file(std::move(file))
    {
        if (!bytes.empty())
            WriteFile(m_file, bytes);
    }
    ~ScopedFile()
    {
        // Removes whatever is at the path, even if the constructor wrote nothing. The overload
        // with an error code keeps an exception from leaving the destructor.
        std::error_code ignored;
        fs::remove(m_file, ignored);
    }
private:
    fs::path m_file;
};

// Humwell keeps Humwell.ini in the user's home folder and in the Windows
// folder, not where wxFileConfig keeps its own programs' files. The tests run
// in a throw-away wine prefix, so they may write into its Windows folder.
TEST_F(InstallerWindow, ReadsHumwellIniFromTheHomeAndTheWindowsFolder)
{
    // The last case stores the single byte E4 and expects U+00E4, which holds only under a code
    // page that maps it so.
    ASSERT_EQ(::GetACP(), 1252u) << "the Western European code page is expected here";
    wxSetEnv("HUMWELL_TEST_ROOT", "D:\\Sound");
    const fs::path systemFile = PathFromWxString(wxGetOSDirectory()) / "Humwell.ini";
    const fs::path toolkitFile =
        PathFromWxString(wxStandardPaths::Get().GetUserConfigDir()) / "Humwell.ini";
    // The user's file wins over the system's key by key, not file by file: a user's file with only
    // `Other` in [General] still leaves `C:\System` from the system's. Group and key names match
    // in any case. The toolkit's own file must never count, so the first case, which has nothing
    // else, expects an empty folder.
    const struct {
        const char* system;
        const char* user;
        const char* toolkitsOwn;
        // Wide, so that the expected text does not depend on the code page under test.
        const wchar_t* expected;
    } cases[] = {
        {"", "", "[General]\r\nInstallDir=C:\\\\Decoy\r\n", L""},
        {"[General]\r\nInstallDir=C:\\\\Humwell\r\n", "", "", L"C:\\Humwell"},
        {"", "[General]\r\nInstallDir=C:\\\\Users\\\\Me\\\\Humwell\r\n", "", L"C:\\Users\\Me\\Humwell"},
        {"[General]\r\nInstallDir=C:\\\\System\r\n", "[General]\r\nInstallDir=C:\\\\Mine\r\n",
         "", L"C:\\Mine"},
        {"[General]\r\nInstallDir=C:\\\\System\r\n", "[General]\r\nOther=C:\\\\Mine\r\n", "",
         L"C:\\System"},
        {"", "[general]\r\ninstalldir=C:\\\\Lower\r\n", "", L"C:\\Lower"},
        {"", "[GENERAL]\r\nINSTALLDIR=%HUMWELL_TEST_ROOT%\\\\Humwell\r\n", "", L"D:\\Sound\\Humwell"},
        // With single backslashes, as written by hand: as written, a backslash
        // before a letter of an escape too, and expanded.
        {"", "[General]\r\nInstallDir=C:\\Humwell\r\n", "", L"C:\\Humwell"},
        {"", "[General]\r\nInstallDir=C:\\Users\\Me\\Humwell\\\r\n", "", L"C:\\Users\\Me\\Humwell\\"},
        {"", "[General]\r\nInstallDir=C:\\new\\temp\\recent\r\n", "", L"C:\\new\\temp\\recent"},
        {"", "[General]\r\nInstallDir=\\\\server\\share\\Humwell\r\n", "",
         L"\\\\server\\share\\Humwell"},
        {"", "[General]\r\nInstallDir=%HUMWELL_TEST_ROOT%\\Humwell\r\n", "", L"D:\\Sound\\Humwell"},
        {"[General]\r\nInstallDir=C:\\System\r\n", "[General]\r\nInstallDir=C:\\Mine\r\n", "",
         L"C:\\Mine"},
        // Doubled, as Humwell writes a folder on another machine.
        {"", "[General]\r\nInstallDir=\\\\\\\\server\\\\share\\\\Humwell\r\n", "",
         L"\\\\server\\share\\Humwell"},
        // Written by Humwell in the system's code page, not in UTF-8.
        {"", "[General]\r\nInstallDir=C:\\\\Kl\xE4nge\r\n", "", L"C:\\Kl\u00E4nge"},
    };
    for (const auto& c : cases) {
        // PrintToString escapes the line ends and the byte E4, which keeps the trace readable.
        SCOPED_TRACE(testing::PrintToString(std::string(c.system) + " | " + c.user));
        ScopedHome home(c.user);
        const ScopedFile system(systemFile, c.system), toolkits(toolkitFile, c.toolkitsOwn);
        // Starts before the window is made, so that it catches anything logged while the files are
        // read. Absent files and single backslashes must cause no message.
        LogCapture log;
        TestWindow* window = new TestWindow;
        EXPECT_EQ(window->InstallDir(), wxString(c.expected));
        EXPECT_EQ(window->LocationText()->GetValue(), wxString(c.expected));
        window->Destroy();
        EXPECT_TRUE(log.All().empty()) << log.All();
        // Where the case has no system file, an empty string is expected for it.
        EXPECT_EQ(ReadFile(systemFile), c.system);
    }
}
#endif

using BrowseButton = WindowTest;

TEST_F(BrowseButton, TakesTheChosenFolderAndWarnsWithoutHumwell)
{
    TempDir dir;
    WriteFile(dir / "with" / "Humwell.exe", "MZ");
    fs::create_directories(dir / "without");
    // A folder with the program's name must not pass for the program, so this case warns as the
    // empty folder does.
    fs::create_directories(dir / "folder named" / "Humwell.exe");
    const struct {
        const char* folder;
        bool warns;
    } cases[] = {{"with", false}, {"without", true}, {"folder named", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        ScopedHome home("[General]\nInstallDir=/start/here\n");
        TestWindow* window = new TestWindow;
        const wxString chosen = (dir / c.folder).string();
        wxString initial;
        // Stands in for the dialog and runs during the click. It refers to locals of this
        // iteration, so Browse may be clicked only while they live.
        window->SetFolderPrompt([&](wxWindow* parent, const wxString& start, wxString& folder) {
            EXPECT_EQ(parent, window);
            initial = start;
            folder = chosen;
            return true;
        });
        if (c.warns) {
            // wxTEST_DIALOG fails the test if the expected message box does not appear, so a
            // missing warning is caught as well.
            wxTEST_DIALOG(window->Click(ID_BROWSE_BUTTON),
                          ExpectMessageBox("Warning, Humwell.exe not found in this location"));
        } else {
            window->Click(ID_BROWSE_BUTTON); // any message box fails the test
        }
        EXPECT_EQ(initial, "/start/here");
        // Holds for the warning cases too: the message informs the user but does not reject the
        // folder.
        EXPECT_EQ(window->InstallDir(), chosen);
        EXPECT_EQ(window->LocationText()->GetValue(), chosen);
        window->Destroy();
    }
}

TEST_F(BrowseButton, CancelChangesNothing)
{
    ScopedHome home("[General]\nInstallDir=/opt/Humwell\n");
    TestWindow* window = new TestWindow;
    window->SetFolderPrompt([](wxWindow*, const wxString&, wxString& folder) {
        // A folder is filled in although the answer is false, to show that the return value alone
        // decides whether it is taken.
        folder = "/somewhere/else";
        return false;
    });
    window->Click(ID_BROWSE_BUTTON); // any message box fails the test
    EXPECT_EQ(window->InstallDir(), "/opt/Humwell");
    EXPECT_EQ(window->LocationText()->GetValue(), "/opt/Humwell");
    window->Destroy();
}

// wxWidgets' folder dialog (wxDirDialog) itself, as Browse shows it.
class ExpectFolderDialog : public wxExpectModalBase<wxDirDialog, ExpectFolderDialog> {
public:
    ExpectFolderDialog(wxString path, int answer) : m_path(std::move(path)), m_answer(answer) {}
protected:
    // Called in place of showing the dialog; the value returned is what ShowModal() gives its
    // caller.
    int OnInvoked(wxDirDialog* dialog) const override
    {
        EXPECT_EQ(dialog->GetMessage(), "Choose the location of Humwell.");
        EXPECT_TRUE(dialog->HasFlag(wxRESIZE_BORDER));
        // Gives the dialog a path even when the answer is Cancel, so that a caller copying it
        // without looking at the answer would be noticed.
        dialog->SetPath(m_path);
        return m_answer;
    }
private:
    wxString m_path;
    int m_answer;
};

TEST_F(BrowseButton, AsksWithTheToolkitsFolderDialog)
{
    ScopedHome home;
    TempDir dir;
    TestWindow* window = new TestWindow;
    // Both start with values the call must not leave or produce by accident: after Cancel
    // `answered` has to turn false, while `chosen` has to keep its text.
    wxString chosen = "untouched";
    bool answered = true;
    wxTEST_DIALOG(answered = AskForHumwellFolder(window, wxString(), chosen),
                  ExpectFolderDialog(dir.path().string(), wxID_CANCEL));
    EXPECT_FALSE(answered);
    EXPECT_EQ(chosen, "untouched");
    window->Destroy();
}

} // namespace
