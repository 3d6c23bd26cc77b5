// The table of settings, row by row: a profile line read into the record
// (or named as damaged), and the record written back in the profile's own
// form, byte for byte as the file holds it.
#include "settings/table.h"

#include "platform/prf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

namespace {

// Tables of cases run profile text through readSettings and records through writeSetting, using
// real profile files in a scratch directory. A Field turns one member of the record into text, so
// strings and numbers share one table, and the same accessors compare a written record with the
// one read back. Further tests check that the rows of the settings table are complete and that the
// documents name each key.
typedef std::function<std::string(const ProfileSettings &)> Field;

// Makes a std::string, so that comparisons look at the characters and not at the addresses of two
// buffers.
std::string text(const char *s) { return s; }
Field hostOf = [](const ProfileSettings &s) { return text(s.host); };
Field userOf = [](const ProfileSettings &s) { return text(s.user); };
Field passOf = [](const ProfileSettings &s) { return text(s.password); };
Field timeOf = [](const ProfileSettings &s) { return std::to_string(s.interval); };
Field passCmdOf = [](const ProfileSettings &s) { return text(s.passCmd); };
// Enumerated settings compare as their numbers. The tables build the expected text from the same
// constants, so renumbering them breaks no case.
Field authOf = [](const ProfileSettings &s) { return std::to_string(s.auth); };
Field notifyOf = [](const ProfileSettings &s) { return std::to_string(s.notify); };
Field trayOf = [](const ProfileSettings &s) { return std::to_string(s.tray); };
Field onMailOf = [](const ProfileSettings &s) { return text(s.onMail); };
Field foldersOf = [](const ProfileSettings &s) { return text(s.folders); };

struct ReadCase {
    const char *what;
    // May hold several lines, as a password can be read only together with its user.
    std::string lines;     // under [pollnap]
    Field field;
    std::string value;     // the field as read
    std::string damage;    // the line naming it; "" when sound
};

// Put before PASS in the cases that need it, because the stored password is scrambled under the
// user name. The accessors and this string stand above the tables, which copy them while being
// initialised from top to bottom.
const std::string user = "USER=128:alice\n";

// A value is a byte count, a colon and the bytes, with percent escapes; bytes left out at the end
// are zero. So "TIME=4:x" is the number 120, the code of x, in four bytes. The count decides about
// damage: HOST=129 is refused though only four bytes follow. A refused value leaves the default,
// such as 30 for TIME. One layer of escapes is removed, so %252C in FOLDERS becomes %2C and stays
// distinct from the comma between folders.
const ReadCase readCases[] = {
    {"HOST", "HOST=128:mail\n", hostOf, "mail", ""},
    {"HOST over 128 bytes", "HOST=129:mail\n", hostOf, "", "HOST is damaged: 129 bytes, more than 128"},
    {"USER", user, userOf, "alice", ""},
    {"PASS", user + "PASS=128:%11%1Bi\n", passOf, "pw", ""},
    {"PASS without a terminator", user + "PASS=128:" + std::string(128, 'x') + "\n", passOf, "",
     "PASS is damaged: it does not descramble under USER"},
    {"PASS without USER is not read", "PASS=128:%11%1Bi\n", passOf, "", ""},
    {"TIME", "TIME=4:x\n", timeOf, "120", ""},
    {"TIME absent", "", timeOf, "30", ""},
    {"TIME of 2 bytes", "TIME=2:%05\n", timeOf, "30", "TIME is damaged: 2 bytes, not 4"},
    {"PASSCMD", "PASSCMD=13:pass%20show%20x\n", passCmdOf, "pass show x", ""},
    {"PASSCMD quoted", "PASSCMD=11:echo%20'a%20b'\n", passCmdOf, "echo 'a b'", ""},
    {"PASSCMD with an open quote", "PASSCMD=7:echo%20'a\n", passCmdOf, "",
     "PASSCMD does not parse: an unclosed single quote"},
    {"PASSCMD with an open double quote", "PASSCMD=7:echo%20%22a\n", passCmdOf, "",
     "PASSCMD does not parse: an unclosed double quote"},
    {"PASSCMD ending in a backslash", "PASSCMD=6:echo%20%5C\n", passCmdOf, "",
     "PASSCMD does not parse: it ends in a lone backslash"},
    {"PASSCMD too long", "PASSCMD=4096:" + std::string(4096, 'x') + "\n", passCmdOf, "",
     "PASSCMD is longer than 4095 bytes: not used"},
    {"AUTH", "AUTH=7:xoauth2\n", authOf, std::to_string(AUTH_XOAUTH2), ""},
    {"AUTH OAUTHBEARER", "AUTH=11:OAUTHBEARER\n", authOf, std::to_string(AUTH_OAUTHBEARER), ""},
    {"AUTH unknown", "AUTH=5:PLAIN\n", authOf, std::to_string(AUTH_USUAL),
     "AUTH PLAIN is not known: no login until it names XOAUTH2 or OAUTHBEARER"},
    {"NOTIFY 0", "NOTIFY=1:0\n", notifyOf, std::to_string(NOTIFY_OFF), ""},
    {"NOTIFY no", "NOTIFY=2:no\n", notifyOf, std::to_string(NOTIFY_OFF), ""},
    {"NOTIFY 1", "NOTIFY=1:1\n", notifyOf, std::to_string(NOTIFY_COUNT), ""},
    {"NOTIFY other", "NOTIFY=1:7\n", notifyOf, std::to_string(NOTIFY_FULL), ""},
    {"TRAY 1", "TRAY=1:1\n", trayOf, "1", ""},
    {"TRAY 0", "TRAY=1:0\n", trayOf, "0", ""},
    {"ONMAIL", "ONMAIL=9:play%20ding\n", onMailOf, "play ding", ""},
    {"ONMAIL with an open quote", "ONMAIL=4:'ab\n", onMailOf, "", "ONMAIL does not parse: an unclosed single quote"},
    {"FOLDERS", "FOLDERS=15:INBOX%2CLists%252Cx\n", foldersOf, "INBOX,Lists%2Cx", ""},
    {"FOLDERS all", "FOLDERS=1:*\n", foldersOf, "*", ""},
    {"FOLDERS beyond ASCII", "FOLDERS=9:Entw%C3%BCrfe\n", foldersOf, "Entw\xC3\xBCrfe", ""},
    {"FOLDERS not UTF-8", "FOLDERS=3:a%FFb\n", foldersOf, "", "FOLDERS is not UTF-8: not used"},
    {"FOLDERS a surrogate", "FOLDERS=3:%ED%A0%80\n", foldersOf, "", "FOLDERS is not UTF-8: not used"},
    {"FOLDERS too long", "FOLDERS=4096:" + std::string(4096, 'x') + "\n", foldersOf, "",
     "FOLDERS is longer than 4095 bytes: not used"},
};

struct WriteCase {
    const char *what;
    // Changes a record that already holds the defaults, so a case names only what differs.
    std::function<void(ProfileSettings *)> set;
    std::string file;   // the whole profile as written
};

// These four keys are written even when nothing is set; the others appear only when they differ
// from their defaults. %1E is 30, the default interval.
const std::string empty128 = "HOST=128:\nPASS=128:\nTIME=4:%1E\nUSER=128:\n";

// Keys stand in alphabetical order in the file. "HOST=128:\n" is 10 characters, so substr(0, 10)
// and substr(10) split the usual text where NOTIFY belongs, between HOST and PASS. Settings of
// free length carry their exact size, as with 20 for the password command, counted before
// escaping.
const WriteCase writeCases[] = {
    {"defaults", [](ProfileSettings *) {}, "[pollnap]\n" + empty128},
    {"the account",
     [](ProfileSettings *s) {
         // The user is set along with the password because the scrambled bytes expected in PASS
         // depend on it.
         strcpy(s->host, "mail");
         strcpy(s->user, "alice");
         strcpy(s->password, "pw");
         // 120 is the code of x, hence TIME=4:x below.
         s->interval = 120;
     },
     "[pollnap]\nHOST=128:mail\nPASS=128:%11%1Bi\nTIME=4:x\nUSER=128:alice\n"},
    {"a password command", [](ProfileSettings *s) { strcpy(s->passCmd, "pass show 'mail/a b'"); },
     "[pollnap]\nHOST=128:\nPASS=128:\nPASSCMD=20:pass%20show%20%27mail%2Fa%20b%27\nTIME=4:%1E\nUSER=128:\n"},
    {"XOAUTH2", [](ProfileSettings *s) { s->auth = AUTH_XOAUTH2; },
     "[pollnap]\nAUTH=7:XOAUTH2\n" + empty128},
    {"OAUTHBEARER", [](ProfileSettings *s) { s->auth = AUTH_OAUTHBEARER; },
     "[pollnap]\nAUTH=11:OAUTHBEARER\n" + empty128},
    {"no notices", [](ProfileSettings *s) { s->notify = NOTIFY_OFF; },
     "[pollnap]\n" + empty128.substr(0, 10) + "NOTIFY=1:0\n" + empty128.substr(10)},
    {"the count only", [](ProfileSettings *s) { s->notify = NOTIFY_COUNT; },
     "[pollnap]\n" + empty128.substr(0, 10) + "NOTIFY=1:1\n" + empty128.substr(10)},
    {"in the tray", [](ProfileSettings *s) { s->tray = 1; },
     "[pollnap]\nHOST=128:\nPASS=128:\nTIME=4:%1E\nTRAY=1:1\nUSER=128:\n"},
    {"a command on new mail", [](ProfileSettings *s) { strcpy(s->onMail, "paplay ding.oga"); },
     "[pollnap]\nHOST=128:\nONMAIL=15:paplay%20ding.oga\nPASS=128:\nTIME=4:%1E\nUSER=128:\n"},
};

class SettingsTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/pollnap-table-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir;
};

}  // namespace

