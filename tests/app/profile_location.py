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

The cases with two users (they need root to make them) have daemon plant
links, profiles and programs where the user (nobody) runs the program; the
sound result is always the user's own profile, and nothing planted read or
written. Further cases: which server may get the stored password, and the
single-instance lock.
"""
import argparse
import os
import pwd
import socket
import shutil
import signal
import stat
import subprocess
import sys
import threading
import urllib.parse

sys.dont_write_bytecode = True   # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from unprivileged import NOBODY, Failure, as_root, check, give, reachable_folder, user_options  # noqa: E402

WAIT_SECONDS = 60
# The sanitizers' settings reach every run of the program and of the profile
# tool (a build with LeakSanitizer needs its suppressions there too).
SANITIZER_OPTIONS = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS")
COMPLETE = ("127.0.0.1:9", "alice", "secret", "3600")
SKIPPED = 77   # a case that needs root, run without it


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
        self.env.update((k, os.environ[k]) for k in SANITIZER_OPTIONS if k in os.environ)
        self.errors = os.path.join(root, "stderr")   # every child's standard error, for a failure
        open(self.errors, "w").close()

    def stderr(self):
        """Where a child's standard error goes: appended to the case's file."""
        return open(self.errors, "a")

    def errors_text(self):
        with open(self.errors, errors="replace") as f:
            return f.read()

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

    def start(self, program, env=None, args=(), cwd=None, as_user=True):
        """The program's start-up lines: up to the account's first missing
        item or the first picture loaded (the account was complete), or its
        end. The program is then ended."""
        with self.stderr() as errors:
            proc = subprocess.Popen([program, *args], env=env or self.env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=errors, text=True, cwd=cwd,
                                    **(user_options() if as_user else {}))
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

    def save(self, program, env=None, as_user=True, account=COMPLETE):
        """Saves a complete account for program as its Save button would:
        the status and the lines."""
        with self.stderr() as errors:
            run = subprocess.run([self.args.profile_tool, program, *account], env=env or self.env,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=errors, text=True,
                                 timeout=WAIT_SECONDS, **(user_options() if as_user else {}))
        # Save names the keyring it could not use (these runs have none):
        # that line is the keyring tests' business, not where the profile is.
        lines = [line for line in run.stdout.splitlines()
                 if not line.startswith("password kept in the profile: no keyring: ")]
        return run.returncode, lines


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


def profile_planted_beside(c):
    """A profile beside an installed program (root saved there once, or
    anyone who could write the folder) is not the user's: the user's own
    profile is used, and the planted one is neither read nor written."""
    program = c.install()
    beside = os.path.join(c.bin, "pollnap.ini")
    planted = "[pollnap]\nHOST=128:attacker.example\nUSER=128:alice\n"
    with open(beside, "w") as f:
        f.write(planted)
    os.chmod(beside, 0o600)   # as root's Save left it: the user cannot read it
    c.read_only()
    profile = os.path.join(c.xdg, "pollnap", "pollnap.ini")
    expect_lines(c.start(program), profile, then=["no mail host"])
    check(c.save(program) == (0, ["Profile " + profile]), "Save into the configuration folder")
    expect_saved(profile, [os.path.dirname(profile)])
    check(open(beside).read() == planted and mode(beside) == 0o600, "the planted profile changed")


def unreadable_profile(c):
    """A profile the user cannot read is named with the reason before the
    first missing item; nothing is written over it."""
    program = c.install()
    c.read_only()
    profile = os.path.join(c.xdg, "pollnap", "pollnap.ini")
    check(c.save(program) == (0, ["Profile " + profile]), "the stored profile")
    os.chmod(profile, 0)
    before = os.stat(profile)
    expect_lines(c.start(program), profile,
                 then=["Profile %s not read: Permission denied" % profile, "no mail host"])
    status, lines = c.save(program)
    check(status == 1 and lines == ["Profile " + profile, "Profile %s not saved: cannot open it" % profile],
          "Save over an unreadable profile: %d %r" % (status, lines))
    after = os.stat(profile)
    check((after.st_mtime_ns, after.st_mode, after.st_size) == (before.st_mtime_ns, before.st_mode, before.st_size),
          "the unreadable profile changed")
    check(not os.path.exists(os.path.join(c.bin, "pollnap.ini")), "a profile beside the program")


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
              "%s: status %d, %r, standard error %r" % (look_alike, status, out, err))


# -- two users: daemon plants, nobody runs the program

def daemon_ids():
    entry = pwd.getpwnam("daemon")
    return entry.pw_uid, entry.pw_gid


def plant(path, text=None, link_to=None, file_mode=0o666):
    """A file or a link of daemon's at path."""
    uid, gid = daemon_ids()
    if link_to is not None:
        os.symlink(link_to, path)
    else:
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, file_mode)
    os.lchown(path, uid, gid)


