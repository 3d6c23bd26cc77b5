// The remembered state of the new-mail notices on real files: what reads
// back, what counts as damaged, where the file lives, and that a save never
// writes through a link, never leaves half a file and stays bounded.
#include "settings/seen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

// Each test gets its own scratch directory and drives seenSave and seenLoad against real files in
// it, comparing results through the return code, the loaded SeenState and the raw bytes on disk.
// Small builders make the states, and expectSame compares them field by field. Tests that plant a
// file by hand create the folder first; the others leave that to seenSave. The suites that need no
// files check seenBelongsTo, seenPath, seenNewIds and seenFirstNewUid with tables of cases on
// plain values.
class SeenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X's in place, so this must be a writable array and not a
        // pointer to a literal. The unique name keeps tests that run at the same time apart.
        char tmpl[] = "/tmp/pollnap-seen-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        // Only dir exists after SetUp. The two levels below it are left out on purpose, so a first
        // save has to create both.
        folder = dir + "/state/pollnap";
        path = folder + "/pollnap.seen";
    }
    // remove_all deletes symbolic links themselves and does not follow them, so the tests that
    // plant links lose nothing outside the scratch directory.
    void TearDown() override { fs::remove_all(dir); }

    // Binary mode and a std::string keep carriage returns and zero bytes exactly as given. The
    // stream closes when the function returns, so the text is on file before the caller loads it.
    // The open follows links, so it must not be used on a path that is one.
    static void write(const std::string &file, const std::string &text)
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
    }
    // A file that cannot be opened reads as an empty string, so comparing with a non-empty text
    // also catches a missing file.
    static std::string read(const std::string &file)
    {
        std::ifstream in(file, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // lstat reports on a link itself and not on its target. A missing file gives 0, which fails
    // every comparison with 0600 or 0700 instead of passing by accident.
    static mode_t mode(const std::string &file)
    {
        struct stat st;
        return lstat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    // Lists hidden files too, so a leftover temporary file shows up whatever it is called. The
    // order of a directory listing is unspecified; the callers expect exactly one name, so it does
    // not matter to them.
    std::vector<std::string> folderEntries()
    {
        std::vector<std::string> names;
        for (const auto &e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
        return names;
    }

    std::string dir, folder, path;
};

// Leaves server and user empty. Such a state is saved in the version 1 form, without account
// lines; wrap it in ofAccount to get version 2.
static SeenState imapState(uint32_t validity, uint32_t highest)
{
    SeenState s;
    s.kind = SEEN_IMAP;
    s.uidValidity = validity;
    s.highestUid = highest;
    return s;
}

// The ids are not checked here, so tests can also build lists that a save has to refuse.
static SeenState pop3State(std::vector<std::string> ids)
{
    SeenState s;
    s.kind = SEEN_POP3;
    s.ids = std::move(ids);
    return s;
}

// Fills in an account because a folder list exists only in version 2 files: "folders" under a
// version 1 first line counts as damaged.
static SeenState foldersState(std::vector<SeenFolder> folders)
{
    SeenState s;
    s.kind = SEEN_FOLDERS;
    s.folders = std::move(folders);
    s.server = "imaps://h";
    s.user = "u";
    return s;
}

// Takes the state by value and returns it, so calls nest around the other builders inside a table
// row.
static SeenState ofAccount(SeenState s, std::string server, std::string user)
{
    s.server = std::move(server);
    s.user = std::move(user);
    return s;
}

// The size check is an ASSERT because the loop indexes both lists by the length of the first. It
// leaves only this helper, so the calling test runs on after a mismatch. The order of ids and
// folders counts as part of the state.
static void expectSame(const SeenState &a, const SeenState &b)
{
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.uidValidity, b.uidValidity);
    EXPECT_EQ(a.highestUid, b.highestUid);
    EXPECT_EQ(a.ids, b.ids);
    EXPECT_EQ(a.server, b.server);
    EXPECT_EQ(a.user, b.user);
    ASSERT_EQ(a.folders.size(), b.folders.size());
    for (size_t i = 0; i < a.folders.size(); i++) {
        EXPECT_EQ(a.folders[i].name, b.folders[i].name);
        EXPECT_EQ(a.folders[i].uidValidity, b.folders[i].uidValidity);
        EXPECT_EQ(a.folders[i].highestUid, b.folders[i].highestUid);
    }
}

TEST_F(SeenTest, WhatIsSavedReadsBack)
{
    // The values sit on the edges: a highest UID of 0, both numbers at 4294967295, ids, accounts
    // and folder names at their greatest length. The length limits count raw bytes, not the
    // escaped text, which is three times as long when each byte needs an escape. The server "h%41"
    // must come back with its percent sign and not as "hA", so the percent sign itself has to be
    // escaped on writing.
    const SeenState states[] = {
        imapState(1, 0),
        imapState(1700000000, 42),
        imapState(4294967295u, 4294967295u),
        pop3State({}),
        pop3State({"000000014d5b6a3c", "a", std::string(SEEN_ID_MAX, '~'), "!#$%&'()*+,-./:;<=>?@[\\]^_`{|}"}),
        ofAccount(imapState(7, 8), "imaps://mail.example.org/INBOX", "alice"),
        ofAccount(pop3State({"a", "b"}), "pop3s://mail.example.org:995", "alice@example.org"),
        ofAccount(imapState(7, 8), "imap.example.org", ""),
        ofAccount(imapState(7, 8), "h%41\x01 \x7f\xff", "J\xC3\xB6rg M\xC3\xBCller\n%\r%%20"),
        ofAccount(pop3State({"a"}), std::string(SEEN_ACCOUNT_MAX, '%'), std::string(SEEN_ACCOUNT_MAX, '\xff')),
        foldersState({}),
        foldersState({{"INBOX", 1, 0}, {"Lists/pollnap", 4294967295u, 4294967295u}, {"Entw&APw-rfe", 7, 3},
                      {"with space %", 2, 2}, {std::string(SEEN_FOLDER_NAME_MAX, '\x01'), 9, 9}}),
    };
    for (const SeenState &state : states) {
        // All states go to the same path, so each load also shows that nothing of the previous,
        // perhaps longer, file remains. The first save has to create the folders as well.
        ASSERT_EQ(seenSave(path, state), 1);
        SeenState loaded;
        EXPECT_EQ(seenLoad(path, &loaded), SEEN_LOADED);
        expectSame(loaded, state);
    }
}

TEST_F(SeenTest, MissingIsNotDamaged)
{
    // The state starts out filled, so the comparison with an empty SeenState shows that the load
    // clears it and does not merely leave it alone.
    SeenState state = imapState(5, 6);
    EXPECT_EQ(seenLoad(path, &state), SEEN_MISSING);   // no folder either
    expectSame(state, SeenState());
    fs::create_directories(folder);
    state = imapState(5, 6);
    EXPECT_EQ(seenLoad(path, &state), SEEN_MISSING);
    expectSame(state, SeenState());
}

// Used with "%FF" to build text in which one stored byte takes three characters. A count of 0 or
// less gives an empty string.
static std::string repeatText(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

// The text is a std::string, not a C string, because some cases contain zero bytes.
struct DamagedCase {
    const char *name;
    std::string text;
};

// Each text differs from a valid file in one respect where possible, so a case that loads points
// at the one check that let it through. A damaged file must also leave no half-read state behind.
TEST_F(SeenTest, DamagedFilesReadAsNothingKnown)
{
    // A version 1 first line. Version 1 has no account lines, so cases that put "server" and
    // "user" after it are damaged for that reason.
    const std::string head = "pollnap seen 1\n";
    // Texts with zero bytes pass their length explicitly, as a C string would end at the first
    // zero: "pop3 1\na\0b\n" is 7 bytes for the first line and 4 for the second, 11 in all. "\x7f"
    // stands apart from "ELF" because E and F are hex digits and would be taken into the escape.
    const DamagedCase cases[] = {
        {"empty", ""},
        {"first line only", head},
        {"other version", "pollnap seen 3\nserver h\nuser u\nimap 1 2\n"},
        {"version 2 without account", "pollnap seen 2\nimap 1 2\n"},
        {"other program", "xbiff seen 1\nimap 1 2\n"},
        {"no kind", head + "maildir 1 2\n"},
        {"cut short", head + "imap 1 2"},
        {"carriage returns", "pollnap seen 1\r\nimap 1 2\r\n"},
        {"UIDVALIDITY zero", head + "imap 0 2\n"},
        {"UID past 32 bits", head + "imap 1 4294967296\n"},
        {"negative UID", head + "imap 1 -2\n"},
        {"sign", head + "imap +1 2\n"},
        {"one number", head + "imap 1\n"},
        {"three numbers", head + "imap 1 2 3\n"},
        {"two spaces", head + "imap 1  2\n"},
        {"line after", head + "imap 1 2\n\n"},
        {"fewer ids than counted", head + "pop3 2\nabc\n"},
        {"more ids than counted", head + "pop3 1\nabc\ndef\n"},
        {"id with a space", head + "pop3 1\nab c\n"},
        {"empty id", head + "pop3 1\n\n"},
        {"id too long", head + "pop3 1\n" + std::string(SEEN_ID_MAX + 1, 'x') + "\n"},
        {"id with a high byte", head + "pop3 1\nab\xC3\xA9\n"},
        {"zero byte", head + std::string("pop3 1\na\0b\n", 11)},
        {"count over the bound", head + "pop3 10001\n"},
        {"binary", std::string("\x7f" "ELF\0\0\0\x01\x02", 9)},
        // Version 2 names the server and the user first, each once, escaped
        // one way only.
        {"no account lines", "pollnap seen 2\npop3 0\n"},
        {"user line missing", "pollnap seen 2\nserver h\nimap 1 2\n"},
        {"server line missing", "pollnap seen 2\nuser u\nimap 1 2\n"},
        {"lines swapped", "pollnap seen 2\nuser u\nserver h\nimap 1 2\n"},
        {"empty server", "pollnap seen 2\nserver \nuser u\nimap 1 2\n"},
        {"no space after the word", "pollnap seen 2\nserver\nuser\nimap 1 2\n"},
        {"account lines only", "pollnap seen 2\nserver h\nuser u\n"},
        {"account twice", "pollnap seen 2\nserver h\nuser u\nserver h\nuser u\nimap 1 2\n"},
        {"account in version 1", head + "server h\nuser u\nimap 1 2\n"},
        {"space in the server", "pollnap seen 2\nserver h x\nuser u\nimap 1 2\n"},
        {"space in the user", "pollnap seen 2\nserver h\nuser u x\nimap 1 2\n"},
        {"high byte unescaped", "pollnap seen 2\nserver h\nuser J\xC3\xB6rg\nimap 1 2\n"},
        {"escape cut short", "pollnap seen 2\nserver h%4\nuser u\nimap 1 2\n"},
        {"escape at the end", "pollnap seen 2\nserver h\nuser u%\nimap 1 2\n"},
        {"escape not hex", "pollnap seen 2\nserver h%G0\nuser u\nimap 1 2\n"},
        {"lower-case escape", "pollnap seen 2\nserver h%2f\nuser u\nimap 1 2\n"},
        {"needless escape", "pollnap seen 2\nserver %68\nuser u\nimap 1 2\n"},
        {"zero byte escaped", "pollnap seen 2\nserver h\nuser u%00\nimap 1 2\n"},
        {"server too long", "pollnap seen 2\nserver " + std::string(SEEN_ACCOUNT_MAX + 1, 'h') + "\nuser u\nimap 1 2\n"},
        {"user too long", "pollnap seen 2\nserver h\nuser " + repeatText("%FF", SEEN_ACCOUNT_MAX + 1) + "\nimap 1 2\n"},
        {"folders without an account", head + "folders 0\n"},
        {"folders miscounted", "pollnap seen 2\nserver h\nuser u\nfolders 2\n1 2 INBOX\n"},
        {"folder twice", "pollnap seen 2\nserver h\nuser u\nfolders 2\n1 2 INBOX\n3 4 INBOX\n"},
        {"folder without a name", "pollnap seen 2\nserver h\nuser u\nfolders 1\n1 2 \n"},
        {"folder UIDVALIDITY zero", "pollnap seen 2\nserver h\nuser u\nfolders 1\n0 2 INBOX\n"},
        {"folder space unescaped", "pollnap seen 2\nserver h\nuser u\nfolders 1\n1 2 a b\n"},
        {"folder name too long",
         "pollnap seen 2\nserver h\nuser u\nfolders 1\n1 2 " + std::string(SEEN_FOLDER_NAME_MAX + 1, 'x') + "\n"},
        {"folders over the bound", "pollnap seen 2\nserver h\nuser u\nfolders 1001\n"},
        {"ids miscounted after the account", "pollnap seen 2\nserver h\nuser u\npop3 2\nabc\n"},
    };
    for (const DamagedCase &c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(folder);
        write(path, c.text);
        // Filled with valid numbers before each load, so a loader that returned early without
        // clearing its result would fail the comparison below.
        SeenState state = imapState(5, 6);
        EXPECT_EQ(seenLoad(path, &state), SEEN_DAMAGED);
        expectSame(state, SeenState());
    }
}

// The file as written: the account escaped on its own lines, and a state
// that names no account in the form older versions wrote and read.
TEST_F(SeenTest, FileText)
{
    const struct {
        const char *name;
        SeenState state;
        std::string text;
    } cases[] = {
        {"IMAP", ofAccount(imapState(7, 8), "imaps://mail.example.org/INBOX", "alice"),
         "pollnap seen 2\nserver imaps://mail.example.org/INBOX\nuser alice\nimap 7 8\n"},
        {"POP3", ofAccount(pop3State({"a", "b"}), "pop3s://mail.example.org", "alice"),
         "pollnap seen 2\nserver pop3s://mail.example.org\nuser alice\npop3 2\na\nb\n"},
        {"escaped", ofAccount(imapState(7, 8), "h%", "J\xC3\xB6rg Doe\n"),
         "pollnap seen 2\nserver h%25\nuser J%C3%B6rg%20Doe%0A\nimap 7 8\n"},
        {"empty user", ofAccount(imapState(7, 8), "h", ""), "pollnap seen 2\nserver h\nuser \nimap 7 8\n"},
        {"folders", foldersState({{"INBOX", 7, 8}, {"A b", 1, 0}}),
         "pollnap seen 2\nserver imaps://h\nuser u\nfolders 2\n7 8 INBOX\n1 0 A%20b\n"},
        {"no account", imapState(7, 8), "pollnap seen 1\nimap 7 8\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // An ASSERT, since after a failed save the file would still hold the text of the case
        // before.
        ASSERT_EQ(seenSave(path, c.state), 1);
        EXPECT_EQ(read(path), c.text);
        EXPECT_EQ(mode(path), 0600u);
    }
}

// A file of an older version reads as before, naming no account.
TEST_F(SeenTest, VersionOneReadsWithoutAccount)
{
    fs::create_directories(folder);
    write(path, "pollnap seen 1\npop3 2\na\nb\n");
    SeenState state;
    ASSERT_EQ(seenLoad(path, &state), SEEN_LOADED);
    expectSame(state, pop3State({"a", "b"}));
    // A state without an account belongs to nobody, not to whoever asks.
    EXPECT_EQ(seenBelongsTo(state, "pop3s://mail.example.org", "alice"), 0);
}

// An account that cannot be written so that it reads back is not saved, and
// the old file stays.
TEST_F(SeenTest, UnfitAccountNotSaved)
{
    // A good state goes first, so that the end of the test can show that none of the refused saves
    // touched it.
    ASSERT_EQ(seenSave(path, ofAccount(imapState(7, 8), "h", "u")), 1);
    // One byte over the limit in either string, a server left empty while a user is given, and a
    // zero byte inside either string. The explicit length 3 keeps the zero and the x after it in
    // the string.
    const SeenState bad[] = {
        ofAccount(imapState(7, 8), std::string(SEEN_ACCOUNT_MAX + 1, 'h'), "u"),
        ofAccount(imapState(7, 8), "h", std::string(SEEN_ACCOUNT_MAX + 1, 'u')),
        ofAccount(imapState(7, 8), "", "u"),
        ofAccount(imapState(7, 8), std::string("h\0x", 3), "u"),
        ofAccount(imapState(7, 8), "h", std::string("u\0x", 3)),
    };
    for (const SeenState &state : bad) EXPECT_EQ(seenSave(path, state), 0);
    SeenState state;
    EXPECT_EQ(seenLoad(path, &state), SEEN_LOADED);
    expectSame(state, ofAccount(imapState(7, 8), "h", "u"));
}

// The match is exact on both strings. Port, mailbox path and protocol are part of the server
// string, so a change in one of them makes it another account, and the user's case counts. A state
// with no server recorded matches nothing, not even an empty server and user, and a null server
// gives 0.
TEST(SeenAccount, BelongsTo)
{
    const struct {
        const char *name;
        SeenState state;
        const char *server;
        const char *user;
        int belongs;
    } cases[] = {
        {"same", ofAccount(imapState(1, 2), "imaps://a.example", "alice"), "imaps://a.example", "alice", 1},
        {"same, empty user", ofAccount(imapState(1, 2), "imaps://a.example", ""), "imaps://a.example", "", 1},
        {"other server", ofAccount(imapState(1, 2), "imaps://a.example", "alice"), "imaps://b.example", "alice", 0},
        {"other port", ofAccount(imapState(1, 2), "imaps://a.example", "alice"), "imaps://a.example:994", "alice",
         0},
        {"other mailbox", ofAccount(imapState(1, 2), "imaps://a.example", "alice"), "imaps://a.example/Work",
         "alice", 0},
        {"other protocol", ofAccount(pop3State({"a"}), "imaps://a.example", "alice"), "pop3s://a.example", "alice",
         0},
        {"other user", ofAccount(imapState(1, 2), "imaps://a.example", "alice"), "imaps://a.example", "bob", 0},
        {"user's case", ofAccount(imapState(1, 2), "imaps://a.example", "alice"), "imaps://a.example", "Alice", 0},
        {"user empty now", ofAccount(imapState(1, 2), "imaps://a.example", "alice"), "imaps://a.example", "", 0},
        {"no account recorded", imapState(1, 2), "imaps://a.example", "alice", 0},
        {"no account recorded, none asked", imapState(1, 2), "", "", 0},
        {"no server asked", ofAccount(imapState(1, 2), "imaps://a.example", "alice"), nullptr, "alice", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(seenBelongsTo(c.state, c.server, c.user), c.belongs);
    }
}

// Three things that are not regular files stand at the path in turn: a link, a directory and a
// named pipe. Each reads as damaged, not as missing, since something does have the name.
TEST_F(SeenTest, OnlyPlainFilesAreRead)
{
    fs::create_directories(folder);
    std::string elsewhere = dir + "/elsewhere.seen";
    write(elsewhere, "pollnap seen 1\nimap 1 2\n");

    fs::create_symlink(elsewhere, path);   // a valid state behind a link is still not read
    SeenState state;
    EXPECT_EQ(seenLoad(path, &state), SEEN_DAMAGED);
    // Removes the link, not the file it points to, and frees the name for the next kind.
    fs::remove(path);

    fs::create_directory(path);
    EXPECT_EQ(seenLoad(path, &state), SEEN_DAMAGED);
    fs::remove(path);

    // A plain open of a pipe for reading blocks until another process opens it for writing, so a
    // load that did this would hang the test here rather than fail it.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);   // must not wait for a writer
    EXPECT_EQ(seenLoad(path, &state), SEEN_DAMAGED);
}

// Pins the size limit from both sides: it must admit the largest file the format allows and still
// stop beyond it.
TEST_F(SeenTest, OversizedFileIsDamaged)
{
    fs::create_directories(folder);
    // Both account strings have the greatest length and every byte escaped to three characters,
    // followed by the full 10000 ids of the greatest length. If a limit in the format grows, this
    // text has to grow with it to stay the largest.
    std::string text = "pollnap seen 2\nserver " + repeatText("%FF", SEEN_ACCOUNT_MAX) + "\nuser "
                       + repeatText("%FF", SEEN_ACCOUNT_MAX) + "\npop3 10000\n";
    for (int i = 0; i < 10000; i++) text += std::string(SEEN_ID_MAX, 'a') + "\n";
    write(path, text);
    SeenState state;
    EXPECT_EQ(seenLoad(path, &state), SEEN_LOADED);   // the largest valid file
    // Adds 1 MiB to a file that was valid a moment ago.
    write(path, text + std::string(1 << 20, 'x'));
    EXPECT_EQ(seenLoad(path, &state), SEEN_DAMAGED);
}

// The link is at the file's own name. The save succeeds, but it must give that name to a new file;
// opening the path for writing would have overwritten the victim.
TEST_F(SeenTest, SaveReplacesALinkInsteadOfWritingThroughIt)
{
    fs::create_directories(folder);
    std::string victim = dir + "/victim";
    write(victim, "precious\n");
    fs::create_symlink(victim, path);
    ASSERT_EQ(seenSave(path, imapState(3, 4)), 1);
    EXPECT_EQ(read(victim), "precious\n");
    EXPECT_FALSE(fs::is_symlink(path));
    SeenState state;
    EXPECT_EQ(seenLoad(path, &state), SEEN_LOADED);
    expectSame(state, imapState(3, 4));
}

// Unlike a link at the file's name, a link in place of the folder makes the save fail, because
// everything written would land in a directory someone else chose.
TEST_F(SeenTest, SaveRefusesAFolderThatIsALink)
{
    std::string other = dir + "/other";
    fs::create_directories(other);
    fs::create_directories(dir + "/state");
    fs::create_directory_symlink(other, folder);
    EXPECT_EQ(seenSave(path, imapState(3, 4)), 0);
    // An empty target shows that not even a temporary file was created through the link.
    EXPECT_TRUE(fs::is_empty(other));
}

TEST_F(SeenTest, OwnerOnlyWhateverTheUmask)
{
    // With a umask of 0 the modes on disk are just those the save asked for. The umask belongs to
    // the whole process, so it is put back before the ASSERT, which could leave the test early.
    mode_t old = umask(0);
    int saved = seenSave(path, imapState(1, 1));
    umask(old);
    ASSERT_EQ(saved, 1);
    // The outer folder is checked too: both levels that the save creates are for the owner alone.
    EXPECT_EQ(mode(dir + "/state"), 0700u);
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(path), 0600u);

    // Sets the existing folder to 0741. The next save must bring it back to 0700, so the mode is
    // enforced on each save and not only when the folder is made.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_exec);
    ASSERT_EQ(seenSave(path, imapState(1, 2)), 1);
    EXPECT_EQ(mode(folder), 0700u);
}

// A reader that opened the old file goes on seeing the old file whole: the
// new one takes the name, the old one is never written into.
TEST_F(SeenTest, SaveReplacesTheFileWhole)
{
    ASSERT_EQ(seenSave(path, pop3State({"one", "two"})), 1);
    // Opened before the second save but read only after it. The open stream stays with the old
    // file even when its name goes to another.
    std::ifstream before(path, std::ios::binary);
    ASSERT_EQ(seenSave(path, imapState(9, 9)), 1);
    std::stringstream old;
    old << before.rdbuf();
    EXPECT_EQ(old.str(), "pollnap seen 1\npop3 2\none\ntwo\n");
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"pollnap.seen"});
}

// A state that would not read back is refused before it can replace anything. The bad id stands
// second in its list, so checking the first id alone is not enough; a UIDVALIDITY of 0 and a state
// with nothing set are refused too.
TEST_F(SeenTest, FailedSaveLeavesTheOldFile)
{
    ASSERT_EQ(seenSave(path, imapState(7, 8)), 1);
    const SeenState bad[] = {
        pop3State({"fine", "not fine"}),
        pop3State({""}),
        imapState(0, 8),
        SeenState(),
    };
    for (const SeenState &state : bad) EXPECT_EQ(seenSave(path, state), 0);
    SeenState state;
    EXPECT_EQ(seenLoad(path, &state), SEEN_LOADED);
    expectSame(state, imapState(7, 8));
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"pollnap.seen"});
}

