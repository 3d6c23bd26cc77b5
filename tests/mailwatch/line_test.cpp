// The line transport over a socket pair: what lineRecv makes of the bytes that
// arrive, and what lineSend puts on the wire.
#include "mailwatch/line.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace {

// A connected pair: the client end (ours) and the server end (the test's).
struct Pair {
    int client = -1;
    int server = -1;
    Pair() {
        int fds[2];
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
        client = fds[0];
        server = fds[1];
    }
    ~Pair() {
        if (client >= 0) close(client);
        if (server >= 0) close(server);
    }
    void serverSends(const std::string &bytes) {
        std::thread([fd = server, bytes] {
            size_t done = 0;
            while (done < bytes.size()) {
                ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (n <= 0) return;
                done += (size_t)n;
            }
        }).join();
    }
    void serverHangsUp() { shutdown(server, SHUT_WR); }
};

// The reply buffer with guard bytes behind it, to catch a write past its end.
struct GuardedBuffer {
    char line[LINE_SIZE];
    char guard[64];
    GuardedBuffer() {
        memset(line, 'A', sizeof line);
        memset(guard, 'G', sizeof guard);
    }
    bool guardIntact() const {
        for (char c : guard)
            if (c != 'G') return false;
        return true;
    }
};

// The buffer as a string up to its NUL (which an embedded NUL would cut).
std::string text(const char *p) { return p ? std::string(p) : std::string("(null)"); }

struct RecvCase {
    const char *name;
    std::string arrives;        // bytes sent before the server hangs up
    std::string first;          // the first line read, or "(null)"
    std::string second;         // the line read after it, or "(null)"
};

std::string repeat(char c, size_t n) { return std::string(n, c); }

void PrintTo(const RecvCase &c, std::ostream *os) { *os << c.name; }

class LineRecv : public testing::TestWithParam<RecvCase> {};

TEST_P(LineRecv, ReadsOneLineAtATime)
{
    const RecvCase &c = GetParam();
    Pair pair;
    std::thread writer([&] { pair.serverSends(c.arrives); pair.serverHangsUp(); });
    GuardedBuffer buffer;
    char *got = lineRecv(pair.client, buffer.line);
    EXPECT_EQ(text(got), c.first);
    if (got) {
        EXPECT_EQ(got, buffer.line);
    }
    EXPECT_TRUE(buffer.guardIntact());
    GuardedBuffer next;
    EXPECT_EQ(text(lineRecv(pair.client, next.line)), c.second);
    EXPECT_TRUE(next.guardIntact());
    writer.join();
}

const std::string x253 = repeat('x', 253);

INSTANTIATE_TEST_SUITE_P(Lines, LineRecv, testing::Values(
    RecvCase{"word", "+OK hello\r\n", "+OK hello\r\n", "(null)"},
    RecvCase{"crlfAlone", "\r\n", "\r\n", "(null)"},
    RecvCase{"twoLinesTogether", "+OK 1\r\n+OK 2\r\n", "+OK 1\r\n", "+OK 2\r\n"},
    RecvCase{"lfWithoutCr", "+OK\nmore\r\n", "+OK\nmore\r\n", "(null)"},
    RecvCase{"crCrLf", "+OK\r\r\n", "+OK\r\r\n", "(null)"},
    RecvCase{"crWithoutLf", "+OK\rX\r\n", "+OK\rX\r\n", "(null)"},
    RecvCase{"endOfStreamMidLine", "+OK hel", "(null)", "(null)"},
    RecvCase{"endOfStreamAfterCr", "+OK\r", "(null)", "(null)"},
    RecvCase{"endOfStreamAtOnce", "", "(null)", "(null)"},
    RecvCase{"longestThatFits", x253 + "\r\n", x253 + "\r\n", "(null)"},
    RecvCase{"oneByteTooLong", x253 + "y\r\n+OK\r\n", x253 + "\r\n", "+OK\r\n"},
    RecvCase{"crCrLfAtTheLimit", repeat('x', 252) + "\r\r\n", repeat('x', 252) + "\r\r\n", "(null)"},
    RecvCase{"crCrLfPastTheLimit", x253 + "\r\r\n", x253 + "\r\n", "(null)"},
    RecvCase{"megabyteLine", "+OK " + repeat('x', 1 << 20) + "\r\n+OK next\r\n",
             "+OK " + repeat('x', 249) + "\r\n", "+OK next\r\n"}),
    [](const testing::TestParamInfo<RecvCase> &p) { return std::string(p.param.name); });

TEST(LineRecvBytes, KeepsEveryByteOfTheLineIncludingNul)
{
    Pair pair;
    const char line[] = "+OK\0x\r\n";
    pair.serverSends(std::string(line, sizeof line - 1));
    char buffer[LINE_SIZE];
    ASSERT_EQ(lineRecv(pair.client, buffer), buffer);
    EXPECT_EQ(0, memcmp(buffer, line, sizeof line));   // the line and its NUL
}