def needs_root(case):
    def run(c):
        if not as_root():
            print("%s: needs root to make a second user's files" % case.__name__)
            return SKIPPED
        return case(c)
    run.__name__, run.__doc__ = case.__name__, case.__doc__
    return run


@needs_root
def shared_folders(c):
    """The program in a folder others may write, or another user's: the
    profile is the user's own, Save writes only there, 0600, and whatever
    daemon planted beside the program stays as it was."""
    uid, gid = daemon_ids()
    bashrc = os.path.join(c.home, ".bashrc")
    theirs = os.path.join(c.root, "theirs.ini")
    attacker = "[pollnap]\nHOST=128:attacker.example\nUSER=128:alice\n"
    # (what, folder's owner, folder's mode, what daemon plants as pollnap.ini)
    rows = [
        ("a shared folder, a link to daemon's file", 0, 0o1777, dict(link_to=theirs)),
        ("a shared folder, a link to the user's .bashrc", 0, 0o1777, dict(link_to=bashrc)),
        ("a shared folder, daemon's profile", 0, 0o1777, dict(text=attacker)),
        ("the user's folder open to all, daemon's profile", NOBODY, 0o757, dict(text=attacker)),
        ("the user's folder open to the group", NOBODY, 0o775, None),
        ("daemon's folder, daemon's profile", uid, 0o755, dict(text=attacker)),
    ]
    for what, owner, folder_mode, planted in rows:
        shutil.rmtree(c.bin)
        shutil.rmtree(os.path.join(c.xdg, "pollnap"), ignore_errors=True)
        os.mkdir(c.bin)
        for path, text in ((theirs, ""), (bashrc, "# the user's own\n")):
            with open(path, "w") as f:
                f.write(text)
        plant(theirs, "", file_mode=0o666)
        give(bashrc)
        os.chmod(bashrc, 0o644)
        program = c.install()
        os.chown(c.bin, owner, gid if owner == uid else owner)
        os.chmod(c.bin, folder_mode)
        beside = os.path.join(c.bin, "pollnap.ini")
        if planted:
            plant(beside, **planted)
        profile = os.path.join(c.xdg, "pollnap", "pollnap.ini")
        try:
            expect_lines(c.start(program), profile, then=["no mail host"])
            check(c.save(program) == (0, ["Profile " + profile]), "Save into the configuration folder")
            expect_saved(profile, [os.path.dirname(profile)])
            check(open(theirs).read() == "" and mode(theirs) == 0o666, "daemon's file was written")
            check(open(bashrc).read() == "# the user's own\n" and mode(bashrc) == 0o644, ".bashrc was written")
            if planted and "text" in planted:
                check(open(beside).read() == attacker, "the planted profile changed")
        except Failure as failure:
            raise Failure("%s: %s" % (what, failure))