TEST_F(SettingsTable, ReadRows)
{
    int n = 0;
    for (const ReadCase &c : readCases) {
        SCOPED_TRACE(c.what);
        std::string path = dir + "/read" + std::to_string(n++) + ".ini";
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before the profile is opened. The second section holds a TIME of the wrong
        // size: a lookup that strayed out of [pollnap] would report damage in cases that expect
        // none.
        std::ofstream(path) << "[pollnap]\n" << c.lines << "[other]\nTIME=2:%05\n";
        HINI hini = PrfOpenProfile(1, path.c_str());
        ASSERT_NE(hini, 0u);
        auto s = std::make_unique<ProfileSettings>();
        // Defaults come first, since a line that is absent or damaged leaves its field as it was.
        defaultSettings(s.get());
        // Not initialised here, so readSettings has to write it even when all is sound; those
        // cases expect an empty string.
        char damage[SETTING_DAMAGE_SIZE];
        int clean = readSettings(hini, "pollnap", s.get(), damage, SETTINGS_QUIET);
        PrfCloseProfile(hini);
        EXPECT_EQ(c.field(*s), c.value);
        EXPECT_EQ(std::string(damage), c.damage);
        // The return value and the message must agree: 1 with an empty text, 0 with any damage
        // named.
        EXPECT_EQ(clean, c.damage.empty());
    }
}

