// What the settings tests share: a folder of their own with the profile path
// in it, the account set and read as a whole, the profile's text, and the
// start-up of the account with the setup dialog it may show.
#pragma once

#include "app/startup.h"
#include "platform/testing/faults.h"
#include "settings/identity.h"
#include "platform/win.h"
#include "settings/account.h"
#include "tests/support/capture.h"
#include "tests/support/pm.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline AccountSettings makeAccount(const char *host, const char *user, const char *password, LONG interval)
{
    AccountSettings a;
    setAccountText(a.host, host);
    setAccountText(a.user, user);
    setAccountText(a.password, password);
    a.interval = interval;
    return a;
}

inline AccountSettings currentAccount()
{
    AccountSettings a;
    copyAccount(&a);
    return a;
}

inline void setIdentity(const std::string &profile, const char *name)
{
    snprintf(profilePath, sizeof profilePath, "%s", profile.c_str());
    snprintf(programName, sizeof programName, "%s", name);
}

// What Save says where no keyring answers, the reason left out: it is the
// keyring's, and these tests run with none.
inline bool isNoKeyringLine(const std::string &line)
{
    return line.rfind("password kept in the profile: no keyring: ", 0) == 0;
}

#define EXPECT_ACCOUNT(a, h, u, p, i)      \
    do {                                   \
        AccountSettings a_ = (a);          \
        EXPECT_STREQ(a_.host, h);          \
        EXPECT_STREQ(a_.user, u);          \
        EXPECT_STREQ(a_.password, p);      \
        EXPECT_EQ(a_.interval, LONG(i));   \
    } while (0)

// A fresh folder under /tmp with the profile "pollnap.ini" (not yet there) and
// the program name "pollnap"; the account at its defaults.
class ProfileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/pollnap-settings-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/pollnap.ini";
        setIdentity(path, "pollnap");
        AccountSettings defaults = makeAccount("", "", "", 30);
        storeAccount(&defaults);
        // Save asks the keyring first: never the person's own, whose bus the
        // test may have inherited. The keyring tests make a bus of their own.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    void TearDown() override
    {
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
        std::filesystem::remove_all(dir);
    }

    void writeText(const std::string &text)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::string readText()
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool exists() { return std::filesystem::exists(path); }

    std::string dir;   // the test's own folder
    std::string path;  // profilePath
};

// ProfileTest with the user-interface thread's anchor block and message
// queue, for tests in which the setup dialog shows. A test drives the dialog
// through the platform's dialog hook, which is taken off after it.
class DialogProfileTest : public PmFixture<ProfileTest> {
protected:
    void TearDown() override
    {
        PlatformSetDialogHook(nullptr, nullptr);
        PmFixture<ProfileTest>::TearDown();
    }
};

// The start-up's account step: its result and the lines it wrote.
struct InitRun {
    int result;
    std::vector<std::string> lines;
};

// setUpAccount with these arguments behind the program's name.
inline InitRun runInit(std::vector<std::string> args)
{
    args.insert(args.begin(), "pollnap");
    std::vector<char *> argv;
    for (auto &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    StdoutCapture out;
    int result = setUpAccount(1, int(args.size()), argv.data());
    return {result, out.lines()};
}
