// The user-interface thread's anchor block and message queue, made before
// each test case and taken down after it. Base is the GoogleTest fixture to
// build on (::testing::Test, or TestWithParam for tables).
#pragma once

#include "platform/win.h"

#include <gtest/gtest.h>

template <class Base = ::testing::Test>
class PmFixture : public Base {
protected:
    // Base's own set-up comes first and its tear-down last, so that what the
    // queue's users need (a profile folder, say) outlives the queue.
    void SetUp() override
    {
        Base::SetUp();
        if (this->HasFatalFailure()) return;
        hab = WinInitialize(0);
        ASSERT_NE(hab, 0u);
        hmq = WinCreateMsgQueue(hab, 0);
        ASSERT_NE(hmq, 0u);
    }
    void TearDown() override
    {
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
        Base::TearDown();
    }
    // Dispatches posted messages until WM_QUIT; gives how many there were.
    int runMessageLoop()
    {
        QMSG qmsg;
        int n = 0;
        while (WinGetMsg(hab, &qmsg, 0, 0, 0)) {
            WinDispatchMsg(hab, &qmsg);
            n++;
        }
        return n;
    }
    HAB hab = 0;
    HMQ hmq = 0;
};

typedef PmFixture<> PmTest;