@needs_root
def planted_program_in_current_folder(c):
    """The program started by its bare name from PATH in a folder (a cloned
    repository) that holds a file named like it and a profile naming
    another server: the profile is the user's own, whoever owns that folder."""
    program = c.install()
    c.read_only()
    uid, _ = daemon_ids()
    profile = os.path.join(c.xdg, "pollnap", "pollnap.ini")
    env = dict(c.env, PATH=c.bin + ":/usr/bin:/bin")
    for what, owner in (("daemon's folder", uid), ("the user's own folder", NOBODY)):
        clone = os.path.join(c.root, "clone")
        shutil.rmtree(clone, ignore_errors=True)
        os.mkdir(clone, 0o755)
        shutil.copy(program, os.path.join(clone, "pollnap"))
        with open(os.path.join(clone, "pollnap.ini"), "w") as f:
            f.write("[pollnap]\nHOST=128:attacker.example\nUSER=128:alice\nPASS=128:%11%1Bi\nTIME=4:x\n")
        for path in (clone, os.path.join(clone, "pollnap"), os.path.join(clone, "pollnap.ini")):
            os.chown(path, owner, owner)
        lines = c.start("pollnap", env=env, cwd=clone)
        try:
            expect_lines(lines, profile, then=["no mail host"])
        except Failure as failure:
            raise Failure("%s: %s" % (what, failure))


def link_under_another_name(c):
    """A link under another name in the user's own folder, to an installed
    program: the link's name, and the profile of that name."""
    program = c.install()
    c.read_only()
    own = os.path.join(c.root, "own")
    os.mkdir(own, 0o755)
    give(own)
    link = os.path.join(own, "hamster")
    os.symlink(program, link)
    expect_lines(c.start(link), os.path.join(c.xdg, "pollnap", "hamster.ini"), "hamster", then=["no mail host"])


@needs_root
def root_runs_an_installed_program(c):
    """Root's Save puts root's profile in root's own configuration folder,
    never beside the program, where every user would find it."""
    program = c.install()
    root_xdg = os.path.join(c.root, "root-xdg")
    env = dict(c.env, XDG_CONFIG_HOME=root_xdg, HOME=os.path.join(c.root, "root-home"))
    profile = os.path.join(root_xdg, "pollnap", "pollnap.ini")
    check(c.save(program, env=env, as_user=False) == (0, ["Profile " + profile]), "root's Save")
    check(os.stat(profile).st_uid == 0 and mode(profile) == 0o600, "root's profile")
    check(not os.path.exists(os.path.join(c.bin, "pollnap.ini")), "a profile beside the program")
    expect_lines(c.start(program, env=env, as_user=False), profile)
    expect_lines(c.start(program), os.path.join(c.xdg, "pollnap", "pollnap.ini"), then=["no mail host"])


def hand_made_profile_modes(c):
    """A profile made by hand, readable by others, in the user's own folder:
    Save leaves it 0600, and the folder it did not make as it was."""
    program = c.install(writable=True)
    beside = os.path.join(c.bin, "pollnap.ini")
    for file_mode in (0o644, 0o666, 0o640, 0o604):
        with open(beside, "w") as f:
            f.write("[pollnap]\nHOST=128:old.example\n")
        give(beside)
        os.chmod(beside, file_mode)
        check(c.save(program) == (0, ["Profile " + beside]), "Save over a %o profile" % file_mode)
        check(mode(beside) == 0o600, "a %o profile is %o after Save" % (file_mode, mode(beside)))
        check(mode(c.bin) == 0o755, "the folder's mode changed")
        check("HOST=128:127.0.0.1:9" in open(beside).read(), "Save did not write the account")


# -- which server gets the stored password