// A file cannot be renamed over a directory, so the save gets as far as taking the name and fails
// there. The single entry left shows that its temporary file was cleared away.
TEST_F(SeenTest, SaveFailsWhereAFolderHasTheName)
{
    fs::create_directories(path);
    EXPECT_EQ(seenSave(path, imapState(1, 2)), 0);
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"pollnap.seen"});
}

// Ids on the server beyond the bound: the newest are kept, in order.
TEST_F(SeenTest, Pop3IdsBounded)
{
    // Goes around the bound on both sides. Saving too many ids is not an error: the save succeeds
    // and drops the oldest.
    struct {
        int onServer;
        int kept;
    } cases[] = {{0, 0}, {1, 1}, {SEEN_IDS_MAX - 1, SEEN_IDS_MAX - 1}, {SEEN_IDS_MAX, SEEN_IDS_MAX},
                 {SEEN_IDS_MAX + 1, SEEN_IDS_MAX}, {SEEN_IDS_MAX * 3, SEEN_IDS_MAX}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.onServer);
        std::vector<std::string> ids;
        for (int i = 0; i < c.onServer; i++) ids.push_back("uid" + std::to_string(i));
        ASSERT_EQ(seenSave(path, pop3State(ids)), 1);
        SeenState state;
        ASSERT_EQ(seenLoad(path, &state), SEEN_LOADED);
        ASSERT_EQ(int(state.ids.size()), c.kept);
        // front and back must not be called on an empty list, which is what the first case loads.
        if (c.kept > 0) {
            // The first id kept stands as far into the list as ids were dropped. With 30000 on the
            // server and 10000 kept, that is ids[20000], or "uid20000".
            EXPECT_EQ(state.ids.front(), ids[c.onServer - c.kept]);
            EXPECT_EQ(state.ids.back(), ids.back());
        }
    }
}

