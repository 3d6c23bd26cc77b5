#include "tests/support/capture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

// The real standard output of the capture that runs now, or -1.
static int realStdout = -1;

static void writeAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += size_t(n);
    }
}

// Copies each failed assertion past the capture to the real standard output.
class FailureEcho : public testing::EmptyTestEventListener {
    void OnTestPartResult(const testing::TestPartResult &result) override
    {
        if (realStdout < 0 || !result.failed()) return;
        std::ostringstream text;
        text << (result.file_name() ? result.file_name() : "unknown file") << ":"
             << result.line_number() << ": Failure\n" << result.message() << "\n";
        writeAll(realStdout, text.str());
    }
};

// The file has no name from the start, so nothing is left behind however
// the test ends (even when its alarm kills it).
static int unnamedFile()
{
    int fd = open(P_tmpdir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    char tmpl[] = P_tmpdir "/pollnap-stdout-XXXXXX";
    fd = mkostemp(tmpl, O_CLOEXEC);
    if (fd >= 0) unlink(tmpl);
    return fd;
}

StdoutCapture::StdoutCapture()
{
    static bool echoAdded = false;
    if (!echoAdded) {
        testing::UnitTest::GetInstance()->listeners().Append(new FailureEcho);
        echoAdded = true;
    }
    file_ = unnamedFile();
    fflush(stdout);
    saved_ = dup(1);
    dup2(file_, 1);
    realStdout = saved_;
}

StdoutCapture::~StdoutCapture()
{
    fflush(stdout);
    if (realStdout == saved_) realStdout = -1;
    dup2(saved_, 1);
    close(saved_);
    close(file_);
}

std::string StdoutCapture::text()
{
    fflush(stdout);
    std::string all;
    char chunk[4096];
    off_t at = 0;
    ssize_t n;
    while ((n = pread(file_, chunk, sizeof chunk, at)) > 0) {
        all.append(chunk, size_t(n));
        at += n;
    }
    return all;
}

std::vector<std::string> StdoutCapture::lines()
{
    std::vector<std::string> out;
    std::stringstream ss(text());
    for (std::string line; std::getline(ss, line);) out.push_back(line);
    return out;
}
