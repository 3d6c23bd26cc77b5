// What the worker's tests share: a window of the test's own takes the hamster
// window's place as the target of the worker's posts, the account is the real
// one (set through storeAccount), and the worker's lines are captured.
#pragma once

#include "mailwatch/biff.h"
#include "platform/win.h"
#include "settings/account.h"
#include "settings/identity.h"
#include "tests/support/capture.h"
#include "tests/support/pm.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

// A state message the worker posted: which one, and its mp1.
struct State {
    ULONG msg;
    ULONG mp1;
    bool operator==(const State &o) const { return msg == o.msg && mp1 == o.mp1; }
};

inline void PrintTo(const State &s, std::ostream *os)
{
    static const char *const names[] = {"BIFF_WAIT", "BIFF_POLL", "BIFF_MAIL", "BIFF_FAIL"};
    if (s.msg >= BIFF_WAIT && s.msg <= BIFF_FAIL) *os << names[s.msg - BIFF_WAIT];
    else *os << "message " << s.msg;
    *os << "(" << s.mp1 << ")";
}

inline const State WAIT = {BIFF_WAIT, 0};
inline const State POLL = {BIFF_POLL, 0};

class BiffFixture : public PmFixture<> {
protected:
    static constexpr ULONG SENTINEL = WM_USER + 99;   // posted by the test behind the worker's messages
    StdoutCapture out;
    HWND hwndBiff = 0;   // the test's own window, where the worker posts its states
    std::string stateHome;   // the worker's remembered state goes here, never to a real home

    void SetUp() override
    {
        char dir[] = "/tmp/pollnap-biff-state-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        stateHome = dir;
        setenv("XDG_STATE_HOME", dir, 1);
        initIdentity((stateHome + "/pollnap").c_str());   // the state file's name
        PmFixture<>::SetUp();
        if (HasFatalFailure()) return;
        hwndBiff = WinCreateWindow(HWND_DESKTOP, WC_FRAME, "biff test", 0, 0, 0, 80, 64, NULLHANDLE,
                                   HWND_TOP, 1, nullptr, nullptr);
        ASSERT_NE(hwndBiff, 0u);
    }
    void TearDown() override
    {
        WinDestroyWindow(hwndBiff);
        PmFixture<>::TearDown();
        std::filesystem::remove_all(stateHome);
    }

    static void setAccount(const std::string &host, LONG interval)
    {
        AccountSettings a = {};
        setAccountText(a.host, host.c_str());
        setAccountText(a.user, "alice");
        setAccountText(a.password, "secret");
        a.interval = interval;
        storeAccount(&a);
    }

    // The next message the worker posted.
    State nextState()
    {
        QMSG qmsg;
        WinGetMsg(hab, &qmsg, 0, 0, 0);
        EXPECT_EQ(qmsg.hwnd, hwndBiff);
        EXPECT_EQ(qmsg.mp2, 0u);
        return {qmsg.msg, (ULONG)qmsg.mp1};
    }

    // Every message posted so far and not yet taken, in order.
    std::vector<State> remainingStates()
    {
        WinPostMsg(hwndBiff, SENTINEL, 0, 0);
        std::vector<State> states;
        for (State s = nextState(); s.msg != SENTINEL; s = nextState()) states.push_back(s);
        return states;
    }

    int count(const std::string &line)
    {
        auto lines = out.lines();
        return (int)std::count(lines.begin(), lines.end(), line);
    }

    void awaitLine(const std::string &line, int times)
    {
        while (count(line) < times) usleep(2000);
    }

    // Waits until the worker has begun checks checks in all, at most limitMs;
    // false (with the worker's lines in the failure) when it has not: a wake
    // was lost.
    bool awaitChecks(int checks, int limitMs = 30000)
    {
        for (int waited = 0; count("biff Poll") < checks; waited += 2) {
            if (waited >= limitMs) {
                ADD_FAILURE() << "no check " << checks << " after " << limitMs << " ms:\n" << out.text();
                return false;
            }
            usleep(2000);
        }
        return true;
    }
};