// A null variable is unset and "" is set but empty; the cases keep the two apart.
struct PathCase {
    const char *name;
    const char *xdg;    // XDG_STATE_HOME, null: unset
    const char *home;   // HOME, null: unset
    const char *program;
    const char *path;   // null: no path
};

// An absolute XDG_STATE_HOME wins. Empty, relative or unset, it gives way to .local/state under
// HOME, which must be absolute as well, or there is no path. The program name becomes the file
// name, so a name that is empty, is ".." or holds a slash is refused, as it could lead out of the
// folder.
TEST(SeenPath, FromTheEnvironment)
{
    const PathCase cases[] = {
        {"state home", "/x/state", "/home/u", "pollnap", "/x/state/pollnap/pollnap.seen"},
        {"home alone", nullptr, "/home/u", "pollnap", "/home/u/.local/state/pollnap/pollnap.seen"},
        {"empty state home", "", "/home/u", "pollnap", "/home/u/.local/state/pollnap/pollnap.seen"},
        {"relative state home ignored", "state", "/home/u", "pollnap", "/home/u/.local/state/pollnap/pollnap.seen"},
        {"program's own name", nullptr, "/home/u", "work", "/home/u/.local/state/pollnap/work.seen"},
        {"neither", nullptr, nullptr, "pollnap", nullptr},
        {"relative home", nullptr, "home", "pollnap", nullptr},
        {"name with a slash", nullptr, "/home/u", "../x", nullptr},
        {"dot dot", nullptr, "/home/u", "..", nullptr},
        {"empty name", nullptr, "/home/u", "", nullptr},
    };
    for (const PathCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets or unsets both variables, so none depends on the one before it or on the
        // environment the tests were started from.
        c.xdg ? setenv("XDG_STATE_HOME", c.xdg, 1) : unsetenv("XDG_STATE_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        // A recognisable value shows that a failed call leaves the caller's string as it was.
        std::string path = "unchanged";
        EXPECT_EQ(seenPath(c.program, &path), c.path ? 1 : 0);
        EXPECT_EQ(path, c.path ? c.path : "unchanged");
    }
}

// A disk that fills up mid-write (here a file size limit): the save fails,
// the old state stays whole and no temporary file is left behind.
TEST_F(SeenTest, WriteFailureLeavesNoTrace)
{
    ASSERT_EQ(seenSave(path, imapState(7, 8)), 1);
    std::vector<std::string> ids;
    // The ids with their line ends take 40 + 450 + 5400 = 5890 bytes, past the limit of 4096 set
    // below. With far fewer ids the save would fit and the test would prove nothing.
    for (int i = 0; i < 1000; i++) ids.push_back("id" + std::to_string(i));
    // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets the
    // write return an error, as a full disk would. The signal setting and the limit both last for
    // the rest of the process, so a test that writes larger files must not run after this one in
    // it.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {4096, 4096};
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    EXPECT_EQ(seenSave(path, pop3State(ids)), 0);
    SeenState state;
    EXPECT_EQ(seenLoad(path, &state), SEEN_LOADED);
    expectSame(state, imapState(7, 8));
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"pollnap.seen"});
}

