// The settings-file reader's rules, one small file each.
#include <gtest/gtest.h>

#include "platform/ini_file.h"

using namespace velmo;

// Each case parses its own file and reads one key with "<def>" as the default, so an expected
// "<def>" means the key was not found. Going by the cases, ASCII names match in any case, while
// other bytes must match exactly. The value is trimmed of spaces and tabs but keeps quotes and a
// trailing "; comment". The first of two equal keys wins, and only the first header of a repeated
// section is searched. A header followed by "; c" is no header, so its keys stay in the section
// above.
TEST(IniFile, ReadsKeysByTheRules) {
    struct {
        const char* file;
        const char* section;
        const char* key;
        const char* expected;
    } cases[] = {
        {"[DEFAULT]\nDEBUG=true\n", "DEFAULT", "DEBUG", "true"},
        {"[default]\ndebug = true \n", "DEFAULT", "DEBUG", "true"},
        {"\xEF\xBB\xBF[DEFAULT]\r\nDEBUG=true\r\n", "DEFAULT", "DEBUG", "true"},
        {"  [DEFAULT]  \n\tDEBUG\t=\ttrue\t\n", "DEFAULT", "DEBUG", "true"},
        {"[DEFAULT]\nDEBUG=true ; comment\n", "DEFAULT", "DEBUG", "true ; comment"},
        {"[DEFAULT]\nDEBUG=\"true\"\n", "DEFAULT", "DEBUG", "\"true\""},
        {"[DEFAULT]\nDEBUG=#true\n", "DEFAULT", "DEBUG", "#true"},
        {"[DEFAULT]\n;DEBUG=true\n", "DEFAULT", "DEBUG", "<def>"},
        {"[DEFAULT]\n#DEBUG=true\n", "DEFAULT", "DEBUG", "<def>"},
        {"[DEFAULT]\nDEBUG=\n", "DEFAULT", "DEBUG", ""},
        {"[DEFAULT]\nDEBUG\n", "DEFAULT", "DEBUG", "<def>"},
        {"[DEFAULT]\nA=b=c\n", "DEFAULT", "A", "b=c"},
        {"[DEFAULT]\nDEBUG=first\nDEBUG=second\n", "DEFAULT", "DEBUG", "first"},
        {"[DEFAULT]\nX=1\n[DEFAULT]\nDEBUG=true\n", "DEFAULT", "DEBUG", "<def>"},
        {"[OTHER]\nX=1\n[DEFAULT] ; c\nDEBUG=true\n", "OTHER", "DEBUG", "true"},
        {"[OTHER]\nX=1\n[DEFAULT] ; c\nDEBUG=true\n", "DEFAULT", "DEBUG", "<def>"},
        {"DEBUG=true\n[DEFAULT]\n", "DEFAULT", "DEBUG", "<def>"},
        {"[ DEFAULT ]\nDEBUG=true\n", "DEFAULT", "DEBUG", "<def>"},
        {"[ DEFAULT ]\nDEBUG=true\n", " DEFAULT ", "DEBUG", "true"},
        {"[DEFAULT]\nINPUT_DIR=/a b/c\n", "DEFAULT", "INPUT_DIR", "/a b/c"},
        {"[D\xC3\x89]\nK=v\n", "d\xC3\x89", "k", "v"},
        {"[D\xC3\x89]\nK=v\n", "d\xC3\xA9", "k", "<def>"},
        {"[DEFAULT]\nDEBUG=true", "DEFAULT", "DEBUG", "true"},
        {"", "DEFAULT", "DEBUG", "<def>"},
    };
    for (const auto& c : cases) {
        IniFile ini = IniFile::parse(c.file);
        // The file text follows a failing check, so the report shows which case broke.
        EXPECT_EQ(ini.read(c.section, c.key, "<def>"), c.expected) << c.file;
    }
}

// Here too only the first header of a repeated section counts: an empty first one makes the
// section absent, even though a second holds an entry.
TEST(IniFile, SectionExistsOnlyWithAnEntryThatIsNoComment) {
    struct {
        const char* file;
        bool exists;
    } cases[] = {
        {"[TIMEOUT]\nT_CONSULTAR_SAT=00:20\n", true},
        {"[timeout]\nanything\n", true},
        {"[TIMEOUT]\n; only a comment\n\n", false},
        {"[TIMEOUT]\n", false},
        {"[DEFAULT]\nX=1\n", false},
        {"[TIMEOUT]\n[TIMEOUT]\nT_CONSULTAR_SAT=00:20\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IniFile::parse(c.file).section_exists("TIMEOUT"), c.exists) << c.file;
}
