// The profile on real files: the profile services themselves, then the
// account's load and save through them.
#include "tests/settings/fixture.h"

#include "platform/prf.h"
#include "tests/support/capture.h"
#include "tests/support/overrides.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string_view>
#include <vector>

using namespace std::literals;

namespace {

std::string bytesOf(const void *p, size_t n) { return std::string(static_cast<const char *>(p), n); }

// The value's bytes through a fresh handle, or "absent".
std::string query(const std::string &path, const char *app, const char *key)
{
    HINI hini = PrfOpenProfile(1, path.c_str());
    if (!hini) return "no profile";
    char buf[1024];
    ULONG size = sizeof buf;
    BOOL ok = PrfQueryProfileData(hini, app, key, buf, &size);
    PrfCloseProfile(hini);
    return ok ? bytesOf(buf, size) : "absent";
}

mode_t modeOf(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

std::set<std::string> filesIn(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

std::string padded(std::string_view s, size_t size)
{
    std::string out(s);
    out.resize(size, '\0');
    return out;
}

}  // namespace

/* The profile services */

using Prf = ProfileTest;

TEST_F(Prf, ValuesKeepTheirExactBytesAndSize)
{
    std::string every;
    for (int i = 0; i < 256; i++) every += char(i);
    const std::pair<const char *, std::string> values[] = {
        {"EVERY", every},
        {"EMPTY", ""},
        {"ZEROS", std::string(10, '\0')},
        {"TRAILING", "a\0b\0\0"s},
        {"LEADING", "\0\0x"s},
        {"SPECIAL", "a b;c,d=e\"f\\g%h#i[j]k\n"},
    };
    HINI hini = PrfOpenProfile(1, path.c_str());
    ASSERT_NE(hini, 0u);
    for (const auto &[key, bytes] : values)
        EXPECT_TRUE(PrfWriteProfileData(hini, "app", key, bytes.data(), ULONG(bytes.size())));
    EXPECT_TRUE(PrfCloseProfile(hini));

    for (const auto &[key, bytes] : values) EXPECT_EQ(query(path, "app", key), bytes) << key;
    EXPECT_EQ(query(path, "app", "NONE"), "absent");
    EXPECT_EQ(query(path, "other", "EVERY"), "absent");
}

TEST_F(Prf, QueryLeavesTheBufferAloneWhenAbsentOrTooSmall)
{
    HINI hini = PrfOpenProfile(1, path.c_str());
    ASSERT_NE(hini, 0u);
    ASSERT_TRUE(PrfWriteProfileData(hini, "app", "KEY", "12345", 5));
    // A value written is seen through the same handle before it is closed.
    char buf[8];
    memset(buf, '#', sizeof buf);
    ULONG size = 5;
    EXPECT_TRUE(PrfQueryProfileData(hini, "app", "KEY", buf, &size));
    EXPECT_EQ(bytesOf(buf, 8), "12345###");
    EXPECT_EQ(size, 5u);

    memset(buf, '#', sizeof buf);
    size = 4;
    EXPECT_FALSE(PrfQueryProfileData(hini, "app", "KEY", buf, &size));
    EXPECT_EQ(size, 0u);
    size = sizeof buf;
    EXPECT_FALSE(PrfQueryProfileData(hini, "app", "OTHER", buf, &size));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(bytesOf(buf, 8), "########");
    EXPECT_TRUE(PrfCloseProfile(hini));
}

// Reading never leaves a file behind: it is made by the first close after a write.
TEST_F(Prf, OpeningDoesNotMakeTheFile)
{
    HINI hini = PrfOpenProfile(1, path.c_str());
    ASSERT_NE(hini, 0u);
    char buf[4];
    ULONG size = sizeof buf;
    EXPECT_FALSE(PrfQueryProfileData(hini, "app", "KEY", buf, &size));
    EXPECT_TRUE(PrfCloseProfile(hini));
    EXPECT_FALSE(exists());
}

TEST_F(Prf, OpenFailsWhereNoProfileCanBe)
{
    EXPECT_EQ(PrfOpenProfile(1, (dir + "/missing/pollnap.ini").c_str()), 0u);
    EXPECT_EQ(PrfOpenProfile(1, dir.c_str()), 0u);   // a folder
    EXPECT_EQ(PrfOpenProfile(1, ""), 0u);
    EXPECT_EQ(PrfOpenProfile(1, nullptr), 0u);
}

TEST_F(Prf, StaleHandleFindsNothing)
{
    HINI hini = PrfOpenProfile(1, path.c_str());
    ASSERT_TRUE(PrfCloseProfile(hini));
    char buf[4];
    ULONG size = sizeof buf;
    EXPECT_FALSE(PrfQueryProfileData(hini, "app", "KEY", buf, &size));
    EXPECT_FALSE(PrfWriteProfileData(hini, "app", "KEY", "x", 1));
    EXPECT_FALSE(PrfCloseProfile(hini));
    EXPECT_FALSE(PrfCloseProfile(0));
}

// Values of other applications, and other keys of this one, survive a write.
TEST_F(Prf, WriteKeepsWhatElseTheFileHolds)
{
    writeText("[other]\nKEY=3:abc\nNOTE=written by hand\n\n[app]\nOLD=1:o\nKEY=1:x\n");
    HINI hini = PrfOpenProfile(1, path.c_str());
    ASSERT_TRUE(PrfWriteProfileData(hini, "app", "KEY", "new", 3));
    ASSERT_TRUE(PrfCloseProfile(hini));
    EXPECT_EQ(query(path, "app", "KEY"), "new");
    EXPECT_EQ(query(path, "app", "OLD"), "o");
    EXPECT_EQ(query(path, "other", "KEY"), "abc");
    EXPECT_NE(readText().find("NOTE=written by hand"), std::string::npos) << readText();
}

// A profile that is a link: the file it names is made or replaced, the link stays.
TEST_F(Prf, WriteThroughALinkReplacesItsTarget)
{
    std::string target = dir + "/real.ini";
    std::filesystem::create_symlink("real.ini", path);
    for (const char *value : {"first", "second"}) {
        HINI hini = PrfOpenProfile(1, path.c_str());
        ASSERT_TRUE(PrfWriteProfileData(hini, "app", "KEY", value, ULONG(strlen(value))));
        ASSERT_TRUE(PrfCloseProfile(hini));
        EXPECT_TRUE(std::filesystem::is_symlink(path));
        EXPECT_EQ(query(target, "app", "KEY"), value);
    }
}

// A save that comes within the millisecond of the file it replaces, at the
// same size, is still read back: as saves close together, or one right after
// another program wrote the file, would otherwise leave the old values to be
// read and written back. Rounds make the shared millisecond likely.
TEST_F(Prf, ASaveWithinTheMillisecondOfTheLastIsReadBack)
{
    std::ofstream(path) << "[app]\nKEY=3:old\n";
    ASSERT_EQ(query(path, "app", "KEY"), "old");
    for (int round = 0; round < 400; round++) {
        const char *value = round % 2 ? "two" : "one";
        HINI hini = PrfOpenProfile(1, path.c_str());
        ASSERT_TRUE(PrfWriteProfileData(hini, "app", "KEY", value, 3));
        ASSERT_TRUE(PrfCloseProfile(hini));
        ASSERT_EQ(query(path, "app", "KEY"), value) << "round " << round;
    }
}

// Which links Save writes through. Another user's link, as one planted in a
// shared folder would be, or a link that leads into another user's folder,
// is refused and nothing changes; the user's own link into the user's own
// folder is written through, and what it leads to ends 0600. Rows that need
// another owner need root to make them.
TEST_F(Prf, OnlyTheUsersOwnLinksIntoTheUsersOwnFoldersAreWrittenThrough)
{
    const uid_t other = 65534;
    struct Row {
        const char *name;
        const char *target;     // where the link points, relative to the test's folder
        bool linkIsOthers;      // the link itself belongs to another user
        bool written;           // Save writes through it
    } rows[] = {
        {"own link to an own file", "real.ini", false, true},
        {"own link to nothing yet", "new.ini", false, true},
        {"another user's link", "real.ini", true, false},
        {"own link into another user's folder", "theirs/their.ini", false, false},
        {"own link to a link", "chain.ini", false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        bool needsRoot = row.linkIsOthers || std::string(row.target).rfind("theirs/", 0) == 0;
        if (needsRoot && geteuid() != 0) continue;
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir + "/theirs");
        chmod(dir.c_str(), 0700);
        for (const char *file : {"/real.ini", "/theirs/their.ini"}) {
            std::ofstream(dir + file) << "[app]\nKEY=3:old\n";
            chmod((dir + file).c_str(), 0644);
        }
        std::filesystem::create_symlink("real.ini", dir + "/chain.ini");
        if (geteuid() == 0) {
            ASSERT_EQ(chown((dir + "/theirs").c_str(), other, other), 0);
            ASSERT_EQ(chown((dir + "/theirs/their.ini").c_str(), other, other), 0);
        }
        std::filesystem::create_symlink(row.target, path);
        if (row.linkIsOthers) {
            ASSERT_EQ(lchown(path.c_str(), other, other), 0);
        }

        HINI hini = PrfOpenProfile(1, path.c_str());
        ASSERT_TRUE(hini);
        ASSERT_TRUE(PrfWriteProfileData(hini, "app", "KEY", "new", 3));
        EXPECT_EQ(PrfCloseProfile(hini), row.written ? TRUE : FALSE);
        EXPECT_TRUE(std::filesystem::is_symlink(path)) << "the link stays a link";
        std::string target = dir + "/" + row.target;
        if (row.written) {
            EXPECT_EQ(query(target, "app", "KEY"), "new");
            EXPECT_EQ(modeOf(target), 0600u);
        } else if (std::filesystem::is_regular_file(target)) {
            EXPECT_EQ(query(target, "app", "KEY"), "old");
            EXPECT_EQ(modeOf(target), 0644u);
        }
        for (const auto &folder : {dir, dir + "/theirs"}) {
            for (const auto &name : filesIn(folder))
                EXPECT_EQ(name.find(".ini."), std::string::npos) << "a temporary file was left: " << name;
        }
    }
}

/* Save */

TEST_F(ProfileTest, SaveWritesFourValuesOfFixedSize)
{
    AccountSettings a = makeAccount("mail.example.com", "alice", "s3cret", 300);
    storeAccount(&a);
    ASSERT_EQ(saveAccount(1), 1);

    EXPECT_EQ(query(path, "pollnap", "HOST"), padded("mail.example.com", 128));
    EXPECT_EQ(query(path, "pollnap", "USER"), padded("alice", 128));
    char pass[ACCOUNT_TEXT_SIZE];
    scramblePass("s3cret", "alice", pass);
    EXPECT_EQ(query(path, "pollnap", "PASS"), bytesOf(pass, 128));
    EXPECT_EQ(query(path, "pollnap", "TIME"), "\x2c\x01\0\0"s);
}

// What a person sees in an editor: the host and user as they are, the
// password scrambled, the interval as its four bytes (300 = 0x12C).
TEST_F(ProfileTest, SavedProfileIsReadableText)
{
    AccountSettings a = makeAccount("mail.example.com", "alice", "s3cret", 300);
    storeAccount(&a);
    ASSERT_EQ(saveAccount(1), 1);
    EXPECT_EQ(readText(),
              "[pollnap]\n"
              "HOST=128:mail.example.com\n"
              "PASS=128:%12_%0A%11%00%15l\n"
              "TIME=4:%2C%01\n"
              "USER=128:alice\n");
}

TEST_F(ProfileTest, SaveThenLoadGivesTheAccountBack)
{
    std::string longest(127, 'h');
    AccountSettings a = makeAccount(longest.c_str(), "bob", std::string(127, 'p').c_str(), -5);
    storeAccount(&a);
    ASSERT_EQ(saveAccount(1), 1);
    EXPECT_EQ(query(path, "pollnap", "HOST").size(), 128u);
    EXPECT_EQ(query(path, "pollnap", "PASS").size(), 128u);
    AccountSettings other = makeAccount("x", "y", "z", 1);
    storeAccount(&other);
    loadAccount(1);
    EXPECT_ACCOUNT(currentAccount(), longest.c_str(), "bob", std::string(127, 'p').c_str(), -5);
}

TEST_F(ProfileTest, SaveWithoutUserWritesZeroPassword)
{
    AccountSettings a = makeAccount("mail", "", "secret", 30);
    storeAccount(&a);
    ASSERT_EQ(saveAccount(1), 1);
    EXPECT_EQ(query(path, "pollnap", "PASS"), std::string(128, '\0'));
    storeAccount(&a);
    loadAccount(1);
    EXPECT_ACCOUNT(currentAccount(), "mail", "", "secret", 30);   // PASS passed over: the field as it was
    AccountSettings empty = makeAccount("", "", "", 30);
    storeAccount(&empty);
    loadAccount(1);
    EXPECT_ACCOUNT(currentAccount(), "mail", "", "", 30);
}

// The profile holds a password: a new one is its owner's alone, whatever the umask.
TEST_F(ProfileTest, NewProfileIsOwnerOnly)
{
    AccountSettings a = makeAccount("mail", "alice", "pw", 30);
    storeAccount(&a);
    mode_t old = umask(0);
    int saved = saveAccount(1);
    umask(old);
    ASSERT_EQ(saved, 1);
    EXPECT_EQ(modeOf(path), 0600u);
}

// A profile holds a password: Save leaves it 0600 whatever mode a profile
// made by hand had, in a folder open to all or not.
TEST_F(ProfileTest, SaveLeavesAnExistingProfileOwnerOnly)
{
    const struct {
        mode_t file, folder;
    } rows[] = {{0644, 0755}, {0640, 0750}, {0666, 0755}, {0604, 0711}, {0400, 0700}, {0600, 0755}};
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << std::oct << row.file << " in " << row.folder);
        writeText("[pollnap]\nHOST=4:old\n");
        chmod(path.c_str(), row.file);
        chmod(dir.c_str(), row.folder);
        AccountSettings a = makeAccount("mail", "alice", "pw", 30);
        storeAccount(&a);
        ASSERT_EQ(saveAccount(1), 1);
        EXPECT_EQ(modeOf(path), 0600u);
        EXPECT_EQ(modeOf(dir), row.folder) << "a folder Save did not make keeps its mode";
        EXPECT_EQ(query(path, "pollnap", "HOST"), padded("mail", 128));
    }
}

