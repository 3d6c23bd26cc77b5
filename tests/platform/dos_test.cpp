// Event semaphores, threads and the path search.
#include "platform/dos.h"
#include "platform/testing/faults.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Exercises the platform's events, threads, file search and loadable modules through their return
// codes and output values. The event tests build on makeEvent, and the thread tests reuse an event
// to learn whether the new thread ran. The search tests run inside a throwaway directory tree,
// with the working directory moved into it and PATH pointed at its folders. Failures that cannot
// be provoked from outside are armed by name with PlatformSetFault before the call under test. An
// event made here stays open until the test closes it.
HEV makeEvent(BOOL posted = FALSE)
{
    HEV hev = 0;
    EXPECT_EQ(DosCreateEventSem(nullptr, &hev, 0, posted), NO_ERROR);
    EXPECT_NE(hev, 0u);
    return hev;
}

TEST(EventSem, APostBeforeTheWaitEndsItAtOnceAndStaysUntilReset)
{
    HEV hev = makeEvent();
    EXPECT_EQ(DosPostEventSem(hev), NO_ERROR);
    EXPECT_EQ(DosPostEventSem(hev), ERROR_ALREADY_POSTED);
    EXPECT_EQ(DosWaitEventSem(hev, 0), NO_ERROR);
    EXPECT_EQ(DosWaitEventSem(hev, SEM_INDEFINITE_WAIT), NO_ERROR);
    ULONG count = 0;
    // Neither wait above used up the post, so the event is still posted here. The count is 2
    // because the second post is counted even though it returned ERROR_ALREADY_POSTED; a further
    // reset then reports 0.
    EXPECT_EQ(DosResetEventSem(hev, &count), NO_ERROR);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(DosResetEventSem(hev, &count), ERROR_ALREADY_RESET);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(DosWaitEventSem(hev, 20), ERROR_TIMEOUT);
    DosCloseEventSem(hev);
}

TEST(EventSem, CreatedPostedWhenAsked)
{
    HEV hev = makeEvent(TRUE);
    EXPECT_EQ(DosWaitEventSem(hev, 0), NO_ERROR);
    DosCloseEventSem(hev);
}

TEST(EventSem, AnIndefiniteWaitEndsAtAPostFromAnotherThread)
{
    HEV hev = makeEvent();
    std::atomic<bool> waiting{false};
    // The flag and the 30 ms sleep make it likely that the main thread is already blocked when the
    // post comes. A post that came earlier would still end the wait, since it stays until a reset,
    // so the timing cannot make the test fail.
    std::thread poster([&] {
        while (!waiting) std::this_thread::yield();
        DosSleep(30);
        DosPostEventSem(hev);
    });
    waiting = true;
    EXPECT_EQ(DosWaitEventSem(hev, SEM_INDEFINITE_WAIT), NO_ERROR);
    poster.join();
    DosCloseEventSem(hev);
}

TEST(EventSem, ClosingReleasesAWaiterAndLeavesAStaleHandle)
{
    HEV hev = makeEvent();
    APIRET waitResult = NO_ERROR;
    std::thread waiter([&] { waitResult = DosWaitEventSem(hev, SEM_INDEFINITE_WAIT); });
    // Gives the waiter time to block, so that the close has to wake it. If the waiter is slower
    // than that, it waits on a stale handle and gets the same ERROR_INVALID_HANDLE.
    DosSleep(30);
    EXPECT_EQ(DosCloseEventSem(hev), NO_ERROR);
    waiter.join();
    EXPECT_EQ(waitResult, ERROR_INVALID_HANDLE);
    for (APIRET r : {DosPostEventSem(hev), DosResetEventSem(hev, nullptr), DosWaitEventSem(hev, 0),
                     DosCloseEventSem(hev), DosPostEventSem(0)})
        EXPECT_EQ(r, ERROR_INVALID_HANDLE);
}

