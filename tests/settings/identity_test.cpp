// The program's name and profile path from the name it was started under.
#include "settings/identity.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Runs in a directory of its own with an empty PATH, so that no search hits
// by accident.
class Identity : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("pollnap-identity-" + std::to_string(getpid()));
        fs::create_directories(root / "cwd");
        fs::create_directories(root / "bin");
        oldCwd = fs::current_path();
        fs::current_path(root / "cwd");
        setenv("PATH", (root / "bin").c_str(), 1);
    }
    void TearDown() override
    {
        fs::current_path(oldCwd);
        fs::remove_all(root);
    }
    void touch(const fs::path &p) { std::ofstream(p) << "x"; }
    fs::path root, oldCwd;
};

struct Case {
    const char *argv0;
    const char *name;
    const char *profile;
};

TEST_F(Identity, NamesThatAreNotSearchedFor)
{
    const Case cases[] = {
        {"D:\\APPS\\NOTIFY.EXE", "NOTIFY", "D:\\APPS\\NOTIFY.ini"},
        {"d:/tools/my.notify.exe", "my.notify", "d:/tools/my.notify.ini"},
        {"D:\\my.dir\\notify", "notify", "D:\\my.dir\\notify.ini"},
        {"..\\notify", "notify", "..\\notify.ini"},
        {"D:\\APPS\\", "", "D:\\APPS\\.ini"},
        {"D:\\apps/bin\\notify.exe", "notify", "D:\\apps/bin\\notify.ini"},
        {"/usr/bin/a.b.c.exe", "a.b.c", "/usr/bin/a.b.c.ini"},
        {"./pollnap", "pollnap", "./pollnap.ini"},
        {"notify", "notify", "notify.ini"},          // searched, not found
        {".notify", "", ".ini"},                     // searched, not found
        {"", "", ".ini"},
    };
    for (const Case &c : cases) {
        initIdentity(c.argv0);
        EXPECT_STREQ(programName, c.name) << c.argv0;
        EXPECT_STREQ(profilePath, c.profile) << c.argv0;
    }
}

// No name is ever searched for, in the current directory or along PATH: a
// file of the same name planted there is no reason to read a profile beside
// it. The name is taken as it stands.
TEST_F(Identity, NoNameIsSearchedFor)
{
    fs::create_directories(root / "cwd" / "sub");
    for (const char *planted : {"cwd/notify", "cwd/sub/notify", "cwd/NOTIFY.EXE", "bin/notify", "bin/NOTIFY.EXE"})
        touch(root / planted);
    const Case cases[] = {
        {"notify", "notify", "notify.ini"},
        {"NOTIFY.EXE", "NOTIFY", "NOTIFY.ini"},
        {"sub/notify", "notify", "sub/notify.ini"},
        {"./notify", "notify", "./notify.ini"},
    };
    for (const Case &c : cases) {
        initIdentity(c.argv0);
        EXPECT_STREQ(programPath, c.argv0);
        EXPECT_STREQ(programName, c.name) << c.argv0;
        EXPECT_STREQ(profilePath, c.profile) << c.argv0;
    }
}

// The running program: the folder is the test program's own, wherever the
// current directory is and whatever argv0 says; the name is argv0's file
// name, so that a link or a copy under another name keeps its own profile.
TEST_F(Identity, TheRunningProgramsFolderWithTheNameItWasStartedAs)
{
    fs::path self = fs::read_symlink("/proc/self/exe");
    std::string folder = self.parent_path().string();
    touch(root / "cwd" / "hamster");   // planted in the current directory: passed over
    const struct {
        const char *argv0;
        std::string name, path;
    } cases[] = {
        {"hamster", "hamster", folder + "/hamster"},
        {"./hamster", "hamster", folder + "/hamster"},
        {"/somewhere/else/pollnap", "pollnap", folder + "/pollnap"},
        {"notify.exe", "notify", folder + "/notify.exe"},
        {"", self.stem().string(), self.string()},
    };
    for (const auto &c : cases) {
        initRunningIdentity(c.argv0);
        EXPECT_EQ(std::string(programName), c.name) << c.argv0;
        EXPECT_EQ(std::string(programPath), c.path) << c.argv0;
    }
}

// Nothing is overflowed: a name that does not fit leaves every string
// empty, and a profile path that would not fit is refused, not cut.
TEST_F(Identity, NamesTooLongForTheBuffersAreRefused)
{
    std::string tooLong = "/" + std::string(300, 'a') + "/pollnap";
    initIdentity(tooLong.c_str());
    EXPECT_STREQ(programPath, "");
    EXPECT_STREQ(programName, "");
    EXPECT_STREQ(profilePath, "");

    std::string fits = "/" + std::string(250, 'b') + "/pollnap";   // 259 with ".ini": too long
    fits.resize(255);
    initIdentity(fits.c_str());
    EXPECT_EQ(std::string(programPath), fits);
    EXPECT_STREQ(profilePath, "");

    std::string withExtension = std::string(250, 'c') + "/p.exe";   // 256: too long for the path
    initIdentity(withExtension.c_str());
    EXPECT_STREQ(programName, "");
}

}  // namespace

