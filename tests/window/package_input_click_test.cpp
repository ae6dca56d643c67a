#include <string>

#include <gtest/gtest.h>

#include "install/checks/opened_zip.h"
#include "tests/window/gui_test_support.h"
#include "window/fitting_message.h"
#include "window/install_progress_dialog.h"

namespace {

using namespace test;

// A message box for a refusal: its text, with the line breaks that make
// it fit taken out, holds `expected` and none of `unexpected`, and no run of
// characters without a blank is longer than a line of the box.
class FittedRefusal : public wxExpectModalBase<wxMessageDialog, FittedRefusal> {
public:
    FittedRefusal(std::string expected, std::string unexpected)
        : m_expected(std::move(expected)), m_unexpected(std::move(unexpected))
    {
    }

protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        const wxString shown = dialog->GetMessage();
        wxString joined = shown;
        joined.Replace("\n", "");
        EXPECT_TRUE(shown.StartsWith("The ambience was not installed.")) << shown;
        EXPECT_TRUE(joined.Contains(wxString::FromUTF8(m_expected))) << shown;
        if (!m_unexpected.empty()) {
            EXPECT_FALSE(joined.Contains(wxString::FromUTF8(m_unexpected))) << shown;
        }
        std::size_t run = 0, longestRun = 0;
        for (const wxUniChar c : shown) {
            run = (c == ' ' || c == '\n') ? 0 : run + 1;
            longestRun = std::max(longestRun, run);
        }
        EXPECT_LE(longestRun, kLongestLine) << shown;
        EXPECT_LT(shown.length(), 2000u) << shown;
        return wxID_OK;
    }

private:
    std::string m_expected, m_unexpected;
};

std::string Repeated(const std::string& part, int times)
{
    std::string bytes;
    for (int i = 0; i < times; ++i)
        bytes += part;
    return bytes;
}

using PackageInput = InstallWindowTest;

// Descriptions whose names are no well-formed UTF-8, hold what must not be
// shown raw, or are far too long: each gets its refusal at once, the names
// escaped, in a box that fits the screen, and nothing changes.
TEST_F(PackageInput, BadBytesInTheDescriptionGetAClearRefusal)
{
    const struct {
        const char* what;
        std::string description;
        std::string shown;      // in the message, UTF-8
        std::string notShown;   // nothing when any text is fine
    } cases[] = {
#ifndef _WIN32
        // Names in UTF-8 (on Windows they are read in the ANSI code page).
        {"a code point above U+10FFFF and a control", "Rain \xF4\x90\x80\x80\x01\nrain.dat\nrain.png\n",
         "\"Rain \\xF4\\x90\\x80\\x80\\u{0001}\" as the ambience name on line 1, but it holds a "
         "control character", ""},
        {"a UTF-16 surrogate", "Rain\nd\xED\xA0\x80x.dat\nrain.png\n",
         "d\\xED\\xA0\\x80x.dat", ""},
        {"an overlong slash", "Rain\na\xE0\x80\xAF" "b.dat\nrain.png\n", "a\\xE0\\x80\\xAFb.dat",
         "a/b.dat"},
        {"a bidi override", "Rain\nrain.dat\nevil\xE2\x80\xAEgnp.png\n",
         "evil\\u{202E}gnp.png", "\xE2\x80\xAE"},
#endif
        {"16 K bad bytes in one line", Repeated("\xFF" "a", 16384) + "\nrain.dat\nrain.png\n",
         "a name of 32768 bytes as the ambience name on line 1 (it begins \""
#ifndef _WIN32
         "\\xFFa\\xFFa\\xFFa"
#endif
         , ""},
        {"32 KB without a blank", "Rain\n" + std::string(32768, 'd') + "\nrain.png\n",
         "a name of 32768 bytes as the data file name on line 2", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixture.WriteDescription(c.description);
        const TreeSnapshot before = Snapshot(fixture.root.path());
        wxTEST_DIALOG(ASSERT_TRUE(window->InstallAndWait()), FittedRefusal(c.shown, c.notShown));
        EXPECT_FALSE(Closed());
        EXPECT_TRUE(ButtonsEnabled());
        EXPECT_EQ(Snapshot(fixture.root.path()), before);
    }
}

// A long path in a refusal is broken into lines, and one beyond any use is
// shortened in its middle, saying so.
TEST(FittingMessage, LongRunsAreBrokenAndShortened)
{
    const wxString name(std::string(150, 'n'));
    const wxString fitted = MessageThatFits("Copy " + name + " now");
    EXPECT_EQ(fitted, "Copy " + name.Left(60) + "\n" + name.Mid(60, 60) + "\n" + name.Mid(120)
                          + " now");
    // No break right after a backslash: it begins an escape.
    const wxString escapes = MessageThatFits(wxString(std::string(59, 'a')) + "\\xFF");
    EXPECT_EQ(escapes, wxString(std::string(59, 'a')) + "\\x\nFF");
    const wxString huge = MessageThatFits(wxString(std::string(5000, 'h')));
    EXPECT_TRUE(huge.Contains("[... 4500 characters left out ...]")) << huge;
    EXPECT_LT(huge.length(), 800u);
}

#ifdef _WIN32
// A refusal that says `expected` and not `unexpected` (the paths in these
// vary in length with the test's folders, so their breaks are not checked).
class RefusalSaying : public wxExpectModalBase<wxMessageDialog, RefusalSaying> {
public:
    RefusalSaying(const char* expected, const char* unexpected)
        : m_expected(expected), m_unexpected(unexpected)
    {
    }

protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        wxString joined = dialog->GetMessage();
        joined.Replace("\n", "");
        EXPECT_TRUE(joined.StartsWith("The ambience was not installed.")) << joined;
        EXPECT_TRUE(joined.Contains(m_expected)) << joined;
        EXPECT_FALSE(joined.Contains(m_unexpected)) << joined;
        return wxID_OK;
    }

private:
    wxString m_expected, m_unexpected;
};

