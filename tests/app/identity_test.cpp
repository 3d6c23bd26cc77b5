// The program's name and profile path from the name it was started under.
#include "app/identity.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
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

}  // namespace
