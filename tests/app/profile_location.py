#!/usr/bin/python3
"""Where the program keeps its profile, as a user without privileges sees it
(uid 65534 when the tests run as root, which they do in CI), with HOME and
XDG_CONFIG_HOME in a temporary folder; and --help and --version without a
display.

    profile_location.py CASE --program PATH --profile-tool PATH

Each case copies the program into a folder of its own, writable by the user
or not, with or without a profile beside it, and checks three things: the
"Profile" line the program writes at start-up (and what follows it), where
Save writes (through the tests' profile tool, which saves as the program's
Save button does, for the program's path), and the modes of what Save made.
"""
import argparse
import os
import shutil
import signal
import stat
import subprocess
import sys
import threading

sys.dont_write_bytecode = True   # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from unprivileged import NOBODY, Failure, as_root, check, give, reachable_folder, user_options  # noqa: E402

WAIT_SECONDS = 60
COMPLETE = ("127.0.0.1:9", "alice", "secret", "3600")


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


class Case:
    def __init__(self, args, root):
        self.args, self.root = args, root
        self.home = os.path.join(root, "home")
        self.xdg = os.path.join(root, "xdg")
        self.bin = os.path.join(root, "bin")
        for folder in (self.home, self.xdg, self.bin):
            os.mkdir(folder, 0o755)
        for folder in (self.home, self.xdg):
            give(folder)
        self.runtime = os.path.join(root, "runtime")
        os.mkdir(self.runtime, 0o700)
        give(self.runtime)
        self.env = {"PATH": "/usr/bin:/bin", "HOME": self.home, "XDG_CONFIG_HOME": self.xdg,
                    "XDG_RUNTIME_DIR": self.runtime, "QT_QPA_PLATFORM": "offscreen", "LANG": "C.UTF-8"}

    def install(self, name="pollnap", writable=False):
        """The program in the case's bin folder; the folder the user's own or read-only."""
        program = os.path.join(self.bin, name)
        shutil.copy(self.args.program, program)
        os.chmod(program, 0o755)
        if writable:
            give(self.bin)
        return program

    def read_only(self):
        os.chmod(self.bin, 0o555)

    def start(self, program, env=None):
        """The program's start-up lines: up to the account's first missing
        item or the first picture loaded (the account was complete), or its
        end. The program is then ended."""
        proc = subprocess.Popen([program], env=env or self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                **user_options())
        lines = []
        watchdog = threading.Timer(WAIT_SECONDS, proc.kill)   # a program that says nothing more
        watchdog.start()
        try:
            for line in proc.stdout:
                lines.append(line.rstrip("\n"))
                if line.startswith(("no mail ", "load bitmap")):
                    break
        finally:
            watchdog.cancel()
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            proc.stdout.close()
        return lines

    def save(self, program, env=None, as_user=True):
        """Saves a complete account for program as its Save button would:
        the status and the lines."""
        run = subprocess.run([self.args.profile_tool, program, *COMPLETE], env=env or self.env,
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=WAIT_SECONDS,
                             **(user_options() if as_user else {}))
        return run.returncode, run.stdout.splitlines()


def expect_lines(lines, profile, name="pollnap", then=None):
    check(lines[:2] == ["Profile " + profile, "Program " + name], "start-up lines: %r" % lines)
    if then is not None:
        check(lines[2:] == then, "lines after the program's name: %r, not %r" % (lines[2:], then))
    else:
        check(len(lines) > 2 and lines[2].startswith("load bitmap"),
              "the account was not complete: %r" % lines)


def expect_saved(profile, folder_modes):
    check(os.path.isfile(profile), "Save did not write " + profile)
    check(mode(profile) == 0o600, "%s has mode %o" % (profile, mode(profile)))
    for folder in folder_modes:
        check(mode(folder) == 0o700, "%s has mode %o" % (folder, mode(folder)))
    if as_root():
        check(os.stat(profile).st_uid == NOBODY, "the profile is not the user's own")


def writable_folder(c):
    """A folder of one's own, as in a build tree: beside the program."""
    program = c.install(writable=True)
    beside = os.path.join(c.bin, "pollnap.ini")
    expect_lines(c.start(program), beside, then=["no mail host"])
    check(c.save(program) == (0, ["Profile " + beside]), "Save beside the program")
    expect_saved(beside, [])
    check(not os.path.exists(os.path.join(c.xdg, "pollnap")), "a configuration folder was made")
    expect_lines(c.start(program), beside)