// The end is not included: numbered(0, 3) gives m0, m1 and m2, so each id's number is also its
// index.
static std::vector<std::string> numbered(int from, int to)
{
    std::vector<std::string> ids;
    for (int i = from; i < to; i++) ids.push_back("m" + std::to_string(i));
    return ids;
}

struct NewIdsCase {
    const char *name;
    SeenState state;
    std::vector<std::string> server;
    // Indexes into server, not the ids themselves.
    std::vector<size_t> fresh;
};

// A state of another kind, or none yet, announces nothing, or the first check would report the
// whole mailbox as new. An empty POP3 state is different: the mailbox was seen empty, so all that
// is there now is new. Ids are looked up by value, so their order in the state does not matter.
TEST(SeenNew, Pop3IdsNotKnown)
{
    const std::vector<NewIdsCase> cases = {
        {"first check", SeenState(), {"a", "b"}, {}},
        {"IMAP state", imapState(1, 2), {"a", "b"}, {}},
        {"nothing changed", pop3State({"a", "b"}), {"a", "b"}, {}},
        {"one arrived", pop3State({"a", "b"}), {"a", "b", "c"}, {2}},
        {"one read and deleted, one arrived", pop3State({"a", "b"}), {"b", "c"}, {1}},
        {"empty mailbox known", pop3State({}), {"a"}, {0}},
        {"all gone", pop3State({"a"}), {}, {}},
        {"order does not matter", pop3State({"b", "a"}), {"a", "x", "b"}, {1}},
    };
    for (const NewIdsCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(seenNewIds(c.state, c.server), c.fresh);
    }
}

