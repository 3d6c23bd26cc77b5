// The mail reader: MAILER, else the desktop's mailto: handler, found in the
// mimeapps.list files and .desktop files of private XDG folders, its Exec
// line split without a shell; both started detached (a session of their
// own, default signals, none blocked) and reaped without a wait.
#include "window/mailer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct ExecCase {
    const char *name;
    std::string exec;
    std::string icon;
    std::vector<std::string> argv;   // empty: refused
};

void PrintTo(const ExecCase &c, std::ostream *os) { *os << c.name; }

const ExecCase execCases[] = {
    {"url_dropped", "thunderbird %u", "", {"thunderbird"}},
    {"urls_and_files_dropped", "mail %U %f %F --x", "", {"mail", "--x"}},
    {"quoted_path", "\"/opt/My Mail/bin/mail\" --new", "", {"/opt/My Mail/bin/mail", "--new"}},
    {"escapes_in_quotes", "w \"a \\\\\"b\\\\\" \\\\$c\"", "", {"w", "a \"b\" $c"}},
    {"percent", "w 100%%", "", {"w", "100%"}},
    {"icon_name_file", "w %i %c %k", "mail-icon", {"w", "--icon", "mail-icon", "Mail", "/apps/m.desktop"}},
    {"no_icon", "w %i", "", {"w"}},
    {"deprecated_codes_go", "w %d%n x%m", "", {"w", "", "x"}},
    {"no_shell", "w ;rm -rf $HOME `id`", "", {"w", ";rm", "-rf", "$HOME", "`id`"}},
    {"space_escape_splits", "w\\sx", "", {"w", "x"}},
    {"unclosed_quote", "w \"a", "", {}},
    {"only_a_code", "%u", "", {}},
    {"empty", "", "", {}},
};

class Exec : public ::testing::TestWithParam<ExecCase> {};