def read_only_folder(c):
    """An installed program: the user's configuration folder. Start-up
    makes nothing; Save makes the folder 0700 and the profile 0600."""
    program = c.install()
    c.read_only()
    profile = os.path.join(c.xdg, "pollnap", "pollnap.ini")
    expect_lines(c.start(program), profile, then=["no mail host"])
    check(not os.path.exists(os.path.dirname(profile)), "start-up made the configuration folder")
    check(c.save(program) == (0, ["Profile " + profile]), "Save into the configuration folder")
    expect_saved(profile, [os.path.dirname(profile)])
    check(not os.path.exists(os.path.join(c.bin, "pollnap.ini")), "a profile beside the program")
    expect_lines(c.start(program), profile)


def read_only_folder_with_profile(c):
    """A stored profile keeps working where it is, even where Save cannot
    write; Save says so and leaves it alone."""
    program = c.install()
    beside = os.path.join(c.bin, "pollnap.ini")
    check(c.save(program, as_user=False) == (0, ["Profile " + beside]), "the stored profile")
    os.chmod(beside, 0o644)
    c.read_only()
    before = open(beside, "rb").read()
    expect_lines(c.start(program), beside)
    status, lines = c.save(program)
    check(status == 1 and lines == ["Profile " + beside, "Profile %s not saved: cannot write it" % beside],
          "Save into a read-only folder: %d %r" % (status, lines))
    check(open(beside, "rb").read() == before, "the stored profile changed")
    check(not os.path.exists(os.path.join(c.xdg, "pollnap")), "a configuration folder was made")


def unreadable_profile(c):
    """A profile the user cannot read is named with the reason before the
    first missing item; nothing is written over it."""
    program = c.install()
    beside = os.path.join(c.bin, "pollnap.ini")
    check(c.save(program, as_user=False) == (0, ["Profile " + beside]), "the stored profile")
    os.chmod(beside, 0)
    c.read_only()
    before = os.stat(beside)
    expect_lines(c.start(program), beside,
                 then=["Profile %s not read: Permission denied" % beside, "no mail host"])
    status, lines = c.save(program)
    check(status == 1 and lines == ["Profile " + beside, "Profile %s not saved: cannot open it" % beside],
          "Save over an unreadable profile: %d %r" % (status, lines))
    after = os.stat(beside)
    check((after.st_mtime_ns, after.st_mode, after.st_size) == (before.st_mtime_ns, before.st_mode, before.st_size),
          "the unreadable profile changed")
    check(not os.path.exists(os.path.join(c.xdg, "pollnap")), "a configuration folder was made")


def no_xdg_config_home(c):
    """Without XDG_CONFIG_HOME, ~/.config; Save makes each missing folder 0700.
    A copy under another name has a profile of its own there."""
    program = c.install("hamster")
    c.read_only()
    env = dict(c.env)
    del env["XDG_CONFIG_HOME"]
    config = os.path.join(c.home, ".config")
    profile = os.path.join(config, "pollnap", "hamster.ini")
    expect_lines(c.start(program, env), profile, "hamster", then=["no mail host"])
    check(c.save(program, env) == (0, ["Profile " + profile]), "Save into ~/.config")
    expect_saved(profile, [config, os.path.dirname(profile)])
    # A relative XDG_CONFIG_HOME is no folder to trust: ~/.config all the same.
    env["XDG_CONFIG_HOME"] = "relative/config"
    expect_lines(c.start(program, env), profile, "hamster")


def info_options(c):
    """--help and --version answer without a display, anywhere on the line;
    a look-alike is passed over as ever, and then the display is missed."""
    program = c.install()
    c.read_only()
    env = dict(c.env)
    del env["QT_QPA_PLATFORM"]
    env.pop("DISPLAY", None)

    def run(*args):
        r = subprocess.run([program, *args], env=env, capture_output=True, text=True, timeout=WAIT_SECONDS,
                           **user_options())
        return r.returncode, r.stdout, r.stderr

    status, out, err = run("--version")
    check((status, out, err) == (0, "pollnap v1.03\n", ""), "--version: %r" % ((status, out, err),))
    status, out, err = run("-w", "60", "--help")
    check(status == 0 and err == "", "--help: status %d, %r" % (status, err))
    check(out.startswith("Usage: pollnap [options]\n"), "--help: %r" % out)
    for option in ("-h SERVER", "-u USER", "-w SECONDS", "-x X, -y Y", "-l, -r", "-b, -t", "--tray", "--name NAME", "--version"):
        check(option in out, "--help does not name " + option)
    profile = os.path.join(c.xdg, "pollnap", "pollnap.ini")
    check(out.endswith("The account is kept in %s\n" % profile), "--help: %r" % out)
    check(not os.path.exists(os.path.dirname(profile)), "--help made the configuration folder")
    for look_alike in ("-help", "--versions", "-version"):
        status, out, err = run(look_alike)
        check(status == 1 and out.endswith("cannot open the display\n"),
              "%s: status %d, %r" % (look_alike, status, out))