TEST_F(SettingsTable, WriteRows)
{
    int n = 0;
    for (const WriteCase &c : writeCases) {
        SCOPED_TRACE(c.what);
        std::string path = dir + "/write" + std::to_string(n++) + ".ini";
        auto s = std::make_unique<ProfileSettings>();
        defaultSettings(s.get());
        c.set(s.get());
        HINI hini = PrfOpenProfile(1, path.c_str());
        ASSERT_NE(hini, 0u);
        // Writes each row whether or not it was changed, so the comparison below also shows which
        // rows leave no line when they hold their default.
        for (int i = 0; i < settingRowCount; i++) EXPECT_TRUE(writeSetting(hini, "pollnap", &settingRows[i], s.get()));
        // Closed before the file is read, so the comparison sees the finished profile.
        ASSERT_TRUE(PrfCloseProfile(hini));
        std::ifstream in(path, std::ios::binary);
        std::stringstream file;
        file << in.rdbuf();
        EXPECT_EQ(file.str(), c.file);
        // And read back as it was written.
        hini = PrfOpenProfile(1, path.c_str());
        // A fresh record, so that a value which was not read back cannot be hidden by the one that
        // was written. The null passed for the damage text below shows that callers who want only
        // the result may leave it out.
        auto back = std::make_unique<ProfileSettings>();
        defaultSettings(back.get());
        EXPECT_EQ(readSettings(hini, "pollnap", back.get(), nullptr, SETTINGS_QUIET), 1);
        PrfCloseProfile(hini);
        for (const Field &f : {hostOf, userOf, passOf, timeOf, passCmdOf, authOf, notifyOf, trayOf, onMailOf})
            EXPECT_EQ(f(*back), f(*s));
    }
}

// Every row names itself, its kind and default, and how it is read and written.
TEST_F(SettingsTable, EveryRowIsComplete)
{
    for (const char *key : {"HOST", "USER", "PASS", "TIME", "PASSCMD", "AUTH", "NOTIFY", "TRAY", "ONMAIL"}) {
        const SettingRow *row = settingRow(key);
        ASSERT_NE(row, nullptr) << key;
        // A row's functions and texts are pointers, and a null in any of them fails here by name
        // instead of where the row is first used.
        EXPECT_TRUE(row->read && row->write && row->defaultText && row->meaning) << key;
    }
    // An unknown key gives null, so callers have to check before using the row.
    EXPECT_EQ(settingRow("NONE"), nullptr);
}

// README and the manual page name every row of the table.
TEST_F(SettingsTable, DocumentsNameEveryKey)
{
    for (const char *doc : {"README.md", "install/pollnap.1.in"}) {
        // The documents are read from the source tree at run time, so that tree must still be in
        // place when the test runs.
        std::ifstream in(std::string(POLLNAP_SOURCE_DIR) + "/" + doc);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string text = ss.str();
        // A document that cannot be opened reads as empty, and this reports it once instead of as
        // one failure for each key.
        ASSERT_FALSE(text.empty()) << doc;
        for (int i = 0; i < settingRowCount; i++) {
            // Taken from the table itself, so a new row fails here until both documents name it.
            // Only the mark before the key is searched for, so a key followed by an equals sign
            // and a value counts too.
            std::string key = settingRows[i].key;
            // As README shows a key in code, or as the manual page sets it in bold.
            bool named = text.find("`" + key) != std::string::npos || text.find("\\fB" + key) != std::string::npos ||
                         text.find(".B " + key) != std::string::npos;
            EXPECT_TRUE(named) << doc << " does not name " << key;
        }
    }
}
