#include "tests/support/capture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

StdoutCapture::StdoutCapture()
{
    char tmpl[] = "/tmp/pollnap-stdout-XXXXXX";
    int fd = mkstemp(tmpl);
    path_ = tmpl;
    fflush(stdout);
    saved_ = dup(1);
    dup2(fd, 1);
    close(fd);
}

StdoutCapture::~StdoutCapture()
{
    fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
    unlink(path_.c_str());
}

std::string StdoutCapture::text()
{
    fflush(stdout);
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> StdoutCapture::lines()
{
    std::vector<std::string> out;
    std::stringstream ss(text());
    for (std::string line; std::getline(ss, line);) out.push_back(line);
    return out;
}