class Listener:
    """A POP3 server on loopback that accepts any login and records the
    commands it receives."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.commands = []
        self.got_pass = threading.Event()
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                conn.sendall(b"+OK ready\r\n")
                for line in conn.makefile("rb"):
                    command = line.decode("utf-8", "replace").rstrip("\r\n")
                    self.commands.append(command)
                    conn.sendall(b"+OK 0 0\r\n" if command == "STAT" else b"+OK\r\n")
                    if command.startswith("PASS"):
                        self.got_pass.set()
                    if command == "QUIT":
                        break

    def close(self):
        self.sock.close()


def host_option(c):
    """-h naming another server than the profile's leaves the stored password
    unused: the setup dialog asks for it, and no PASS reaches that server,
    least of all in clear text after a profile over TLS. Nor does the output
    of the profile's PASSCMD, which is not run for it. The rows that name
    the profile's own server show the listener does hear a PASS."""
    program = c.install()
    c.read_only()
    listener = Listener()
    here = "127.0.0.1:%d" % listener.port
    profile = os.path.join(c.xdg, "pollnap", "pollnap.ini")
    ran = os.path.join(c.xdg, "pollnap", "passcmd-ran")
    passcmd = "touch %s; echo cmdsecret" % ran
    not_used = "PASSCMD and AUTH not used: -h names another server than the profile's"
    rows = [
        ("a profile over TLS, -h the same address in clear text", "pop3s://" + here, ["-h", here], False, False),
        ("a profile elsewhere, -h the listener", "127.0.0.1:9", ["-h", here], False, False),
        ("a profile elsewhere, -h the listener and a user", "127.0.0.1:9", ["-h", here, "-u", "alice"], False,
         False),
        ("the listener's profile, -h the same", here, ["-h", here], True, False),
        ("the listener's profile", here, [], True, False),
        ("a profile elsewhere with PASSCMD, -h the listener", "127.0.0.1:9", ["-h", here], False, True),
        ("a profile over TLS with PASSCMD, -h the same address in clear text", "pop3s://" + here, ["-h", here],
         False, True),
        ("the listener's profile with PASSCMD", here, [], True, True),
    ]
    try:
        for what, saved_host, args, reaches, with_command in rows:
            check(c.save(program, account=(saved_host, "alice", "secret", "1"))[0] == 0, what + ": Save")
            if with_command:
                with open(profile, "a") as f:
                    f.write("PASSCMD=%d:%s\n" % (len(passcmd), urllib.parse.quote(passcmd, safe="/._-")))
            if os.path.exists(ran):
                os.unlink(ran)
            del listener.commands[:]
            listener.got_pass.clear()
            if reaches:
                with c.stderr() as errors:
                    proc = subprocess.Popen([program, *args], env=c.env, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.PIPE, stderr=errors, text=True,
                                            **user_options())
                heard = listener.got_pass.wait(WAIT_SECONDS)
                proc.terminate()
                said = proc.communicate(timeout=10)[0]
                password = "cmdsecret" if with_command else "secret"
                check(heard and "PASS " + password in listener.commands,
                      "%s: no PASS: %r; the program said %r" % (what, listener.commands, said))
            else:
                lines = c.start(program, args=args)
                expect_lines(lines, profile, then=([not_used] if with_command else []) + ["no mail pass"])
                check(not any(cmd.startswith("PASS") for cmd in listener.commands),
                      "%s: the password reached the server: %r" % (what, listener.commands))
                check(not os.path.exists(ran), "%s: PASSCMD ran" % what)
    finally:
        listener.close()


# -- the single-instance lock

class Running:
    """A run of the program with a complete account, until stop()."""

    def __init__(self, c, program, env):
        with c.stderr() as errors:
            self.proc = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                         stderr=errors, text=True, **user_options())
        self.lines = []
        watchdog = threading.Timer(WAIT_SECONDS, self.proc.kill)
        watchdog.start()
        for line in self.proc.stdout:
            self.lines.append(line.rstrip("\n"))
            if line.startswith(("load bitmap", "no mail ")):
                break
        watchdog.cancel()

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()


def second_start(c, program, env):
    with c.stderr() as errors:
        run = subprocess.run([program], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=errors,
                             text=True, timeout=WAIT_SECONDS, **user_options())
    return run.returncode, run.stdout.splitlines()


def locks_in(folder):
    return [os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".lock")]