// Explorer runs the installer inside a zip file from a folder of its own in
// the temporary folder, holding the installer alone: the user is told to
// extract the package, not that its description could not be read. The
// same lone installer anywhere else, or such a folder holding the package,
// is not taken for it.
TEST_F(PackageInput, AnInstallerStartedInsideAZipSaysToExtractThePackage)
{
    const fs::path temporary = ExplorerTemporaryFolder();
    ASSERT_FALSE(temporary.empty());
    const TempDir unique;
    const fs::path zipFolder =
        temporary / (L"Temp1_Morning Rain " + unique.path().filename().wstring() + L".zip");
    const struct RemovedAfterwards {
        fs::path folder;
        ~RemovedAfterwards()
        {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } removed{zipFolder};
    const char kExtract[] = "Extract the whole package (right-click, Extract All) and run the "
                            "installer from there.";
    const char kUnreadable[] = "could not be read";
    const struct {
        const char* what;
        fs::path folder;
        bool withPackage;
        const char* shown;
        const char* notShown;
    } cases[] = {
        {"at the zip's top", zipFolder, false, kExtract, kUnreadable},
        {"in a folder of the zip", zipFolder / "Morning Rain", false, kExtract, kUnreadable},
        {"alone elsewhere", unique / "Temp1_rain.zip", false, kUnreadable, kExtract},
        {"with its package", zipFolder / "whole", true, "Click Browse", kExtract},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.withPackage) {
            fs::create_directories(c.folder.parent_path());
            fs::copy(fixture.package, c.folder, fs::copy_options::recursive);
        }
        WriteFile(c.folder / "AmbienceInstaller.exe", "MZ");
        window->SetSourceDir(c.folder.wstring());
        window->SetInstallDir(c.withPackage ? wxString() : fixture.humwell.wstring());
        wxTEST_DIALOG(ASSERT_TRUE(window->InstallAndWait()), RefusalSaying(c.shown, c.notShown));
        EXPECT_FALSE(Closed());
        EXPECT_TRUE(ButtonsEnabled());
    }
}
#endif

#ifndef _WIN32
// A file of the package whose name holds an overlong slash is named in the
// progress dialog escaped, never as another name.
TEST_F(PackageInput, AFileNameWithAnOverlongSlashIsShownEscapedWhileCopying)
{
    WriteFile(fixture.package / "Rain" / "a\xE0\x80\xAF" "b.wav", "x");
    SlowedProgress slowed(300);
    window->aroundInstall = [&slowed](InstallProgress& shown, auto install) {
        return slowed.Run(shown, install);
    };
    bool shownEscaped = false, shownAsSlash = false;
    const auto watch = [&] {
        if (InstallProgressDialog* dialog = window->ProgressDialog()) {
            shownEscaped |= dialog->Message() == "Copying a\\xE0\\x80\\xAFb.wav";
            shownAsSlash |= dialog->Message().Contains("a/b");
            EXPECT_FALSE(dialog->Message().empty());
        }
    };
    wxTEST_DIALOG(ASSERT_TRUE(window->InstallAndWait(watch)), ExpectMessageBox(kSuccess));
    EXPECT_TRUE(shownEscaped);
    EXPECT_FALSE(shownAsSlash);
}
#endif

} // namespace