bool readable(int fd)
{
    // A timeout of 0 makes poll report the present state without blocking.
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

// The descriptor follows the event: readable while posted, until the reset.
TEST(EventSem, DescriptorPollsReadableWhilePosted)
{
    HEV hev = makeEvent();
    int fd = DosEventSemFd(hev);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(readable(fd));
    DosPostEventSem(hev);
    // Posted twice on purpose: the single reset below must clear the descriptor completely, not
    // take off one post and leave it readable.
    DosPostEventSem(hev);
    EXPECT_TRUE(readable(fd));
    DosResetEventSem(hev, nullptr);
    EXPECT_FALSE(readable(fd));
    DosPostEventSem(hev);
    EXPECT_TRUE(readable(fd));
    DosCloseEventSem(hev);
    EXPECT_EQ(DosEventSemFd(hev), -1);
    HEV posted = makeEvent(TRUE);
    EXPECT_TRUE(readable(DosEventSemFd(posted)));
    DosCloseEventSem(posted);
}

TEST(EventSem, CreationCanBeMadeToFail)
{
    PlatformSetFault("DosCreateEventSem");
    HEV hev = 0;
    EXPECT_NE(DosCreateEventSem(nullptr, &hev, 0, FALSE), NO_ERROR);
    EXPECT_EQ(hev, 0u);
}

// Written by the new thread before it posts the event and read by the test after its wait, so the
// value is there once the wait has succeeded.
std::atomic<size_t> seenStack;   // the stack size the new thread found
void reportStack(void *arg)
{
    pthread_attr_t attr;
    size_t size = 0;
    // Asks for the attributes of the running thread, so the size is what it really got and not
    // what the caller requested.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    seenStack = size;
    // arg points at the test's local handle, which stays alive because the test waits for this
    // post before it returns.
    DosPostEventSem(*static_cast<HEV *>(arg));
}

// The name resolver needs far more than a 16 KiB stack.
TEST(Threads, EveryThreadGetsAtLeast256KiBOfStack)
{
    HEV done = makeEvent();
    // Asks for 16384 bytes but expects at least 262144, so beginThread has to raise a small
    // request.
    ASSERT_GE(beginThread(reportStack, nullptr, 16384, &done), 0);
    ASSERT_EQ(DosWaitEventSem(done, 10000), NO_ERROR);
    EXPECT_GE(seenStack.load(), size_t(256 * 1024));
    DosCloseEventSem(done);
}

TEST(Threads, AFailedStartGivesMinusOne)
{
    PlatformSetFault("beginThread");
    // The armed fault goes by name, so creating an event still works while beginThread fails. The
    // timeout below shows that reportStack never ran.
    HEV done = makeEvent();
    EXPECT_EQ(beginThread(reportStack, nullptr, 16384, &done), -1);
    EXPECT_EQ(DosWaitEventSem(done, 50), ERROR_TIMEOUT);
}

// Gives each test empty folders cwd, a and b under a root named after the process id, which keeps
// test processes running at the same time apart.
class SearchPath : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("pollnap-search-" + std::to_string(getpid()));
        fs::create_directories(root / "cwd");
        fs::create_directories(root / "a");
        fs::create_directories(root / "b");
        oldCwd = fs::current_path();
        fs::current_path(root / "cwd");
    }
    void TearDown() override
    {
        // Leaves the tree before deleting it; otherwise the process would be left in a working
        // directory that no longer exists.
        fs::current_path(oldCwd);
        fs::remove_all(root);
    }
    // The temporary stream closes at the end of the statement, so the file is complete on return.
    // It has no execute permission, and the search must find it all the same.
    void touch(const fs::path &p) { std::ofstream(p) << "x"; }
    fs::path root, oldCwd;
};

TEST_F(SearchPath, TheCurrentDirectoryFirstThenPathInOrder)
{
    touch(root / "a" / "tool");
    touch(root / "b" / "tool");
    std::string path = (root / "a").string() + ":" + (root / "b").string();
    setenv("PATH", path.c_str(), 1);
    char buf[256];
    ASSERT_EQ(DosSearchPath(7, "PATH", "tool", buf, sizeof buf), NO_ERROR);
    EXPECT_EQ(std::string(buf), (root / "a" / "tool").string());
    touch(root / "cwd" / "tool");
    ASSERT_EQ(DosSearchPath(7, "PATH", "tool", buf, sizeof buf), NO_ERROR);
    EXPECT_EQ(std::string(buf), (root / "cwd" / "tool").string());
    // The copy in cwd still exists, yet a's is found: with SEARCH_ENVIRONMENT alone the current
    // directory is not looked at, while 7 puts it first.
    ASSERT_EQ(DosSearchPath(SEARCH_ENVIRONMENT, "PATH", "tool", buf, sizeof buf), NO_ERROR);
    EXPECT_EQ(std::string(buf), (root / "a" / "tool").string());
}

