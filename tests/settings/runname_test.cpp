// Running under a name given on the command line: which names are taken, and
// the name and profile they give.
#include "settings/identity.h"
#include "settings/runname.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(RunName, TakesFileNamesOfItsOwnOnly)
{
    const std::string longest(RUN_NAME_MAX, 'a');
    struct { std::string name; int valid; } cases[] = {
        {"work", 1},
        {"home.mail", 1},
        {"a_b-C.9", 1},
        {"x", 1},
        {"-x", 1},            // taken out of the vector before any option pass sees it
        {".hidden", 1},
        {longest, 1},
        {longest + "a", 0},   // too long
        {"", 0},
        {".", 0},             // the folder itself
        {"..", 0},            // the folder above
        {"a/b", 0},           // a path
        {"../work", 0},
        {"a\\b", 0},          // the other separator
        {"a b", 0},
        {"work\n", 0},        // would break the program's single-line diagnostics
        {"h\xc3\xa4mster", 0},
        {"a=b", 0},           // reads otherwise in a profile
        {"[work]", 0},
        {"a*", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(validRunName(c.name.c_str()), c.valid) << '"' << c.name << '"';
    EXPECT_EQ(validRunName(nullptr), 0);
}

// The profile lies where the program file's own would, under the new name;
// the place rules for an installed program come after, in locateProfile.
TEST(RunName, GivesTheNameAndItsProfileBesideTheProgram)
{
    struct { const char *argv0, *name, *programName, *profilePath; } cases[] = {
        {"/opt/mail/bin/pollnap", "work", "work", "/opt/mail/bin/work.ini"},
        {"/opt/mail/bin/pollnap.exe", "home.box", "home.box", "/opt/mail/bin/home.box.ini"},
        {"/opt/my.dir/pollnap", "w", "w", "/opt/my.dir/w.ini"},
        {"../pollnap", "work", "work", "../work.ini"},
        {"D:\\apps\\pollnap.exe", "work", "work", "D:\\apps\\work.ini"},
        {"./pollnap", "a-b_c", "a-b_c", "./a-b_c.ini"},
    };
    for (const auto &c : cases) {
        initIdentity(c.argv0);
        ASSERT_EQ(setRunName(c.name), 1) << c.argv0;
        EXPECT_STREQ(programName, c.programName) << c.argv0;
        EXPECT_STREQ(profilePath, c.profilePath) << c.argv0;
    }
}

TEST(RunName, RefusesWithoutChangingAnything)
{
    const std::string deep = "/" + std::string(IDENTITY_SIZE - 20, 'd') + "/pollnap";
    struct { const char *argv0, *name; } cases[] = {
        {"/opt/bin/pollnap", "a/b"},
        {"/opt/bin/pollnap", ""},
        // No room for the profile's path: nothing is cut.
        {deep.c_str(), "a-rather-long-name"},
    };
    for (const auto &c : cases) {
        initIdentity(c.argv0);
        std::string name = programName, profile = profilePath;
        EXPECT_EQ(setRunName(c.name), 0) << c.name;
        EXPECT_EQ(programName, name);
        EXPECT_EQ(profilePath, profile);
    }
}

}  // namespace