TEST(LineRecvBytes, SplitIntoSingleBytesGivesTheSameLine)
{
    Pair pair;
    std::thread writer([&] {
        for (char c : std::string("+OK split\r\r\n")) {
            send(pair.server, &c, 1, MSG_NOSIGNAL);
            usleep(1000);
        }
    });
    char buffer[LINE_SIZE];
    EXPECT_EQ(text(lineRecv(pair.client, buffer)), "+OK split\r\r\n");
    writer.join();
}

TEST(LineRecvBytes, TakesNothingBeyondTheLine)
{
    Pair pair;
    pair.serverSends("+OK 1\r\nrest");
    char buffer[LINE_SIZE];
    ASSERT_TRUE(lineRecv(pair.client, buffer));
    char rest[16] = {};
    EXPECT_EQ(recv(pair.client, rest, sizeof rest, MSG_DONTWAIT), 4);
    EXPECT_STREQ(rest, "rest");
}

TEST(LineRecvBytes, SilentPeerGivesNoLineAfterTheTimeout)
{
    lineSetTimeout(100);
    Pair pair;
    pair.serverSends("+OK but no end");
    char buffer[LINE_SIZE];
    EXPECT_EQ(lineRecv(pair.client, buffer), nullptr);
}

/* Replies that never end */

long long monotonicMs()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// A peer on the server end that repeats a step for a minute at most, until
// it is stopped or the step gives a negative pause (in µs) before the next.
// gaveUp is set once its minute has passed: a read that ends before that
// ended by the client's own doing, however slow the machine.
struct EndlessPeer {
    std::atomic<bool> stop{false};
    std::atomic<bool> gaveUp{false};
    std::thread thread;
    explicit EndlessPeer(std::function<int()> step) {
        thread = std::thread([this, step] {
            long long end = monotonicMs() + 60000;
            for (int pause = 0; !stop && pause >= 0; pause = step()) {
                if (monotonicMs() >= end) {
                    gaveUp = true;
                    break;
                }
                if (pause > 0) usleep((useconds_t)pause);
            }
        });
    }
    ~EndlessPeer() {
        stop = true;
        thread.join();
    }
};

// A writer that sends as fast as the stream takes it, or a byte at a time.
std::function<int()> writer(int fd, bool trickle)
{
    return [fd, trickle] {
        const std::string chunk(trickle ? 1 : 4096, 'x');
        ssize_t n = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN) return -1;
        return trickle ? 20000 : n < 0 ? 1000 : 0;
    };
}

// The writer would go on for a minute; the line must end at its time-out, so
// the read ends with null while the writer still goes on.
class NeverEndingReply : public testing::TestWithParam<bool> {};

TEST_P(NeverEndingReply, EndsWithNoLineAtTheTimeout)
{
    lineSetTimeout(200);
    Pair pair;
    EndlessPeer peer(writer(pair.server, GetParam()));
    char buffer[LINE_SIZE];
    EXPECT_EQ(lineRecv(pair.client, buffer), nullptr);
    EXPECT_FALSE(peer.gaveUp) << "the read lasted as long as the peer";
    EXPECT_EQ(lineFailure(), LINE_TIMEOUT);
}

INSTANTIATE_TEST_SUITE_P(Writers, NeverEndingReply, testing::Values(false, true),
    [](const testing::TestParamInfo<bool> &p) { return std::string(p.param ? "trickle" : "flood"); });

// The peer reads the client's hello, then sends a record header that
// promises 16000 bytes and lets them come a byte at a time, each well within
// the time-out: the handshake as a whole must end at it.
TEST(NeverEndingHandshake, EndsAtTheTimeout)
{
    lineSetTimeout(200);
    Pair pair;
    int fd = pair.server;
    bool helloRead = false;
    EndlessPeer peer([fd, helloRead]() mutable {
        if (helloRead) return send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT) == -1 ? -1 : 10000;
        char hello[4096];
        ssize_t got = recv(fd, hello, sizeof hello, MSG_DONTWAIT);
        if (got < 0 && errno == EAGAIN) return 1000;
        if (got <= 0) return -1;
        helloRead = true;
        send(fd, "\x16\x03\x03\x3e\x80", 5, MSG_NOSIGNAL);
        return 0;
    });
    EXPECT_EQ(lineStartTls(pair.client, "localhost", 0), 0);
    EXPECT_FALSE(peer.gaveUp) << "the read lasted as long as the peer";
    EXPECT_EQ(lineFailure(), LINE_TIMEOUT);
}

