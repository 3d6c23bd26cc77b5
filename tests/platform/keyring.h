// A private session bus and a real GNOME Keyring daemon on it, for the
// keyring tests: each lives in a folder of the test's own (its keyrings, its
// control socket) and ends with the test. The bus is a plain session bus,
// with the system's activation files, so a test also sees whether anything
// would have been started by name.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <pthread.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs argv with stdin from text (when not null) and stdout to outFd (-1:
// ours); the pid.
inline pid_t startProcess(const std::vector<std::string> &args, const char *text, int outFd)
{
    int in[2];
    if (pipe(in) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        if (outFd >= 0) dup2(outFd, 1);
        close(in[0]);
        close(in[1]);
        setpgid(0, 0);
        sigset_t none;   // the test's blocked SIGTERM must not reach the daemon
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        std::vector<char *> argv;
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    if (text && write(in[1], text, strlen(text)) < 0) {}
    close(in[1]);
    return pid;
}

// A session bus of the caller's own, its pid into pid; DBUS_SESSION_BUS_ADDRESS
// names it. false when it did not start.
inline bool startSessionBus(pid_t *pid)
{
    int out[2];
    if (pipe(out) != 0) return false;
    *pid = startProcess({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, nullptr, out[1]);
    close(out[1]);
    std::string address;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') address += c;
    close(out[0]);
    if (address.empty()) return false;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    return true;
}

inline void endProcess(pid_t &pid)
{
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    int status;
    waitpid(pid, &status, 0);
    pid = -1;
}

// What a shell command prints, its trailing line end dropped.
inline std::string commandOutput(const std::string &command)
{
    std::string text;
    FILE *p = popen(command.c_str(), "r");
    if (!p) return text;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
    pclose(p);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Whether a name has an owner on the bus now (asking never starts it).
inline bool nameHasOwner(const std::string &name)
{
    return commandOutput("dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus "
                         "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:" + name) ==
           "   boolean true";
}

// A folder of the test's own with XDG_RUNTIME_DIR and XDG_DATA_HOME in it,
// and no desktop named, so the keyring in use is the Secret Service.
class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GIO raises SIGTERM when the session bus goes away (the test's own
        // bus does at its end); the program blocks its quit signals in every
        // thread and takes them as Exit, so the test blocks it too, before
        // any thread is made.
        sigset_t quit;
        sigemptyset(&quit);
        sigaddset(&quit, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &quit, nullptr);
        char tmpl[] = "/tmp/pollnap-keyring-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        std::filesystem::create_directories(dir + "/run");
        std::filesystem::permissions(dir + "/run", std::filesystem::perms::owner_all);
        std::filesystem::create_directories(dir + "/data");
        setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        setenv("HOME", dir.c_str(), 1);
        for (const char *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID", "DISPLAY", "WAYLAND_DISPLAY"})
            unsetenv(name);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    void TearDown() override
    {
        endProcess(daemon);
        endProcess(bus);
        std::filesystem::remove_all(dir);
    }

    // A session bus of the test's own, named by DBUS_SESSION_BUS_ADDRESS.
    void startBus() { ASSERT_TRUE(startSessionBus(&bus)); }

    // GNOME Keyring's secrets on the bus, its login keyring made (at the
    // first start) and unlocked with the test password, or left locked.
    void startKeyring(bool unlock)
    {
        std::vector<std::string> args = {"gnome-keyring-daemon", "--foreground", "--components=secrets",
                                         "--control-directory=" + dir + "/run/keyring"};
        if (unlock) args.push_back("--unlock");
        daemon = startProcess(args, unlock ? "test password" : nullptr, -1);
        for (int i = 0; i < 500 && !nameHasOwner("org.freedesktop.secrets"); ++i) usleep(10 * 1000);
        ASSERT_TRUE(nameHasOwner("org.freedesktop.secrets"));
    }

    // Locks the login keyring, as a desktop's lock does.
    void lockKeyring()
    {
        commandOutput("dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
                      "org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login");
    }

    std::string dir;
    pid_t bus = -1;
    pid_t daemon = -1;
};
