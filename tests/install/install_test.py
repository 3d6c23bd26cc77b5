#!/usr/bin/python3
"""`cmake --install` into a DESTDIR, under two prefixes: the files are the
ones expected and no others, the desktop entries validate, the man page
renders without warnings, the changelog, copyright file and AppStream
metadata are in the forms distributions read. Then the program installed under /usr, started
from there on the X server of DISPLAY as uid 65534 (when run as root), uses
its profile in the user's configuration folder: the tests' profile tool
saves there for it as its Save button does, and the program reads it,
shows its window and ends cleanly on SIGTERM. Its TLS comes from the
module in its own folder: a check against a POP3S server on loopback makes
the handshake, and without the module the check fails before any
handshake, with the line that says why.

    install_test.py --build DIR --profile-tool PATH   (under tests/support/with-xvfb)
"""
import argparse
import gzip
import os
import re
import shutil
import signal
import socket
import ssl
import stat
import subprocess
import sys
import threading
from xml.etree import ElementTree

sys.dont_write_bytecode = True   # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from unprivileged import Failure, check, give, reachable_folder, user_options  # noqa: E402

WAIT_SECONDS = 60
METAINFO_ID = "invalid.pollnap.pollnap"
SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")

EXPECTED = sorted([
    "bin/pollnap",
    "lib/pollnap/modules/pollnap-keychain.so",
    "lib/pollnap/modules/pollnap-mime.so",
    "lib/pollnap/modules/pollnap-oauth.so",
    "lib/pollnap/modules/pollnap-tls.so",
    "share/applications/pollnap.desktop",
    "share/doc/pollnap/README.md",
    "share/doc/pollnap/changelog.gz",
    "share/doc/pollnap/copyright",
    "share/doc/pollnap/examples/autostart/pollnap.desktop",
    "share/man/man1/pollnap.1.gz",
    "share/metainfo/" + METAINFO_ID + ".metainfo.xml",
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
    check_modules_found(program)
    return top


def check_modules_found(program):
    """The installed program finds its modules along its own RUNPATH, which
    names no folder of the build tree, wherever the tree was installed."""
    run = subprocess.run(["readelf", "-d", program], capture_output=True, text=True)
    paths = re.findall(r"\(RUNPATH\)\s+Library runpath: \[(.*)\]", run.stdout)
    check(len(paths) == 1, "the program has no RUNPATH: " + run.stdout)
    if not paths:
        return
    folders = [p.replace("$ORIGIN", os.path.dirname(program)) for p in paths[0].split(":")]
    check(all(p.startswith(os.path.dirname(program)) for p in folders), "RUNPATH outside the install: " + paths[0])
    for module in ("pollnap-mime.so", "pollnap-keychain.so", "pollnap-tls.so", "pollnap-oauth.so"):
        check(any(os.path.isfile(os.path.join(f, module)) for f in folders), module + " is not on the RUNPATH")


def check_files(top):
    for entry in ("share/applications/pollnap.desktop", "share/doc/pollnap/examples/autostart/pollnap.desktop"):
        run = subprocess.run(["desktop-file-validate", os.path.join(top, entry)], capture_output=True, text=True)
        check(run.returncode == 0 and run.stdout + run.stderr == "",
              "desktop-file-validate %s: %s" % (entry, run.stdout + run.stderr))
    page = os.path.join(top, "share/man/man1/pollnap.1.gz")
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


def gunzip(path, what):
    with open(path, "rb") as f:
        data = f.read()
    check(data[:2] == b"\x1f\x8b", what + " is not gzip-compressed")
    # -n: no name and no time in the header, so a rebuild gives the same bytes.
    check(data[4:8] == b"\0\0\0\0" and not data[3] & 0x08, what + " carries a time or a name")
    return gzip.decompress(data).decode("utf-8")


def check_package_docs(top):
    """The licence, the changelog and the software centres' metadata, in the
    forms distributions read them."""
    gunzip(os.path.join(top, "share/man/man1/pollnap.1.gz"), "the man page")

    changelog = gunzip(os.path.join(top, "share/doc/pollnap/changelog.gz"), "the changelog")
    parsed = subprocess.run(["dpkg-parsechangelog", "-l", "-", "-S", "Version"], input=changelog,
                            capture_output=True, text=True)
    check(parsed.returncode == 0 and parsed.stdout.strip() == "1.03",
          "the changelog's latest version: %r %r" % (parsed.stdout, parsed.stderr))

    with open(os.path.join(top, "share/doc/pollnap/copyright")) as f:
        copyright_text = f.read()
    with open(os.path.join(SOURCE, "LICENSE")) as f:
        licence = f.read()
    # The machine-readable form: its format line, one Files paragraph for all,
    # and the licence's own words (a "." for each empty line).
    fields = [("Format:", "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"),
              ("Files:", "*"), ("License:", "Expat")]
    for key, value in fields:
        check(any(line == key + " " + value for line in copyright_text.splitlines()),
              "the copyright file has no %s %s" % (key, value))
    body = licence.split("\n\n", 2)[2]   # past the title and the copyright line
    indented = "\n".join(" " + line if line else " ." for line in body.strip().splitlines())
    check(indented in copyright_text, "the copyright file does not hold LICENSE's terms")

    metainfo = os.path.join(top, "share/metainfo", METAINFO_ID + ".metainfo.xml")
    run = subprocess.run(["appstreamcli", "validate", "--no-net", metainfo], capture_output=True, text=True)
    check(run.returncode == 0, "appstreamcli validate: " + run.stdout + run.stderr)
    root = ElementTree.parse(metainfo).getroot()
    check(root.findtext("id") == METAINFO_ID, "the metainfo's id is not its file's name")
    for launchable in root.iter("launchable"):
        check(os.path.exists(os.path.join(top, "share/applications", launchable.text)),
              "the metainfo launches %s, which is not installed" % launchable.text)
    check(root.find("launchable") is not None, "the metainfo names no desktop entry")
    check([r.get("version") for r in root.iter("release")][:1] == ["1.03"], "the metainfo's latest release")


def user_environment(root):
    """A home and a runtime folder of the user's own under root, and the
    environment that names them (with the sanitizers' options of the run)."""
    home = os.path.join(root, "home")
    runtime = os.path.join(root, "runtime")
    os.mkdir(home, 0o755)
    os.mkdir(runtime, 0o700)
    give(home)
    give(runtime)
    env = {"PATH": "/usr/bin:/bin", "HOME": home, "XDG_RUNTIME_DIR": runtime, "DISPLAY": os.environ["DISPLAY"],
           "LANG": "C.UTF-8"}
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"):
        if name in os.environ:
            env[name] = os.environ[name]
    return env


def run_installed(program, profile_tool, env):
    profile = os.path.join(env["HOME"], ".config", "pollnap", "pollnap.ini")

    save = subprocess.run([profile_tool, program, "127.0.0.1:9", "alice", "secret", "3600"], env=env,
                          capture_output=True, text=True, timeout=WAIT_SECONDS, **user_options())
    # Without a keyring on a session bus, Save keeps the password in the profile and says so.
    lines = save.stdout.splitlines()
    check(save.returncode == 0 and lines[:1] == ["Profile %s" % profile]
          and all(line.startswith("password kept in the profile: no keyring: ") for line in lines[1:]),
          "Save: " + save.stdout + save.stderr)
    check(stat.S_IMODE(os.stat(profile).st_mode) == 0o600, "the profile's mode")
    check(stat.S_IMODE(os.stat(os.path.dirname(profile)).st_mode) == 0o700, "the profile folder's mode")
    check(not os.path.exists(program + ".ini") and not os.path.exists(os.path.dirname(program) + "/pollnap.ini"),
          "a profile beside the installed program")

    proc = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            text=True, **user_options())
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


class TlsServer:
    """POP3S on loopback with a certificate of its own: counts the
    handshakes that complete, then answers each with a refusal and hangs up."""

    def __init__(self, root):
        self.certificate, key = os.path.join(root, "server.pem"), os.path.join(root, "server.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", self.certificate], check=True, capture_output=True, timeout=60)
        os.chmod(self.certificate, 0o644)
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(self.certificate, key)
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.handshakes = 0
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return   # closed
            try:
                with self.context.wrap_socket(conn, server_side=True) as tls:
                    self.handshakes += 1
                    tls.sendall(b"-ERR not today\r\n")
            except (ssl.SSLError, OSError):
                conn.close()

    def close(self):
        self.listener.close()