// An abort from another thread ends a read that bytes keep feeding, at once
// rather than at the time-out of a minute.
TEST(NeverEndingReplyAbort, EndsTheReadWhileBytesKeepComing)
{
    Pair pair;
    EndlessPeer peer(writer(pair.server, false));
    std::thread stopper([] {
        usleep(50000);
        lineAbort();
    });
    char buffer[LINE_SIZE];
    EXPECT_EQ(lineRecv(pair.client, buffer), nullptr);
    EXPECT_FALSE(peer.gaveUp) << "the read lasted as long as the peer";
    EXPECT_EQ(lineFailure(), LINE_ABORTED);
    stopper.join();
}

std::string readAll(int fd)
{
    std::string all;
    char chunk[65536];
    ssize_t n;
    while ((n = recv(fd, chunk, sizeof chunk, 0)) > 0) all.append(chunk, (size_t)n);
    return all;
}

TEST(LineSend, EmptyTextSendsNothing)
{
    Pair pair;
    EXPECT_EQ(lineSend(pair.client, ""), 1);
    shutdown(pair.client, SHUT_WR);
    EXPECT_EQ(readAll(pair.server), "");
}

// Far more than the socket takes at once: the rest follows in further sends.
TEST(LineSend, LongTextArrivesWholeAndInOrder)
{
    Pair pair;
    std::string big;
    for (int i = 0; big.size() < (8u << 20); i++) big += std::to_string(i) + ",";
    std::string got;
    std::thread reader([&] { got = readAll(pair.server); });
    EXPECT_EQ(lineSend(pair.client, big.c_str()), 1);
    shutdown(pair.client, SHUT_WR);
    reader.join();
    EXPECT_TRUE(got == big);
}

// Without MSG_NOSIGNAL the first send here would end the test process.
TEST(LineSend, BrokenConnectionGivesZeroNotASignal)
{
    Pair pair;
    close(pair.server);
    pair.server = -1;
    EXPECT_EQ(lineSend(pair.client, "QUIT\r\n"), 0);
}

// The peer takes a little now and then, so every wait for room ends well
// within the time-out; the send as a whole must still end at it.
TEST(LineSend, PeerThatReadsATrickleGivesZeroAtTheTimeout)
{
    lineSetTimeout(200);
    Pair pair;
    int fd = pair.server;
    EndlessPeer peer([fd] {
        char chunk[64];
        return recv(fd, chunk, sizeof chunk, MSG_DONTWAIT) == 0 ? -1 : 5000;
    });
    std::string big(64u << 20, 'x');
    EXPECT_EQ(lineSend(pair.client, big.c_str()), 0);
    EXPECT_EQ(lineFailure(), LINE_TIMEOUT);
}

TEST(LineSend, PeerThatNeverReadsGivesZeroAfterTheTimeout)
{
    lineSetTimeout(100);
    Pair pair;
    std::string big(64u << 20, 'x');
    EXPECT_EQ(lineSend(pair.client, big.c_str()), 0);
}

/* Waiting on the stream and another descriptor */

// The cases of one wait: which side has something, and what the wait and a
// look without waiting then say. A stream that is never quiet must not hide
// the other descriptor, so when both are ready the other wins.
struct EitherCase {
    const char *name;
    std::string arrives;     // bytes on the stream before the wait
    bool hangUp;             // the server ends its side
    bool otherReady;         // the other descriptor is readable
    int wait;                // lineWaitEither with 50 ms
    int pending;             // linePending afterwards
};

void PrintTo(const EitherCase &c, std::ostream *os) { *os << c.name; }

class LineWaitEither : public testing::TestWithParam<EitherCase> {};

TEST_P(LineWaitEither, TellsWhichSideIsReady)
{
    const EitherCase &c = GetParam();
    Pair pair;
    int other[2];
    ASSERT_EQ(pipe(other), 0);
    if (!c.arrives.empty()) pair.serverSends(c.arrives);
    if (c.hangUp) pair.serverHangsUp();
    if (c.otherReady) {
        ASSERT_EQ(write(other[1], "x", 1), 1);
    }
    EXPECT_EQ(lineWaitEither(pair.client, other[0], 50), c.wait);
    EXPECT_EQ(linePending(pair.client), c.pending);
    close(other[0]);
    close(other[1]);
}

INSTANTIATE_TEST_SUITE_P(Cases, LineWaitEither, testing::Values(
    EitherCase{"nothing", "", false, false, 0, 0},
    EitherCase{"streamOnly", "* OK\r\n", false, false, 1, 1},
    EitherCase{"otherOnly", "", false, true, 2, 0},
    EitherCase{"bothReadyOtherWins", "* OK\r\n", false, true, 2, 1},
    EitherCase{"hungUp", "", true, false, 1, -1},
    EitherCase{"bytesThenHangUp", "x", true, false, 1, 1}),
    [](const testing::TestParamInfo<EitherCase> &p) { return std::string(p.param.name); });

}  // namespace
