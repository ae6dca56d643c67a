/*
 * Checks how a folder is recognised as one that Explorer unpacks an opened zip into. IsInOpenedZip
 * gets a folder and the temporary folder and must answer from the two paths, as the cases create
 * nothing on disk. On Windows a second test looks at what ExplorerTemporaryFolder returns on the
 * running system.
 */
#include "install/checks/opened_zip.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// The first part below the temporary folder decides: Temp, a number, an underscore and something
// after it, as in Temp12_rain.zip. Temp1_ has nothing after the underscore and Temp_rain.zip has
// no number, so both must give false.
TEST(OpenedZip, ExplorersFolderForAZipIsToldFromOtherFolders)
{
    const char* const temporary = "C:/Users/Me/AppData/Local/Temp";
    const struct {
        const char* folder;
        const char* temporaryFolder;
        bool inZip;
    } cases[] = {
        {"C:/Users/Me/AppData/Local/Temp/Temp1_Morning Rain.zip", temporary, true},
        // The zip's own folders below it, another number, any letter case.
        {"C:/Users/Me/AppData/Local/Temp/Temp12_rain.zip/Morning Rain", temporary, true},
        {"c:/users/me/appdata/local/temp/TEMP3_RAIN.ZIP", temporary, true},
        {"C:/Users/Me/AppData/Local/Temp/Temp1_Regen \xC3\x9C" "ber.zip", temporary, true},
        {"C:/Users/Me/AppData/Local/Temp/Temp1_rain.zip/", "C:/Users/Me/AppData/Local/Temp/",
         true},
        // Not Explorer's name.
        {"C:/Users/Me/AppData/Local/Temp/Temp_rain.zip", temporary, false},
        {"C:/Users/Me/AppData/Local/Temp/Temp1_", temporary, false},
        {"C:/Users/Me/AppData/Local/Temp/Temp1rain.zip", temporary, false},
        {"C:/Users/Me/AppData/Local/Temp/Tmp1_rain.zip", temporary, false},
        // Not directly in the temporary folder, or not in it at all.
        {"C:/Users/Me/AppData/Local/Temp/Other/Temp1_rain.zip", temporary, false},
        {"C:/Users/Me/Downloads/Temp1_rain.zip", temporary, false},
        {"C:/Users/Me/AppData/Local/Temp", temporary, false},
        {"C:/Users/Me/AppData/Local/Temp1_rain.zip", temporary, false},
        {"C:/Users/Me/AppData/Local/Temporary/Temp1_rain.zip", temporary, false},
        // No temporary folder known (no Explorer).
        {"C:/Users/Me/AppData/Local/Temp/Temp1_rain.zip", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " in " + c.temporaryFolder);
        EXPECT_EQ(IsInOpenedZip(fs::u8path(c.folder), fs::u8path(c.temporaryFolder)), c.inZip);
    }
}

#ifdef _WIN32
TEST(OpenedZip, TheTemporaryFolderIsTheSystemsByItsLongName)
{
    const fs::path folder = ExplorerTemporaryFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(fs::is_directory(folder));
    // A tilde marks a short 8.3 name such as MORNIN~1, whose text would not match the same folder
    // written out in full.
    EXPECT_EQ(folder.native().find(L'~'), std::wstring::npos) << folder;
}
#endif

} // namespace