def check_once(program, env):
    """Starts the program, whose profile checks at once, and ends it after
    its first result: what it wrote."""
    proc = subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            text=True, **user_options())
    watchdog = threading.Timer(WAIT_SECONDS, proc.kill)
    watchdog.start()
    lines = []
    try:
        for line in proc.stdout:
            lines.append(line.rstrip("\n"))
            if line.startswith("biff Stat"):
                break
        proc.send_signal(signal.SIGTERM)
        lines += proc.stdout.read().splitlines()
        check(proc.wait(WAIT_SECONDS) == 0, "after SIGTERM: %r" % lines)
    finally:
        watchdog.cancel()
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    return lines


def check_tls_module(root, top, program, profile_tool, env):
    """The installed program's TLS is its module's: with it the handshake
    completes against a server its SSL_CERT_FILE trusts; without it the
    check fails closed, without a handshake, and says so."""
    server = TlsServer(root)
    try:
        save = subprocess.run([profile_tool, program, "pop3s://127.0.0.1:%d" % server.port, "alice", "secret", "1"],
                              env=env, capture_output=True, text=True, timeout=WAIT_SECONDS, **user_options())
        check(save.returncode == 0, "Save: " + save.stdout + save.stderr)
        trusted = dict(env, SSL_CERT_FILE=server.certificate)
        lines = check_once(program, trusted)
        check(server.handshakes == 1 and not any(line.startswith("line: ") for line in lines),
              "with the module: %d handshakes, %r" % (server.handshakes, lines))
        module = os.path.join(top, "lib", "pollnap", "modules", "pollnap-tls.so")
        aside = os.path.join(root, "pollnap-tls.so")
        shutil.move(module, aside)
        try:
            lines = check_once(program, trusted)
        finally:
            shutil.move(aside, module)
        check(server.handshakes == 1 and any(line.startswith("line: cannot load the TLS module: ") for line in lines)
              and "biff Stat -1" in lines, "without the module: %d handshakes, %r" % (server.handshakes, lines))
    finally:
        server.close()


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
            check_package_docs(top)
            os.chmod(os.path.join(top, "bin"), 0o555)   # as root-owned folders are for everyone else
            env = user_environment(root)
            program = os.path.join(top, "bin", "pollnap")
            run_installed(program, args.profile_tool, env)
            check_tls_module(root, top, program, args.profile_tool, env)
        except Failure as failure:
            print("FAIL: " + str(failure))
            return 1
    print("install_test: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