namespace {

// Where the profile lives, in the cases that do not depend on who runs the
// test: a folder that does not exist is one nobody can write into. The
// cases that do (read-only folders, unreadable profiles) run as an
// unprivileged user in profile_location.py.
class ProfileHome : public Identity {
protected:
    void SetUp() override
    {
        Identity::SetUp();
        fs::create_directories(root / "xdg");
        fs::create_directories(root / "home");
        setenv("XDG_CONFIG_HOME", (root / "xdg").c_str(), 1);
        setenv("HOME", (root / "home").c_str(), 1);
    }
    std::string xdg(const char *file) { return (root / "xdg" / "pollnap" / file).string(); }
};

// Beside the program only in a folder of the user's alone; root, who owns
// every system folder, always has its own. A profile or a link that is
// there already changes nothing: in another's folder it may be planted.
TEST_F(ProfileHome, BesideTheProgramOnlyInAFolderOfTheUsersAlone)
{
    fs::path gone = root / "gone";
    std::string xdgHome = (root / "xdg").string();
    std::string dotConfig = (root / "home" / ".config" / "pollnap" / "pollnap.ini").string();
    const char *unset = nullptr;
    for (const char *folder : {"own", "group", "shared", "sticky", "linked"}) fs::create_directories(root / folder);
    chmod((root / "own").c_str(), 0755);
    chmod((root / "group").c_str(), 0775);
    chmod((root / "shared").c_str(), 0777);
    chmod((root / "sticky").c_str(), 01777);
    chmod((root / "linked").c_str(), 0757);
    fs::create_symlink(root / "elsewhere.ini", root / "linked" / "pollnap.ini");
    touch(root / "shared" / "pollnap.ini");
    std::string own = (root / "own" / "pollnap.ini").string();
    struct Where {
        std::string argv0;
        const char *xdgHome;   // XDG_CONFIG_HOME; nullptr: unset
        std::string profile;
    } cases[] = {
        {(root / "own" / "pollnap").string(), "", geteuid() == 0 ? dotConfig : own},
        {(root / "group" / "pollnap").string(), xdgHome.c_str(), xdg("pollnap.ini")},
        {(root / "shared" / "pollnap").string(), xdgHome.c_str(), xdg("pollnap.ini")},
        {(root / "sticky" / "pollnap").string(), xdgHome.c_str(), xdg("pollnap.ini")},
        {(root / "linked" / "pollnap").string(), xdgHome.c_str(), xdg("pollnap.ini")},
        {(gone / "pollnap.exe").string(), xdgHome.c_str(), xdg("pollnap.ini")},
        {(gone / "hamster").string(), xdgHome.c_str(), xdg("hamster.ini")},
        {(gone / "pollnap").string(), unset, dotConfig},
        {(gone / "pollnap").string(), "", dotConfig},
        {(gone / "pollnap").string(), "relative", dotConfig},
        {"pollnap", xdgHome.c_str(), xdg("pollnap.ini")},   // no folder: never the current one
    };
    for (const Where &c : cases) {
        if (c.xdgHome)
            setenv("XDG_CONFIG_HOME", c.xdgHome, 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        initIdentity(c.argv0.c_str());
        locateProfile();
        EXPECT_EQ(std::string(profilePath), c.profile) << c.argv0 << " " << (c.xdgHome ? c.xdgHome : "(unset)");
    }
}

// Without a home to name, or with one too long for the profile path, there
// is no profile at all rather than one in a folder that is not the user's.
TEST_F(ProfileHome, WithoutAUsableHomeThereIsNoProfile)
{
    std::string program = (root / "gone" / "pollnap").string();
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    initIdentity(program.c_str());
    locateProfile();
    EXPECT_STREQ(profilePath, "");
    std::string longHome = "/" + std::string(240, 'h');
    setenv("HOME", longHome.c_str(), 1);
    initIdentity(program.c_str());
    locateProfile();
    EXPECT_STREQ(profilePath, "");
    EXPECT_EQ(makeProfileFolder(), 1) << "nothing to make";
    EXPECT_FALSE(fs::exists(root / "gone"));
}

// Save makes every missing folder 0700, whatever the umask, and leaves the
// mode of folders that are there.
TEST_F(ProfileHome, MakeProfileFolderMakesMissingFoldersOwnerOnly)
{
    setenv("XDG_CONFIG_HOME", (root / "xdg" / "config").c_str(), 1);
    fs::permissions(root / "xdg", fs::perms(0751));
    mode_t old = umask(022);
    initIdentity((root / "gone" / "pollnap").c_str());
    locateProfile();
    ASSERT_EQ(std::string(profilePath), (root / "xdg" / "config" / "pollnap" / "pollnap.ini").string());
    EXPECT_FALSE(fs::exists(root / "xdg" / "config")) << "locating makes nothing";
    EXPECT_EQ(makeProfileFolder(), 1);
    umask(old);
    EXPECT_EQ(fs::status(root / "xdg" / "config").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(root / "xdg" / "config" / "pollnap").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(root / "xdg").permissions(), fs::perms(0751));
    EXPECT_EQ(makeProfileFolder(), 1) << "a second time";

    // A file where the folder should be.
    fs::remove_all(root / "xdg" / "config");
    std::ofstream(root / "xdg" / "config") << "x";
    EXPECT_EQ(makeProfileFolder(), 0);
}

}  // namespace