class Running:
    """A run of the program that goes on until stopped, its lines read as they come."""

    def __init__(self, c, program, *args):
        self.lines = []
        self.proc = subprocess.Popen([program, *args], env=c.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, **user_options())
        self.reader = threading.Thread(target=lambda: self.lines.extend(l.rstrip("\n") for l in self.proc.stdout),
                                       daemon=True)
        self.reader.start()

    def wait_line(self, line):
        for _ in range(WAIT_SECONDS * 20):
            if line in self.lines:
                return
            if self.proc.poll() is not None:
                self.reader.join(5)
                break
            threading.Event().wait(0.05)
        check(line in self.lines, "no line %r: %r" % (line, self.lines))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode


def run_names(c):
    """One installed program under two names side by side: each reads its
    own profile and section and holds its own instance; a second start under
    a name that runs already only brings that one forward."""
    program = c.install()
    c.read_only()
    names = ("work", "home")
    for name in names:
        status, _ = c.save(os.path.join(c.bin, name))
        check(status == 0, "the profile of %s was not saved" % name)
    runs = []
    try:
        for name in names:
            run = Running(c, program, "--name", name)
            runs.append(run)
            run.wait_line("proc BIFF_WAIT")
            profile = os.path.join(c.xdg, "pollnap", name + ".ini")
            expect_lines(run.lines[:3], profile, name)
        again = subprocess.run([program, "--name", "work"], env=c.env, capture_output=True, text=True,
                               timeout=WAIT_SECONDS, **user_options())
        work = os.path.join(c.xdg, "pollnap", "work.ini")
        check(again.returncode == 0 and "work runs already for %s" % work in again.stdout,
              "a second start as work: status %d, %r" % (again.returncode, again.stdout))
        check(all(run.proc.poll() is None for run in runs), "a named run ended")
        check(not os.path.exists(os.path.join(c.xdg, "pollnap", "pollnap.ini")), "a profile under the file's name")
    finally:
        statuses = [run.stop() for run in runs]
    check(statuses == [0, 0], "exit statuses %r" % statuses)


# Names --name refuses, with a line and status 1, before anything else.
BAD_NAMES = [
    ["--name", ""],
    ["--name", "a/b"],
    ["--name", "../work"],
    ["--name", ".."],
    ["--name", "x" * 65],
    ["--name", "h\u00e4mster"],
    ["--name", "two words"],
    ["--name", "line\nbreak"],
    ["--name"],
    ["-w", "60", "--name"],
]


def bad_names(c):
    """A name that is no file name of its own, or none, ends the program at
    once with one line and status 1, before the display and the profile;
    the longest name still works."""
    program = c.install()
    c.read_only()
    env = dict(c.env)
    del env["QT_QPA_PLATFORM"]
    for args in BAD_NAMES:
        r = subprocess.run([program, *args, "--help"] if args[-1] != "--name" else [program, *args], env=env,
                           capture_output=True, text=True, timeout=WAIT_SECONDS, **user_options())
        check(r.returncode == 1, "%r: status %d" % (args, r.returncode))
        check(r.stdout.count("\n") == 1 and r.stdout.startswith("--name"), "%r: %r" % (args, r.stdout))
    longest = "a" * 64
    r = subprocess.run([program, "--name", longest, "--help"], env=env, capture_output=True, text=True,
                       timeout=WAIT_SECONDS, **user_options())
    profile = os.path.join(c.xdg, "pollnap", longest + ".ini")
    check(r.returncode == 0 and r.stdout.startswith("Usage: %s " % longest)
          and r.stdout.endswith("The account is kept in %s\n" % profile), "the longest name: %r" % r.stdout)


CASES = {f.__name__: f for f in (writable_folder, read_only_folder, read_only_folder_with_profile,
                                 unreadable_profile, no_xdg_config_home, info_options, run_names, bad_names)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--program", required=True)
    parser.add_argument("--profile-tool", required=True)
    args = parser.parse_args()
    with reachable_folder("pollnap-location-") as root:
        try:
            CASES[args.case](Case(args, root))
        except Failure as failure:
            print("FAIL: %s: %s" % (args.case, failure))
            return 1
    print("%s: passed" % args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