TEST_P(Exec, SplitsAsTheDesktopDoes)
{
    const ExecCase &c = GetParam();
    std::vector<std::string> argv;
    int ok = execArguments(c.exec, "/apps/m.desktop", "Mail", c.icon, &argv);
    EXPECT_EQ(ok, c.argv.empty() ? 0 : 1);
    if (ok) {
        EXPECT_EQ(argv, c.argv);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Exec, ::testing::ValuesIn(execCases),
                         [](const ::testing::TestParamInfo<ExecCase> &row) { return row.param.name; });

std::string fileText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Private XDG folders: the user's configuration and data, one system data
// folder and one system configuration folder.
class Handler : public ::testing::Test {
protected:
    std::string root, config, data, systemData, systemConfig;

    void SetUp() override
    {
        alarm(120);
        char dir[] = "/tmp/pollnap-mailer-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root = dir;
        config = root + "/config";
        data = root + "/data";
        systemData = root + "/system-data";
        systemConfig = root + "/system-config";
        for (const std::string &d : {config, data + "/applications", systemData + "/applications", systemConfig})
            fs::create_directories(d);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        setenv("XDG_DATA_DIRS", systemData.c_str(), 1);
        setenv("XDG_CONFIG_DIRS", systemConfig.c_str(), 1);
        setenv("XDG_CURRENT_DESKTOP", "Test:Other", 1);
        mailerInit("");
    }
    void TearDown() override { fs::remove_all(root); }

    void write(const std::string &path, const std::string &text)
    {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << text;
    }
    void entry(const std::string &folder, const std::string &file, const std::string &exec, bool hidden = false)
    {
        write(folder + "/applications/" + file, "[Desktop Entry]\nType=Application\nName=" + file +
                                                    "\nExec=" + exec + "\n" + (hidden ? "Hidden=true\n" : "") +
                                                    "[Desktop Action compose]\nExec=wrong %u\n");
    }
    std::string found()
    {
        std::vector<std::string> argv;
        std::string id;
        if (!mailtoHandler(&argv, &id)) return "none";
        std::string text = id + ":";
        for (const std::string &arg : argv) text += " " + arg;
        return text;
    }

    // Waits for path to hold a line ending in "\n", at most 30 s.
    std::string waitForFile(const std::string &path)
    {
        for (int i = 0; i < 3000; i++) {
            std::string text = fileText(path);
            if (!text.empty() && text.back() == '\n') return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "";
    }
};

// Each step adds a list or entry that counts more than all before it.
TEST_F(Handler, FoundInTheOrderTheDesktopTakes)
{
    EXPECT_EQ(found(), "none");
    entry(systemData, "cached.desktop", "cached %u");
    write(systemData + "/applications/mimeinfo.cache", "[MIME Cache]\nx-scheme-handler/mailto=cached.desktop;\n");
    EXPECT_EQ(found(), "cached.desktop: cached");
    entry(data, "added.desktop", "added %U");
    write(config + "/mimeapps.list", "[Added Associations]\nx-scheme-handler/mailto=added.desktop;\n");
    EXPECT_EQ(found(), "added.desktop: added");
    entry(systemData, "vendor/mail.desktop", "\"/opt/vendor mail\" -m");
    write(systemData + "/applications/mimeapps.list",
          "[Default Applications]\nx-scheme-handler/mailto=vendor-mail.desktop\n");
    EXPECT_EQ(found(), "vendor-mail.desktop: /opt/vendor mail -m");
    // Defaults not installed, or hidden, give way to the next one named.
    entry(data, "hidden.desktop", "hidden", true);
    write(systemConfig + "/mimeapps.list",
          "[Default Applications]\nx-scheme-handler/mailto=missing.desktop;hidden.desktop;system.desktop;\n"
          "text/plain=other.desktop\n");
    entry(systemData, "system.desktop", "system");
    EXPECT_EQ(found(), "system.desktop: system");
    entry(data, "user.desktop", "user %u");
    write(config + "/mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto = user.desktop\n"
                                     "[Added Associations]\nx-scheme-handler/mailto=added.desktop;\n");
    EXPECT_EQ(found(), "user.desktop: user");
    // The current desktop's own list comes before the common one.
    entry(data, "desk.desktop", "desk");
    write(config + "/other-mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=desk.desktop\n");
    EXPECT_EQ(found(), "desk.desktop: desk");
    // The user's data folder holds the entry before the system's.
    entry(data, "system.desktop", "mine");
    write(config + "/test-mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=system.desktop\n");
    EXPECT_EQ(found(), "system.desktop: mine");
}

// What a started reader finds of its own process: its session, whether it
// leads it, its blocked and ignored signals (less the C library's own two,
// 32 and 33, which posix_spawn leaves ignored), its arguments.
const char probe[] = "set -- \"$@\"; n=$#; sid=$(cut -d' ' -f6 /proc/$$/stat); "
                     "set -- $(grep -E '^Sig(Blk|Ign)' /proc/$$/status); "
                     "printf '%s %s %s %x %s\\n' $$ \"$sid\" \"$2\" $((0x$4 & ~0x180000000)) \"$n\"";

// The caller blocks and ignores signals, as the program does; the reader
// gets neither, leads a session of its own, and is reaped once it ends.
void expectDetached(const std::string &line)
{
    std::istringstream in(line);
    long pid = 0, sid = 0;
    std::string blocked, ignored, args;
    in >> pid >> sid >> blocked >> ignored >> args;
    EXPECT_EQ(sid, pid) << line;
    EXPECT_NE(sid, (long)getsid(0));
    EXPECT_EQ(blocked, "0000000000000000");
    EXPECT_EQ(ignored, "0");
    EXPECT_EQ(args, "0") << "a URL was handed on";
    std::string proc = "/proc/" + std::to_string(pid);
    for (int i = 0; i < 3000 && fs::exists(proc); i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(fs::exists(proc)) << "the reader was not reaped";
}

class Started : public Handler {
protected:
    void SetUp() override
    {
        Handler::SetUp();
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
        signal(SIGPIPE, SIG_IGN);
    }
};

TEST_F(Started, MailerRunsDetached)
{
    std::string out = root + "/mailer.out";
    entry(data, "user.desktop", "never-run");
    write(config + "/mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=user.desktop\n");
    std::string script = root + "/probe";
    write(script, probe);
    // The shell MAILER starts becomes the probe: the same process.
    std::string command = "exec /bin/sh '" + script + "' > '" + out + "'";
    mailerInit(command.c_str());
    ASSERT_EQ(mailerOpen(), 1);
    expectDetached(waitForFile(out));
}

TEST_F(Started, MailtoHandlerRunsDetachedWithoutAShell)
{
    std::string out = root + "/handler.out";
    std::string script = root + "/reader";
    write(script, std::string("#!/bin/sh\n") + probe + " > '" + out + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    entry(data, "reader.desktop", script + " %u");
    write(config + "/mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=reader.desktop\n");
    ASSERT_EQ(mailerOpen(), 1);
    expectDetached(waitForFile(out));
}

TEST_F(Started, NoReaderIsALine)
{
    EXPECT_EQ(mailerOpen(), 0);
}

}  // namespace