TEST_F(ProfileTest, SaveIntoMissingFolderSaysSo)
{
    std::string missing = dir + "/missing/pollnap.ini";
    setIdentity(missing, "pollnap");
    StdoutCapture out;
    EXPECT_EQ(saveAccount(1), 0);
    EXPECT_EQ(out.lines(), std::vector<std::string>{"Profile " + missing + " not saved: cannot open it"});
}

namespace {

// Whether a file can be made in dir; as root, permission bits bind only
// without the capabilities that override them, so those are dropped from
// the calling thread's effective set while the test needs it.
bool canCreateIn(const std::string &dir)
{
    std::string probe = dir + "/probe";
    int fd = open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    if (fd < 0) return false;
    close(fd);
    unlink(probe.c_str());
    return true;
}

// Saves, and gives the result and the lines that Save wrote.
int saveTelling(std::vector<std::string> *lines)
{
    StdoutCapture out;
    int saved = saveAccount(1);
    *lines = out.lines();
    return saved;
}

}  // namespace

TEST_F(ProfileTest, SaveIntoReadOnlyFolderSaysSoAndKeepsTheProfile)
{
    AccountSettings a = makeAccount("old.host", "alice", "pw", 30);
    storeAccount(&a);
    ASSERT_EQ(saveAccount(1), 1);
    std::string before = readText();

    chmod(dir.c_str(), 0555);
    if (canCreateIn(dir)) setOverrides(false);
    if (canCreateIn(dir)) {
        setOverrides(true);
        GTEST_SKIP() << "the folder stays writable for this user";
    }
    a = makeAccount("new.host", "bob", "pw2", 60);
    storeAccount(&a);
    std::vector<std::string> lines;
    int saved = saveTelling(&lines);
    setOverrides(true);
    EXPECT_EQ(saved, 0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(isNoKeyringLine(lines[0])) << lines[0];
    EXPECT_EQ(lines[1], "Profile " + path + " not saved: cannot write it");
    EXPECT_EQ(readText(), before);
    EXPECT_EQ(filesIn(dir), std::set<std::string>{"pollnap.ini"});
}

// A full disk (here: a file size limit) while the new profile is written
// leaves the old one whole and nothing else behind.
TEST_F(ProfileTest, SaveOnFullDiskKeepsTheProfile)
{
    std::string big = "[other]\n";
    for (int i = 0; i < 400; i++) big += "KEY" + std::to_string(i) + "=40:" + std::string(40, 'x') + "\n";
    writeText(big + "\n[pollnap]\nHOST=8:old.host\n");
    std::string before = readText();

    AccountSettings a = makeAccount("new.host", "bob", "pw", 60);
    storeAccount(&a);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = {4096, old.rlim_max};
    int saved;
    std::vector<std::string> lines;
    {
        StdoutCapture out;
        setrlimit(RLIMIT_FSIZE, &small);
        saved = saveAccount(1);
        setrlimit(RLIMIT_FSIZE, &old);
        lines = out.lines();
    }
    EXPECT_EQ(saved, 0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(isNoKeyringLine(lines[0])) << lines[0];
    EXPECT_EQ(lines[1], "Profile " + path + " not saved: cannot write it");
    EXPECT_EQ(readText(), before);
    EXPECT_EQ(filesIn(dir), std::set<std::string>{"pollnap.ini"});
}

/* Load */

TEST_F(ProfileTest, LoadWithoutProfileKeepsDefaultsAndMakesNoFile)
{
    loadAccount(1);
    EXPECT_ACCOUNT(currentAccount(), "", "", "", 30);
    EXPECT_FALSE(exists());
}

// A profile that cannot be read leaves the defaults, and Save does not put
// its own in the place of what it could not read.
TEST_F(ProfileTest, UnreadableProfileKeepsDefaults)
{
    writeText("[pollnap]\nHOST=4:mail\n");
    chmod(path.c_str(), 0);
    auto readable = [&] {
        int fd = open(path.c_str(), O_RDONLY);
        if (fd >= 0) close(fd);
        return fd >= 0;
    };
    if (readable()) setOverrides(false);
    if (readable()) {
        setOverrides(true);
        GTEST_SKIP() << "the file stays readable for this user";
    }
    loadAccount(1);
    EXPECT_ACCOUNT(currentAccount(), "", "", "", 30);
    AccountSettings a = makeAccount("new.host", "bob", "pw", 60);
    storeAccount(&a);
    std::vector<std::string> lines;
    int saved = saveTelling(&lines);
    setOverrides(true);
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(lines, std::vector<std::string>{"Profile " + path + " not saved: cannot open it"});
    EXPECT_EQ(readText(), "[pollnap]\nHOST=4:mail\n");
}

TEST_F(ProfileTest, LoadOfAFolderKeepsDefaults)
{
    std::filesystem::create_directory(path);
    loadAccount(1);
    EXPECT_ACCOUNT(currentAccount(), "", "", "", 30);
}

// Absent and empty values leave their fields as they were; PASS is
// descrambled with the user name the account already has.
TEST_F(ProfileTest, AbsentOrEmptyValuesLeaveTheFields)
{
    char pass[ACCOUNT_TEXT_SIZE];
    scramblePass("newpw", "olduser", pass);
    HINI hini = PrfOpenProfile(1, path.c_str());
    ASSERT_TRUE(PrfWriteProfileData(hini, "pollnap", "HOST", "", 0));
    ASSERT_TRUE(PrfWriteProfileData(hini, "pollnap", "PASS", pass, sizeof pass));
    ASSERT_TRUE(PrfCloseProfile(hini));
    EXPECT_NE(readText().find("HOST=0:\n"), std::string::npos) << readText();

    AccountSettings a = makeAccount("old.host", "olduser", "oldpass", 99);
    storeAccount(&a);
    loadAccount(1);
    EXPECT_ACCOUNT(currentAccount(), "old.host", "olduser", "newpw", 99);
}

namespace {

std::string repeat(const std::string &s, int n)
{
    std::string out;
    while (n-- > 0) out += s;
    return out;
}

struct LoadCase {
    const char *what;
    std::string profile;  // the file's text
    std::string host, user, password;
    LONG interval;
};

// PASS of "pw" under "alice": p^a w^l, the terminator meets 'i'.
#define PW_ALICE "PASS=128:%11%1Bi\n"

const LoadCase loadCases[] = {
    {"empty file", "", "", "", "", 30},
    {"complete, without TIME", "[pollnap]\nHOST=128:mail\nUSER=128:alice\n" PW_ALICE, "mail", "alice", "pw", 30},
    {"TIME 0", "[pollnap]\nHOST=128:mail\nUSER=128:alice\n" PW_ALICE "TIME=4:\n", "mail", "alice", "pw", 0},
    {"TIME negative", "[pollnap]\nTIME=4:%FF%FF%FF%FF\n", "", "", "", -1},
    {"TIME 2 bytes", "[pollnap]\nTIME=2:%05\n", "", "", "", 30},
    {"TIME 8 bytes", "[pollnap]\nTIME=8:%05\n", "", "", "", 30},
    {"USER absent, PASS present", "[pollnap]\nHOST=128:mail\n" PW_ALICE, "mail", "", "", 30},
    {"USER empty, PASS present", "[pollnap]\nHOST=128:mail\nUSER=128:\n" PW_ALICE, "mail", "", "", 30},
    {"another program's values", "[other]\nHOST=128:mail\nUSER=128:alice\n" PW_ALICE, "", "", "", 30},
    {"HOST over 128 bytes", "[pollnap]\nHOST=129:mail\n", "", "", "", 30},
    {"HOST without zero byte", "[pollnap]\nHOST=128:" + repeat("a", 128) + "\n", repeat("a", 127), "", "", 30},
    {"short HOST without zero byte", "[pollnap]\nHOST=4:mail\n", "mail", "", "", 30},
    {"HOST typed without its size", "[pollnap]\nHOST=mail.example.com\n", "", "", "", 30},
    {"HOST longer than its size", "[pollnap]\nHOST=2:mail\n", "", "", "", 30},
    {"HOST with a broken escape", "[pollnap]\nHOST=128:ma%G1il\n", "", "", "", 30},
    {"HOST with an unquoted comma", "[pollnap]\nHOST=128:ma,il\n", "", "", "", 30},
    {"HOST typed by hand", "[pollnap]\nHOST=128:m\xc3\xa4il example\n", "m\xc3\xa4il example", "", "", 30},
    {"PASS without terminator", "[pollnap]\nUSER=128:b\nPASS=128:" + repeat("%01", 128) + "\n", "", "b", "", 30},
    {"PASS over 128 bytes", "[pollnap]\nUSER=128:alice\nPASS=129:%11%1Bi\n", "", "alice", "", 30},
    {"binary junk", "\x7f" "ELF\x01\x01\x01\0\0\0[[[\n=\xff\xfe\n\0\0;\n"s, "", "", "", 30},
    {"junk around a good value", "garbage line\n[pollnap]\nnoise\nHOST=128:mail\n[broken\n", "mail", "", "", 30},
};

}  // namespace

TEST_F(ProfileTest, LoadTable)
{
    int row = 0;
    for (const auto &c : loadCases) {
        SCOPED_TRACE(c.what);
        // A profile of its own for each row: QSettings would take a file
        // rewritten within the same millisecond at the same size for the
        // one it read before.
        path = dir + "/row" + std::to_string(row++) + ".ini";
        setIdentity(path, "pollnap");
        writeText(c.profile);
        AccountSettings defaults = makeAccount("", "", "", 30);
        storeAccount(&defaults);
        loadAccount(1);
        EXPECT_ACCOUNT(currentAccount(), c.host.c_str(), c.user.c_str(), c.password.c_str(), c.interval);
    }
}