// A mailbox past the bound: what was forgotten for being old is not
// announced; what arrived is.
TEST(SeenNew, Pop3BeyondTheBound)
{
    // With the bound at 10000 this is m0 to m10499. The erase below drops the first 500, so the
    // state knows m500 to m10499.
    std::vector<std::string> server = numbered(0, SEEN_IDS_MAX + 500);
    SeenState known = pop3State(server);
    known.ids.erase(known.ids.begin(), known.ids.end() - SEEN_IDS_MAX);   // as a save keeps them
    EXPECT_TRUE(seenNewIds(known, server).empty());
    // Three more arrive at the end, m10500 to m10502, and only their indexes may come back,
    // although m0 to m499 are not in the state either.
    std::vector<std::string> more = numbered(0, SEEN_IDS_MAX + 503);
    EXPECT_EQ(seenNewIds(known, more), (std::vector<size_t>{SEEN_IDS_MAX + 500, SEEN_IDS_MAX + 501, SEEN_IDS_MAX + 502}));
}

struct FirstUidCase {
    const char *name;
    SeenState state;
    uint32_t uidValidity;
    // 0 means that there is nothing to announce; IMAP gives no message the UID 0.
    uint32_t first;
};

// The answer is one past the highest UID seen, so 41 gives 42 and 0 gives 1. When UIDVALIDITY
// differs, the old UIDs say nothing about the mailbox, and the answer is 0. At 4294967295 there is
// no next 32-bit UID, so this case guards the addition against wrapping round.
TEST(SeenNew, ImapFirstNewUid)
{
    const FirstUidCase cases[] = {
        {"first check", SeenState(), 7, 0},
        {"POP3 state", pop3State({"a"}), 7, 0},
        {"known mailbox", imapState(7, 41), 7, 42},
        {"nothing announced yet", imapState(7, 0), 7, 1},
        {"mailbox made anew", imapState(7, 41), 8, 0},
        {"no higher UID", imapState(7, 4294967295u), 7, 0},
    };
    for (const FirstUidCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(seenFirstNewUid(c.state, c.uidValidity), c.first);
    }
}