def instance_lock(c):
    """The lock holds without XDG_RUNTIME_DIR (in a 0700 folder of the
    user's own made for it); a lock file with another link is never used or
    written; an old lock file is rewritten in place with the new pid."""
    program = c.install()
    c.read_only()
    check(c.save(program)[0] == 0, "Save")

    # No runtime folder: two starts, the second brings the first forward.
    env = dict(c.env)
    del env["XDG_RUNTIME_DIR"]
    first = Running(c, program, env)
    try:
        status, lines = second_start(c, program, env)
        check(status == 0 and any(l.startswith("pollnap runs already for ") and l.endswith("brought it forward")
                                  for l in lines), "the second start without a runtime folder: %d %r" % (status, lines))
        folder = os.path.join(c.home, ".cache", "pollnap")
        check(mode(folder) == 0o700 and len(locks_in(folder)) == 1, "the lock's folder: %o" % mode(folder))
    finally:
        first.stop()

    # The runtime folder: the lock file the first run leaves behind.
    Running(c, program, c.env).stop()
    locks = locks_in(c.runtime)
    check(len(locks) == 1, "one lock file: %r" % locks)
    lock = locks[0]

    # Old, longer text: the same file, the new pid first.
    with open(lock, "w") as f:
        f.write("9" * 40 + "\n")
    inode = os.stat(lock).st_ino
    run = Running(c, program, c.env)
    try:
        with open(lock) as f:
            text = f.read()
        check(os.stat(lock).st_ino == inode, "the lock file was replaced")
        check(text.split()[0] == str(run.proc.pid), "the lock does not name the run: %r" % text)
    finally:
        run.stop()

    # A hard link to another file: neither used nor written; the program runs.
    os.unlink(lock)
    precious = os.path.join(c.runtime, "precious")
    with open(precious, "w") as f:
        f.write("precious\n")
    give(precious)
    os.link(precious, lock)
    run = Running(c, program, c.env)
    try:
        check(any(l.startswith("instance lock %s: " % lock) and l.endswith("running without it") for l in run.lines),
              "no line about the lock: %r" % run.lines)
        check(any(l.startswith("load bitmap") for l in run.lines), "the program did not run")
    finally:
        run.stop()
    check(open(precious).read() == "precious\n", "the hard-linked file was written")




class NamedRun:
    """A run of the program that goes on until stopped, its lines read as they come."""

    def __init__(self, c, program, *args):
        self.lines = []
        with c.stderr() as errors:
            self.proc = subprocess.Popen([program, *args], env=c.env, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.PIPE, stderr=errors, text=True, **user_options())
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
            run = NamedRun(c, program, "--name", name)
            runs.append(run)
            run.wait_line("proc BIFF_WAIT")
            profile = os.path.join(c.xdg, "pollnap", name + ".ini")
            expect_lines(run.lines[:3], profile, name)
        with c.stderr() as errors:
            again = subprocess.run([program, "--name", "work"], env=c.env, stdout=subprocess.PIPE, stderr=errors,
                                   text=True, timeout=WAIT_SECONDS, **user_options())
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
        check(r.returncode == 1, "%r: status %d, standard error %r" % (args, r.returncode, r.stderr))
        check(r.stdout.count("\n") == 1 and r.stdout.startswith("--name"), "%r: %r" % (args, r.stdout))
    longest = "a" * 64
    r = subprocess.run([program, "--name", longest, "--help"], env=env, capture_output=True, text=True,
                       timeout=WAIT_SECONDS, **user_options())
    profile = os.path.join(c.xdg, "pollnap", longest + ".ini")
    check(r.returncode == 0 and r.stdout.startswith("Usage: %s " % longest)
          and r.stdout.endswith("The account is kept in %s\n" % profile),
          "the longest name: %r, standard error %r" % (r.stdout, r.stderr))


CASES = {f.__name__: f for f in (writable_folder, read_only_folder, profile_planted_beside,
                                 unreadable_profile, no_xdg_config_home, info_options, shared_folders,
                                 planted_program_in_current_folder, link_under_another_name,
                                 root_runs_an_installed_program, hand_made_profile_modes, host_option,
                                 instance_lock, run_names, bad_names)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    parser.add_argument("--program", required=True)
    parser.add_argument("--profile-tool", required=True)
    args = parser.parse_args()
    with reachable_folder("pollnap-location-") as root:
        try:
            case = Case(args, root)
            if CASES[args.case](case) == SKIPPED:
                return SKIPPED
        except Failure as failure:
            print("FAIL: %s: %s" % (args.case, failure))
            print("standard error of the runs:\n" + (case.errors_text() or "(nothing)"))
            return 1
    print("%s: passed" % args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