TEST_F(SearchPath, MissesDirectoriesAndTooSmallBuffers)
{
    fs::create_directories(root / "a" / "dir");
    touch(root / "a" / "tool");
    setenv("PATH", (root / "a").c_str(), 1);
    char buf[256];
    EXPECT_EQ(DosSearchPath(7, "PATH", "dir", buf, sizeof buf), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(DosSearchPath(7, "PATH", "none", buf, sizeof buf), ERROR_FILE_NOT_FOUND);
    // The file exists but its full path cannot fit in 5 bytes, which is reported differently from
    // a miss.
    EXPECT_EQ(DosSearchPath(7, "PATH", "tool", buf, 5), ERROR_BUFFER_OVERFLOW);
    unsetenv("PATH");
    EXPECT_EQ(DosSearchPath(7, "PATH", "tool", buf, sizeof buf), ERROR_FILE_NOT_FOUND);
}

// A hit whose path does not fit is passed over and the search goes on; only
// when every hit is too long does the search say so.
TEST_F(SearchPath, PassesOverHitsThatDoNotFit)
{
    // The 200-character folder name alone exceeds the 160-byte buffer, while the path under b is
    // meant to fit.
    fs::path deep = root / std::string(200, 'd');
    fs::create_directories(deep);
    touch(deep / "tool");
    touch(root / "b" / "tool");
    std::string path = deep.string() + ":" + (root / "a").string() + ":" + (root / "b").string();
    setenv("PATH", path.c_str(), 1);
    char buf[160];
    ASSERT_EQ(DosSearchPath(7, "PATH", "tool", buf, sizeof buf), NO_ERROR);
    EXPECT_EQ(std::string(buf), (root / "b" / "tool").string());
    fs::remove(root / "b" / "tool");
    // Now a and b both miss after the overlong hit, and those later misses must not turn the
    // overflow into ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(DosSearchPath(7, "PATH", "tool", buf, sizeof buf), ERROR_BUFFER_OVERFLOW);
}

// Modules are found along the program's library path (the build tree's
// module folder here): an entry is found by name, the failures say which,
// and a freed handle is stale.
TEST(Module, LoadsFindsAndFrees)
{
    char reason[256] = "x";
    HMODULE module = 0;
    ASSERT_EQ(DosLoadModule(reason, sizeof reason, "pollnap-keychain", &module), NO_ERROR) << reason;
    EXPECT_NE(module, 0u);
    PFN entry = nullptr;
    EXPECT_EQ(DosQueryProcAddr(module, 0, "pollnapKeychainStart", &entry), NO_ERROR);
    EXPECT_NE(entry, nullptr);
    EXPECT_EQ(DosQueryProcAddr(module, 0, "noSuchEntry", &entry), ERROR_PROC_NOT_FOUND);
    // entry held the address from the successful lookup, so null here proves that a failed lookup
    // clears it.
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(DosQueryProcAddr(module, 1, nullptr, &entry), ERROR_INVALID_PARAMETER) << "by name only";
    EXPECT_EQ(DosFreeModule(module), NO_ERROR);
    EXPECT_EQ(DosFreeModule(module), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosQueryProcAddr(module, 0, "pollnapKeychainStart", &entry), ERROR_INVALID_HANDLE);
}

struct BadModule {
    const char *name;
    APIRET expected;
};

TEST(Module, FailuresSayWhich)
{
    const BadModule cases[] = {
        {"pollnap-none", ERROR_FILE_NOT_FOUND},
        {"", ERROR_INVALID_PARAMETER},
        {"../modules/pollnap-keychain", ERROR_INVALID_PARAMETER},   // a name, never a path
    };
    for (const BadModule &c : cases) {
        char reason[256] = "";
        // Starts nonzero so that the 0 expected below can only come from the failing call.
        HMODULE module = 7;
        EXPECT_EQ(DosLoadModule(reason, sizeof reason, c.name, &module), c.expected) << c.name;
        EXPECT_EQ(module, 0u) << c.name;
        if (c.expected == ERROR_FILE_NOT_FOUND) {
            // The reason names the file looked for, which is the module name with .so added.
            EXPECT_NE(strstr(reason, "pollnap-none.so"), nullptr) << reason;
        }
    }
}

}  // namespace
