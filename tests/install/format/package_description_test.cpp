#include "install/format/package_description.h"

#include <string>

#include <gtest/gtest.h>

namespace {

struct Parsed {
    wxString problem;
    PackageDescription description;
};

Parsed Parse(const std::string& bytes)
{
    Parsed parsed;
    parsed.problem = ParsePackageDescription(bytes, parsed.description).Message();
    return parsed;
}

TEST(PackageDescription, ValuesAreTheFirstThreeLinesByteForByte)
{
    const struct {
        std::string bytes;
        std::string name, data, image;
    } cases[] = {
        {"Rain\r\nrain.dat\r\nrain.png\r\n", "Rain", "rain.dat", "rain.png"},
        {"Rain\nrain.dat\nrain.png", "Rain", "rain.dat", "rain.png"},
        {"Rain\rrain.dat\rrain.png\r", "Rain", "rain.dat", "rain.png"},
        {"Rain\nrain.dat\r\nrain.png\rignored\n\n", "Rain", "rain.dat", "rain.png"},
        {"\xEF\xBB\xBFRain\nrain.dat\nrain.png\n", "Rain", "rain.dat", "rain.png"},
#ifdef _WIN32
        // Windows drops a trailing blank (refused there, see below).
        {" Soft Rain\n rain.dat\n rain.png\n", " Soft Rain", " rain.dat", " rain.png"},
#else
        {" Soft Rain \n rain.dat\nrain.png \n", " Soft Rain ", " rain.dat", "rain.png "},
#endif
        {"R\xE9gen\nr\xE9gen.dat\n\xFF.png\n", "R\xE9gen", "r\xE9gen.dat", "\xFF.png"},
        {"100% Rain\n-rain.dat\nsub/rain.png\n", "100% Rain", "-rain.dat", "sub/rain.png"},
        {"Rain\n...dat\n.hidden.png\n", "Rain", "...dat", ".hidden.png"},
    };
    for (const auto& c : cases) {
        const Parsed parsed = Parse(c.bytes);
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_TRUE(parsed.problem.empty()) << parsed.problem;
        EXPECT_EQ(parsed.description.ambienceName, c.name);
        EXPECT_EQ(parsed.description.dataFileName, c.data);
        EXPECT_EQ(parsed.description.imageFileName, c.image);
    }
}

TEST(PackageDescription, RefusesMissingOrUnsafeValuesAndSaysWhich)
{
    const struct {
        std::string bytes;
        const char* mentioned;
    } cases[] = {
        {"", "line 1"},
        {"\xEF\xBB\xBF", "line 1"},
        {"Rain\nrain.dat\n", "line 3"},
        {"Rain\n\nrain.png\n", "line 2"},
        {"\r\nrain.dat\nrain.png", "line 1"},
        {"/etc\nrain.dat\nrain.png\n", "absolute"},
        {"Rain\n\\\\server\\share\nrain.png\n", "absolute"},
        {"Rain\nC:rain.dat\nrain.png\n", "drive"},
        {"..\nrain.dat\nrain.png\n", "\"..\""},
        {"Rain\n../../outside.dat\nrain.png\n", "\"..\""},
        {"Rain\nrain.dat\nsub\\..\\..\\x.png\n", "\"..\""},
        {"Rain/.\nrain.dat\nrain.png\n", "\"..\""},
        {"Ra\tin\nrain.dat\nrain.png\n", "control character"},
        {"Rain\nrain\x7F.dat\nrain.png\n", "control character"},
    };
    for (const auto& c : cases) {
        const Parsed parsed = Parse(c.bytes);
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_TRUE(parsed.problem.Contains(c.mentioned)) << parsed.problem;
        EXPECT_TRUE(parsed.problem.Contains("humwellinst.info")) << parsed.problem;
    }
}

// Humwell's list holds "<ambience name>:<data file name>" and compares the
// names as they are written: a ":" in either would make the line name
// another ambience, and "Rain/" is the folder "Rain" to the file system but
// another name to the list. Refused on every system alike, naming the value.
TEST(PackageDescription, RefusesNamesThatWouldBreakHumwellsList)
{
    const struct {
        std::string bytes;
        const char* mentioned; // nothing when the value is taken
    } cases[] = {
        {"Storm:Night\nsea.dat\nsea.png\n", "\"Storm:Night\" as the ambience name"},
        {"Storm\nsea:night.dat\nsea.png\n", "\"sea:night.dat\" as the data file name"},
        {"Rain/\nrain.dat\nrain.png\n", "\"Rain/\" as the ambience name on line 1, but it ends in a folder separator"},
        {"Rain\\\nrain.dat\nrain.png\n", "ends in a folder separator"},
        {"Rain\nsub/\nrain.png\n", "\"sub/\" as the data file name"},
        {"Rain\nrain.dat\nsub//rain.png\n", "\"sub//rain.png\" as the image file name on line 3, but it holds two folder separators in a row"},
        {"Rain\nrain.dat\nsub\\\\rain.png\n", "two folder separators in a row"},
        {"Rain\nrain.dat\nsub/\\rain.png\n", "two folder separators in a row"},
        {"Rain//Soft\nrain.dat\nrain.png\n", "two folder separators in a row"},
        // Nothing of it in the list: the image's name may hold a ":" where
        // the system takes it.
#ifndef _WIN32
        {"Rain\nrain.dat\nrain:1.png\n", nullptr},
#endif
        {"Rain/Soft\nrain.dat\nsub/rain.png\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const Parsed parsed = Parse(c.bytes);
        if (!c.mentioned) {
            EXPECT_TRUE(parsed.problem.empty()) << parsed.problem;
            continue;
        }
        EXPECT_TRUE(parsed.problem.Contains(c.mentioned)) << parsed.problem;
        EXPECT_TRUE(parsed.problem.Contains("humwellinst.info")) << parsed.problem;
    }
}

// A value longer than any file system takes for a name is refused before
// any other check, with a short beginning of it shown, escaped.
TEST(PackageDescription, RefusesAValueTooLongForAnyFileSystem)
{
    std::string badBytes;
    for (int i = 0; i < 16384; ++i)
        badBytes += "\xFF" "a";
    const struct {
        std::string bytes;
        const char* mentioned; // nothing when the value is taken
    } cases[] = {
        {"Rain\n" + std::string(255, 'd') + "\nrain.png\n", nullptr},
        {"Rain\n" + std::string(256, 'd') + "\nrain.png\n", "256 bytes"},
        {std::string(300, 'R') + "\nrain.dat\nrain.png\n", "line 1"},
#ifdef _WIN32
        // Bytes of the ANSI code page there: 0xFF is a letter in most.
        {"Rain\nrain.dat\n" + badBytes + "\n", "32768 bytes as the image file name"},
#else
        {"Rain\nrain.dat\n" + badBytes + "\n", "it begins \"\\xFFa\\xFFa"},
#endif
        // Cut before a character that does not fit, not inside it.
        {"Rain\n" + std::string(39, 'd') + "\xC3\xA9" + std::string(300, 'd') + "\nx\n",
         "it begins \"ddd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 60));
        const Parsed parsed = Parse(c.bytes);
        if (!c.mentioned) {
            EXPECT_TRUE(parsed.problem.empty()) << parsed.problem;
            continue;
        }
        EXPECT_TRUE(parsed.problem.Contains(c.mentioned)) << parsed.problem;
        EXPECT_TRUE(parsed.problem.Contains("no file system")) << parsed.problem;
        EXPECT_FALSE(parsed.problem.Contains("\\xC3")) << parsed.problem;
        EXPECT_LT(parsed.problem.length(), 400u) << parsed.problem;
    }
}

#ifdef _WIN32
// Names that Windows would take as something other than a plain file in the
// folder, and names close to them that are plain files.
TEST(PackageDescription, OnWindowsRefusesNamesThatMeanSomethingElseThere)
{
    const struct {
        const char* name;
        const char* mentioned; // nothing when the name is a plain file
    } cases[] = {
        {"rain.dat:hidden", ":"},         // a stream of rain.dat
        {"sub/rain.dat::$DATA", ":"},
        {"CON", "device"},
        {"nul.wav", "device"},
        {"sub\\Com1.dat", "device"},
        {"lpt9", "device"},
        {"AUX .dat", "device"},
        {"CONOUT$", "device"},
        {"COM\xB9.dat", "device"},       // COM1 with a superscript one, in code page 1252
        {"rain.dat.", "dot or a blank"}, // would be rain.dat
        {"rain.dat ", "dot or a blank"},
        {"sub./rain.dat", "dot or a blank"},
        {"rain?.dat", "Windows does not allow"},
        {"rain*.dat", "Windows does not allow"},
        {"<rain>.dat", "Windows does not allow"},
        {"rain|x.dat", "Windows does not allow"},
        {"\"rain\".dat", "Windows does not allow"},
        {"console.dat", nullptr},
        {"COM10.dat", nullptr},
        {"nul_and_void.wav", nullptr},
        {"CON.sub/rain.dat.x", "device"},
        {"a.b.c", nullptr},
        {".rain", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed parsed = Parse(std::string("Rain\n") + c.name + "\nrain.png\n");
        if (c.mentioned) {
            EXPECT_TRUE(parsed.problem.Contains(c.mentioned)) << parsed.problem;
        } else {
            EXPECT_TRUE(parsed.problem.empty()) << parsed.problem;
            EXPECT_EQ(parsed.description.dataFileName, c.name);
        }
    }
}
#endif

} // namespace
