#!/usr/bin/python3
"""`cmake --install` into a DESTDIR, under two prefixes: the files are the
ones expected and no others, the desktop entries validate, the man page
renders without warnings. Then the program installed under /usr, started
from there on the X server of DISPLAY as uid 65534 (when run as root), uses
its profile in the user's configuration folder: the tests' profile tool
saves there for it as its Save button does, and the program reads it,
shows its window and ends cleanly on SIGTERM.

    install_test.py --build DIR --profile-tool PATH   (under tests/support/with-xvfb)
"""
import argparse
import os
import signal
import stat
import subprocess
import sys
import threading

sys.dont_write_bytecode = True   # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from unprivileged import Failure, check, give, reachable_folder, user_options  # noqa: E402

WAIT_SECONDS = 60

EXPECTED = sorted([
    "bin/pollnap",
    "share/applications/pollnap.desktop",
    "share/doc/pollnap/README.md",
    "share/doc/pollnap/examples/autostart/pollnap.desktop",
    "share/man/man1/pollnap.1",
] + ["share/icons/hicolor/%dx%d/apps/pollnap.png" % (n, n) for n in (16, 32, 48, 64, 128, 256)])


def install(build, dest, prefix):
    run = subprocess.run(["cmake", "--install", build, "--prefix", prefix], capture_output=True, text=True,
                         env=dict(os.environ, DESTDIR=dest))
    check(run.returncode == 0, "cmake --install: " + run.stdout + run.stderr)
    top = dest + prefix
    found = sorted(os.path.relpath(os.path.join(d, f), top) for d, _, files in os.walk(dest) for f in files)
    check(found == EXPECTED, "installed under %s: %r" % (prefix, found))
    program = os.path.join(top, "bin", "pollnap")
    check(stat.S_IMODE(os.stat(program).st_mode) == 0o755, "the program's mode")
    return top


def check_files(top):
    for entry in ("share/applications/pollnap.desktop", "share/doc/pollnap/examples/autostart/pollnap.desktop"):
        run = subprocess.run(["desktop-file-validate", os.path.join(top, entry)], capture_output=True, text=True)
        check(run.returncode == 0 and run.stdout + run.stderr == "",
              "desktop-file-validate %s: %s" % (entry, run.stdout + run.stderr))
    page = os.path.join(top, "share/man/man1/pollnap.1")
    run = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                         env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="", LANG="C.UTF-8"))
    check(run.returncode == 0 and run.stderr == "", "man -l: " + run.stderr)
    for heading in ("OPTIONS", "PROFILE", "STATES", "DIAGNOSTICS", "pollnap 1.03"):
        check(heading in run.stdout, "the man page has no " + heading)
    for size in (16, 32, 48, 64, 128, 256):
        with open(os.path.join(top, "share/icons/hicolor/%dx%d/apps/pollnap.png" % (size, size)), "rb") as f:
            head = f.read(24)
        check(head[:8] == b"\x89PNG\r\n\x1a\n" and int.from_bytes(head[16:20], "big") == size
              and int.from_bytes(head[20:24], "big") == size, "icon %d is no %dx%d PNG" % (size, size, size))


def run_installed(root, program, profile_tool):
    home = os.path.join(root, "home")
    runtime = os.path.join(root, "runtime")
    os.mkdir(home, 0o755)
    os.mkdir(runtime, 0o700)
    give(home)
    give(runtime)
    env = {"PATH": "/usr/bin:/bin", "HOME": home, "XDG_RUNTIME_DIR": runtime, "DISPLAY": os.environ["DISPLAY"],
           "LANG": "C.UTF-8"}
    profile = os.path.join(home, ".config", "pollnap", "pollnap.ini")

    save = subprocess.run([profile_tool, program, "127.0.0.1:9", "alice", "secret", "3600"], env=env,
                          capture_output=True, text=True, timeout=WAIT_SECONDS, **user_options())
    check(save.returncode == 0 and save.stdout == "Profile %s\n" % profile, "Save: " + save.stdout + save.stderr)
    check(stat.S_IMODE(os.stat(profile).st_mode) == 0o600, "the profile's mode")
    check(stat.S_IMODE(os.stat(os.path.dirname(profile)).st_mode) == 0o700, "the profile folder's mode")
    check(not os.path.exists(program + ".ini") and not os.path.exists(os.path.dirname(program) + "/pollnap.ini"),
          "a profile beside the installed program")

    proc = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True, **user_options())
    watchdog = threading.Timer(WAIT_SECONDS, proc.kill)
    watchdog.start()
    try:
        lines = [proc.stdout.readline().rstrip("\n") for _ in range(2)]
        check(lines == ["Profile " + profile, "Program pollnap"], "start-up lines: %r" % lines)
        window = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", "^pollnap$"],
                                capture_output=True, text=True, timeout=WAIT_SECONDS)
        check(window.returncode == 0, "no window")
        proc.send_signal(signal.SIGTERM)
        rest = proc.stdout.read().splitlines()
        status = proc.wait(WAIT_SECONDS)
        check(status == 0 and "biff Done" in rest, "after SIGTERM: status %d, %r" % (status, rest))
        check(not any(line.startswith("no mail") for line in rest), "the saved account was not read: %r" % rest)
    finally:
        watchdog.cancel()
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--profile-tool", required=True)
    args = parser.parse_args()
    with reachable_folder("pollnap-install-") as root:
        try:
            install(args.build, os.path.join(root, "opt"), "/opt/pollnap")
            top = install(args.build, os.path.join(root, "dest"), "/usr")
            check_files(top)
            os.chmod(os.path.join(top, "bin"), 0o555)   # as root-owned folders are for everyone else
            run_installed(root, os.path.join(top, "bin", "pollnap"), args.profile_tool)
        except Failure as failure:
            print("FAIL: " + str(failure))
            return 1
    print("install_test: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
