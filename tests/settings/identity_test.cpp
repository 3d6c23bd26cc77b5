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

// A name holding a separator is never searched, even when relative and
// present in the current directory.
TEST_F(Identity, ARelativeNameWithASeparatorIsNotSearched)
{
    fs::create_directories(root / "cwd" / "sub");
    touch(root / "cwd" / "sub" / "notify");
    initIdentity("sub/notify");
    EXPECT_STREQ(programPath, "sub/notify");
}

TEST_F(Identity, ABareNameIsFoundInTheCurrentDirectoryFirst)
{
    touch(root / "bin" / "NOTIFY.EXE");
    initIdentity("NOTIFY.EXE");
    EXPECT_EQ(std::string(profilePath), (root / "bin" / "NOTIFY.ini").string());
    touch(root / "cwd" / "NOTIFY.EXE");
    initIdentity("NOTIFY.EXE");
    EXPECT_STREQ(programName, "NOTIFY");
    EXPECT_EQ(std::string(programPath), (root / "cwd" / "NOTIFY.EXE").string());
    EXPECT_EQ(std::string(profilePath), (root / "cwd" / "NOTIFY.ini").string());
}

TEST_F(Identity, PathDirectoriesAreSearchedInOrder)
{
    fs::create_directories(root / "first");
    touch(root / "first" / "pollnap");
    touch(root / "bin" / "pollnap");
    std::string path = (root / "none").string() + ":" + (root / "first").string() + ":" + (root / "bin").string();
    setenv("PATH", path.c_str(), 1);
    initIdentity("pollnap");
    EXPECT_EQ(std::string(programPath), (root / "first" / "pollnap").string());
    EXPECT_EQ(std::string(profilePath), (root / "first" / "pollnap.ini").string());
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

// The search passes over a place where the found path would not fit and
// takes the next; when the program is found only in such places, all three
// strings are empty, as for a start-up name that does not fit, and no
// profile in the current directory is used.
TEST_F(Identity, ASearchPassesOverPathsThatDoNotFit)
{
    fs::path deep = root / std::string(240, 'd');
    fs::create_directories(deep);
    touch(deep / "pollnap");
    touch(root / "bin" / "pollnap");
    std::string path = deep.string() + ":" + (root / "bin").string();
    setenv("PATH", path.c_str(), 1);
    initIdentity("pollnap");
    EXPECT_EQ(std::string(programPath), (root / "bin" / "pollnap").string());
    EXPECT_EQ(std::string(profilePath), (root / "bin" / "pollnap.ini").string());

    fs::remove(root / "bin" / "pollnap");
    initIdentity("pollnap");
    EXPECT_STREQ(programPath, "");
    EXPECT_STREQ(programName, "");
    EXPECT_STREQ(profilePath, "");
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

TEST_F(ProfileHome, BesideTheProgramWhereTheUserMayWriteOrAProfileIsThere)
{
    fs::path gone = root / "gone";
    std::string xdgHome = (root / "xdg").string();
    std::string dotConfig = (root / "home" / ".config" / "pollnap" / "pollnap.ini").string();
    const char *unset = nullptr;
    struct Where {
        std::string argv0;
        const char *xdgHome;   // XDG_CONFIG_HOME; nullptr: unset
        std::string profile;
    } cases[] = {
        {(root / "bin" / "pollnap").string(), "", (root / "bin" / "pollnap.ini").string()},
        {(gone / "pollnap.exe").string(), xdgHome.c_str(), xdg("pollnap.ini")},
        {(gone / "hamster").string(), xdgHome.c_str(), xdg("hamster.ini")},
        {(gone / "pollnap").string(), unset, dotConfig},
        {(gone / "pollnap").string(), "", dotConfig},
        {(gone / "pollnap").string(), "relative", dotConfig},
        {"pollnap", "", "pollnap.ini"},   // not found: the current folder, which is writable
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

    // A profile that is there is used, even in a folder nobody may write:
    // here a dangling link, which Save would write through.
    fs::create_directories(root / "ro");
    fs::create_symlink(root / "elsewhere.ini", root / "ro" / "pollnap.ini");
    initIdentity((root / "ro" / "pollnap").c_str());
    locateProfile();
    EXPECT_EQ(std::string(profilePath), (root / "ro" / "pollnap.ini").string());
}

// Without a home to name, or with one too long for the profile path, the
// path beside the program stays (and Save says it cannot write there).
TEST_F(ProfileHome, WithoutAUsableHomeThePathBesideStays)
{
    std::string program = (root / "gone" / "pollnap").string();
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    initIdentity(program.c_str());
    locateProfile();
    EXPECT_EQ(std::string(profilePath), program + ".ini");
    std::string longHome = "/" + std::string(240, 'h');
    setenv("HOME", longHome.c_str(), 1);
    initIdentity(program.c_str());
    locateProfile();
    EXPECT_EQ(std::string(profilePath), program + ".ini");
    EXPECT_EQ(makeProfileFolder(), 1) << "nothing to make beside the program";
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
