// PASSCMD and AUTH as the profile holds them, written by hand: a table of
// profiles with what is read and the start-up line, if any.
#include "settings/extras.h"

#include "platform/prf.h"
#include "tests/support/capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// One profile and what readExtras must make of it. An unknown AUTH reads as AUTH_USUAL just as a
// missing one does, so only the line in told sets the two apart.
struct ExtrasCase {
    // Also becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char *name;
    std::string lines;            // the profile's lines under [pollnap]
    std::string passCmd;          // read
    int auth;                     // read
    // Compared as a whole: an empty list demands that nothing is written.
    std::vector<std::string> told;   // start-up lines
};

// GoogleTest finds this by argument type and prints the row's name instead of the struct's bytes.
void PrintTo(const ExtrasCase &c, std::ostream *os) { *os << c.name; }

std::string longCommand(size_t n) { return "PASSCMD=" + std::to_string(n) + ":" + std::string(n, 'x') + "\n"; }

// The number before the colon counts decoded bytes: "echo a%00echo b" is 6 + 1 + 6 = 13, and the
// command read ends at the zero byte. AuthZeroPadded declares 9 for the 7 characters of XOAUTH2.
// The two long commands lie on either side of the limit: one byte more and the command is dropped
// whole, not cut.
const ExtrasCase extrasCases[] = {
    {"Absent", "", "", AUTH_USUAL, {}},
    {"Command", "PASSCMD=22:pass show mail/example\n", "pass show mail/example", AUTH_USUAL, {}},
    {"CommandToZeroByte", "PASSCMD=13:echo a%00echo b\n", "echo a", AUTH_USUAL, {}},
    {"LongestCommand", longCommand(EXTRAS_COMMAND_SIZE - 1), std::string(EXTRAS_COMMAND_SIZE - 1, 'x'),
     AUTH_USUAL, {}},
    {"CommandTooLong", longCommand(EXTRAS_COMMAND_SIZE), "", AUTH_USUAL,
     {"PASSCMD is longer than 4095 bytes: not used"}},
    {"Xoauth2", "AUTH=7:XOAUTH2\n", "", AUTH_XOAUTH2, {}},
    {"OauthBearerLowerCase", "AUTH=11:oauthbearer\n", "", AUTH_OAUTHBEARER, {}},
    {"AuthZeroPadded", "AUTH=9:XOAUTH2\n", "", AUTH_XOAUTH2, {}},
    {"AuthEmpty", "AUTH=0:\n", "", AUTH_USUAL, {}},
    {"AuthUnknown", "AUTH=5:PLAIN\n", "", AUTH_USUAL, {"AUTH PLAIN is not known: no login until it names XOAUTH2 or OAUTHBEARER"}},
    {"AuthPrefixOnly", "AUTH=5:XOAUT\n", "", AUTH_USUAL, {"AUTH XOAUT is not known: no login until it names XOAUTH2 or OAUTHBEARER"}},
    {"AuthLongerName", "AUTH=8:XOAUTH22\n", "", AUTH_USUAL, {"AUTH XOAUTH22 is not known: no login until it names XOAUTH2 or OAUTHBEARER"}},
    {"AuthLineBreakShown", "AUTH=4:a%0Ab%0D\n", "", AUTH_USUAL, {"AUTH a?b? is not known: no login until it names XOAUTH2 or OAUTHBEARER"}},
    {"Both", "PASSCMD=13:oauth2-helper\nAUTH=7:XOAUTH2\n", "oauth2-helper", AUTH_XOAUTH2, {}},
};

class Extras : public ::testing::TestWithParam<ExtrasCase> {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char tmpl[] = "/tmp/pollnap-extras-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
};

TEST_P(Extras, ReadFromTheProfile)
{
    const ExtrasCase &c = GetParam();
    std::string path = dir + "/pollnap.ini";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // profile is opened. The [other] section repeats both keys: a reader that strayed past
    // [pollnap] would fail the Absent row.
    std::ofstream(path) << "[pollnap]\nHOST=9:127.0.0.1\n" << c.lines << "[other]\nPASSCMD=4:evil\nAUTH=7:XOAUTH2\n";
    HINI hini = PrfOpenProfile(1, path.c_str());
    ASSERT_NE(hini, 0u);
    auto extras = std::make_unique<AccountExtras>();
    // Starts after the open, so the lines compared are those written from readExtras on.
    StdoutCapture out;
    readExtras(hini, "pollnap", extras.get());
    // A mismatch here does not end the test, so the profile is still closed.
    EXPECT_EQ(out.lines(), c.told);
    PrfCloseProfile(hini);
    EXPECT_EQ(std::string(extras->passCmd), c.passCmd);
    EXPECT_EQ(extras->auth, c.auth);
}

INSTANTIATE_TEST_SUITE_P(Table, Extras, ::testing::ValuesIn(extrasCases),
                         [](const auto &row) { return std::string(row.param.name); });

}  // namespace
