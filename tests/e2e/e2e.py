#!/usr/bin/python3
"""pollnap end to end, as a person would use it: a private X server, a private
POP3 server, the built program, real clicks and key presses from xdotool, and
screenshots compared pixel by pixel with the pictures in res/.

    e2e.py CASE --program PATH --profile-tool PATH --source DIR --screens DIR

Every case starts its own Xvfb (1024x768, black root) and, where it needs
one, its own Dovecot, and stops them, and pollnap, however it ends. The
screenshots stay in the screens directory, named after the case.
"""
import argparse
import difflib
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

sys.dont_write_bytecode = True   # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from unprivileged import Failure, check  # noqa: E402

SCREEN_W, SCREEN_H = 1024, 768
PICTURE_W, PICTURE_H = 80, 64
USER, PASSWORD = "hamster", "sunflower-seed"

# Bounds on waits for something that should happen; a test that reaches one
# has failed, whatever the machine's speed.
WAIT_SECONDS = 30

# A pointer move over the mail picture wakes no check for this long after one.
HOVER_QUIET_SECONDS = 10

# A session bus of a case's own: only this user, nothing activated.
SESSION_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

# dunst: notices at the top right, the icon at its own size, kept until closed.
DUNST_CONFIG = """[global]
    monitor = 0
    follow = none
    width = 360
    height = 120
    origin = top-right
    offset = 10x10
    font = DejaVu Sans 10
    frame_width = 2
    frame_color = "#8fa1b3"
    min_icon_size = 40
    max_icon_size = 40
    icon_position = left
    format = "<b>%s</b>\\n%b"
    idle_threshold = 0
    show_indicators = no
[urgency_normal]
    background = "#fffbe8"
    foreground = "#303030"
    timeout = 0
"""


def wait_until(what, probe, seconds=WAIT_SECONDS):
    """Polls probe until it gives something true; that is the result."""
    deadline = time.monotonic() + seconds
    while True:
        result = probe()
        if result:
            return result
        if time.monotonic() > deadline:
            raise Failure("gave up waiting for " + what)
        time.sleep(0.05)


# ---------------------------------------------------------------- pictures

class Image:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def crop(self, left, top, width, height):
        rows = []
        for y in range(top, top + height):
            i = (y * self.width + left) * 3
            rows.append(self.rgb[i:i + width * 3])
        return Image(width, height, b"".join(rows))

    def scaled(self, factor):
        """Each pixel as a square of factor by factor pixels."""
        rows = []
        for y in range(self.height):
            row = self.rgb[y * self.width * 3:(y + 1) * self.width * 3]
            wide = b"".join(row[3 * x:3 * x + 3] * factor for x in range(self.width))
            rows.extend([wide] * factor)
        return Image(self.width * factor, self.height * factor, b"".join(rows))

    def save_png(self, path):
        raw = b"".join(b"\0" + self.rgb[y * self.width * 3:(y + 1) * self.width * 3]
                       for y in range(self.height))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
        with open(path, "wb") as out:
            out.write(b"\x89PNG\r\n\x1a\n")
            out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)))
            out.write(chunk(b"IDAT", zlib.compress(raw, 6)))
            out.write(chunk(b"IEND", b""))


def read_ppm(data):
    """A binary PPM (P6, maxval 255), as ImageMagick writes it."""
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    check(fields[0] == b"P6" and fields[3] == b"255", "not a P6 picture")
    width, height = int(fields[1]), int(fields[2])
    pos += 1
    return Image(width, height, data[pos:pos + width * height * 3])


def read_os2_bitmap(path):
    """A state picture of res/: an OS/2 2.0 bitmap file, 24 bits a pixel,
    rows from the bottom up, blue-green-red, each row padded to 4 bytes."""
    with open(path, "rb") as f:
        data = f.read()
    check(data[:2] == b"BM", path + " is no bitmap file")
    off_bits = struct.unpack_from("<I", data, 10)[0]
    width, height = struct.unpack_from("<II", data, 18)
    planes, bits = struct.unpack_from("<HH", data, 26)
    check(planes == 1 and bits == 24, path + " is not 24 bits a pixel")
    stride = (width * 3 + 3) // 4 * 4
    rows = []
    for top_row in range(height):
        start = off_bits + (height - 1 - top_row) * stride
        row = bytearray()
        for x in range(width):
            b, g, r = data[start + 3 * x:start + 3 * x + 3]
            row += bytes((r, g, b))
        rows.append(bytes(row))
    return Image(width, height, b"".join(rows))


# ---------------------------------------------------------------- the session

class Session:
    """Everything one case starts, stopped again by close() in reverse order."""

    def __init__(self, args, case):
        self.args = args
        self.case = case
        self.tmp = tempfile.mkdtemp(prefix="pollnap-e2e-")
        os.chmod(self.tmp, 0o755)
        self.xvfb = None
        self.xvfb_pipe = None
        self.display = None
        self.dovecot_dir = None
        self.dovecot_owner = None   # writing end of the pipe the server watches
        self.port = None
        self.program = None       # the case's run of the program (Run)
        self.lines = []
        self.lines_lock = threading.Lock()
        self.reader = None
        self.shots = 0
        self.others = []          # further processes of the case, stopped by close()
        self.runs = []            # further runs of the program (Run), stopped by close()
        self.bus_address = None
        self.runtime_dir = None   # XDG_RUNTIME_DIR of the programs, when a case makes one
        # The screenshots of this case's last run give way to this run's.
        if os.path.isdir(args.screens):
            for old in os.listdir(args.screens):
                if old.startswith(case + "-"):
                    os.remove(os.path.join(args.screens, old))
        self.pictures = {name: read_os2_bitmap(os.path.join(args.source, "res", name + ".bmp"))
                         for name in ("wait", "poll", "mail", "fail")}

    # -- X server

    def start_x(self):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % (SCREEN_W, SCREEN_H),
             "-nolisten", "tcp", "-br", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.tmp, "xvfb.log"), "w"))
        os.close(write_end)
        # The number comes in pieces and ends with a newline; the pipe stays
        # open as long as the server runs, which fails when it cannot write.
        self.xvfb_pipe = read_end
        text = b""
        while not text.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], WAIT_SECONDS)
            check(ready, "Xvfb did not tell its display")
            piece = os.read(read_end, 64)
            check(piece, "Xvfb did not start")
            text += piece
        number = text.decode().strip()
        check(number.isdigit(), "Xvfb did not start")
        self.display = ":" + number

    def env(self, **extra):
        env = dict(os.environ)
        # Profiles and locks in the case's own folder, whoever runs the case:
        # root keeps its profile in its configuration folder, not beside the program.
        env["XDG_CONFIG_HOME"] = os.path.join(self.tmp, "config")
        env["XDG_CACHE_HOME"] = os.path.join(self.tmp, "cache")
        env["XDG_STATE_HOME"] = os.path.join(self.tmp, "state")
        env.pop("QT_QPA_PLATFORM", None)
        env.pop("PLATFORM_FAULTS", None)
        env["DISPLAY"] = self.display
        env.pop("XDG_RUNTIME_DIR", None)
        if self.runtime_dir:
            env["XDG_RUNTIME_DIR"] = self.runtime_dir
        env.update(extra)
        return env

    def x(self, *command):
        """An X client (xdotool, xwininfo, ...) on our display; its output."""
        done = subprocess.run(command, env=self.env(), capture_output=True, text=True, timeout=WAIT_SECONDS)
        return done.stdout

    # -- desktop services

    def spawn(self, command, **kwargs):
        """A helper process of the case, stopped by close()."""
        proc = subprocess.Popen(command, **kwargs)
        self.others.append(proc)
        return proc

    def start_wm(self):
        """openbox, as on a desktop; ready once it answers wmctrl."""
        self.spawn(["openbox", "--sm-disable"], env=self.env(), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
        wait_until("the window manager", lambda: subprocess.run(
            ["wmctrl", "-m"], env=self.env(), capture_output=True).returncode == 0)

    def start_bus(self):
        """A private session bus of the case's own, from a configuration in
        the case's folder; its address goes to the programs started later."""
        config = os.path.join(self.tmp, "session-bus.conf")
        with open(config, "w") as f:
            f.write(SESSION_BUS_CONFIG % self.tmp)
        bus = self.spawn(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        ready, _, _ = select.select([bus.stdout], [], [], WAIT_SECONDS)
        check(ready, "the session bus did not tell its address")
        self.bus_address = bus.stdout.readline().strip()
        check(self.bus_address.startswith("unix:"), "the session bus did not start")

    def start_notifier(self):
        """dunst on the private bus, its notices at the top right, kept until
        closed; ready once it owns the notification service's name."""
        config = os.path.join(self.tmp, "dunstrc")
        with open(config, "w") as f:
            f.write(DUNST_CONFIG)
        notifier = self.spawn(["dunst", "-config", config], env=self.env(DBUS_SESSION_BUS_ADDRESS=self.bus_address),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def owned():
            out = subprocess.run(["dbus-send", "--bus=" + self.bus_address, "--print-reply",
                                  "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.Notifications"],
                                 capture_output=True, text=True)
            return "boolean true" in out.stdout
        wait_until("the notification service", owned)
        return notifier

    def watch_notices(self):
        """Every Notify call on the bus, as dbus-monitor prints it."""
        monitor = self.spawn(["stdbuf", "-oL", "dbus-monitor", "--address", self.bus_address,
                              "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        text = []
        threading.Thread(target=lambda: text.extend(monitor.stdout), daemon=True).start()
        # The monitor is on once it has seen the bus name it was given.
        wait_until("the bus monitor", lambda: any("NameAcquired" in line or "NameLost" in line for line in text))
        return text

    # -- mail server

    def start_dovecot(self):
        self.dovecot_dir = os.path.join(self.tmp, "dovecot")
        # The server ends with this process: it watches a pipe whose writing
        # end only this process holds, so a test killed at its time-out
        # leaves no server behind.
        owner_read, self.dovecot_owner = os.pipe()
        env = dict(os.environ, PRIVATE_DOVECOT_OWNER_FD=str(owner_read))
        try:
            out = subprocess.run([os.path.join(self.args.source, "scripts", "private-dovecot"), "start",
                                  self.dovecot_dir, USER, PASSWORD],
                                 capture_output=True, text=True, timeout=60, env=env, pass_fds=(owner_read,))
        finally:
            os.close(owner_read)
        check(out.returncode == 0, "private Dovecot did not start: " + out.stderr)
        self.port = int(out.stdout.strip().splitlines()[-1])

    def deliver_raw(self, text):
        """One message of the given text, as a delivery agent puts it into the
        maildir: written under tmp/, then moved into new/."""
        name = "%d.raw%d.e2e" % (time.time_ns(), os.getpid())
        tmp = os.path.join(self.dovecot_dir, "Maildir", "tmp", name)
        with open(tmp, "w", encoding="utf-8", newline="") as f:
            f.write(text.replace("\n", "\r\n"))
        if os.getuid() == 0:
            os.chown(tmp, 65534, 65534)
        os.rename(tmp, os.path.join(self.dovecot_dir, "Maildir", "new", name))

    def stop_dovecot(self, check=False):
        subprocess.run([os.path.join(self.args.source, "scripts", "private-dovecot"), "stop",
                        self.dovecot_dir], check=check, timeout=60)
        self.dovecot_dir = None
        if self.dovecot_owner is not None:
            os.close(self.dovecot_owner)
            self.dovecot_owner = None

    def deliver(self, count):
        subprocess.run([os.path.join(self.args.source, "scripts", "private-dovecot"), "deliver",
                        self.dovecot_dir, str(count)], check=True, timeout=60)

    # -- the program

    def install_program(self, interval=1, name="pollnap", profile=True):
        """A copy of the program (its folder is the one it runs from, not a
        link's) with its profile, which holds the demo account; or, without
        profile, as at a first start."""
        folder = os.path.join(self.tmp, "bin")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        shutil.copy(os.path.abspath(self.args.program), path)
        os.chmod(path, 0o755)
        if not profile:
            return path
        host = "127.0.0.1:%d" % (self.port or 1)
        self.make_profile(path, host, PASSWORD, interval)
        return path

    def make_profile(self, path, host, password, interval):
        subprocess.run([self.args.profile_tool, path, host, USER, password, str(interval)],
                       check=True, timeout=60, env=dict(self.env(), QT_QPA_PLATFORM="offscreen"))

    def profile(self, path):
        """The profile the program at path uses, as its --help names it."""
        out = subprocess.run([path, "--help"], env=self.env(), capture_output=True, text=True,
                             timeout=60, check=True).stdout
        return out.rstrip("\n").rsplit("The account is kept in ", 1)[1]

    def start_program(self, path, options, faults=None, bus=False):
        """The case's program; its lines are the session's."""
        run = self.launch(path, options, faults=faults, bus=bus)
        self.program, self.lines, self.lines_lock = run, run.lines, run.lock
        return run

    def launch(self, path, options, faults=None, bus=False, label="pollnap"):
        """A run of the program, with the private session bus where asked
        and without any other."""
        extra = {"PLATFORM_FAULTS": faults} if faults else {}
        env = self.env(**extra)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        if bus:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        run = Run([path] + options, env, label)
        self.runs.append(run)
        return run

    def count(self, line):
        with self.lines_lock:
            return sum(1 for l in self.lines if l == line)

    def wait_line(self, line, times=1):
        """Waits until the program has written line at least `times` times."""
        wait_until('"%s" x%d' % (line, times), lambda: self.count(line) >= times)

    def wait_exit(self):
        """The program's exit status, once its last line has been read too."""
        return self.program.wait_exit()

    # -- looking at the screen

    def screenshot(self, name):
        data = subprocess.run(["import", "-display", self.display, "-window", "root", "-depth", "8", "ppm:-"],
                              capture_output=True, timeout=WAIT_SECONDS, check=True).stdout
        image = read_ppm(data)
        self.shots += 1
        os.makedirs(self.args.screens, exist_ok=True)
        image.save_png(os.path.join(self.args.screens, "%s-%02d-%s.png" % (self.case, self.shots, name)))
        return image

    def picture_at(self, image, x, y):
        """Which state picture shows with its lower-left corner at desktop
        (x, y), or None."""
        top = SCREEN_H - y - PICTURE_H
        if x < 0 or top < 0 or x + PICTURE_W > SCREEN_W or top + PICTURE_H > SCREEN_H:
            return None
        region = image.crop(x, top, PICTURE_W, PICTURE_H).rgb
        for name, picture in self.pictures.items():
            if region == picture.rgb:
                return name
        return None

    def wait_picture(self, name, x, y, label):
        """Takes screenshots until the state picture shows at (x, y)."""
        def probe():
            image = self.screenshot(label)
            return image if self.picture_at(image, x, y) == name else None
        return wait_until("the %s picture at (%d, %d)" % (name, x, y), probe)

    def titled_windows(self, title):
        """The visible windows with this title (a text, or a compiled pattern
        the whole title matches), a window manager's frame around them or
        not."""
        out = self.x("xwininfo", "-root", "-tree")
        wanted = title.pattern if isinstance(title, re.Pattern) else re.escape(title)
        windows = [int(w, 16) for w in re.findall(r"^\s+(0x[0-9a-f]+) \"(?:%s)\":" % wanted, out, re.M)]
        return [w for w in windows if self.geometry(w)["Map State"] == "IsViewable" and not self.is_tool_tip(w)]

    def is_tool_tip(self, window):
        """A status text: it carries the program's name as its title too."""
        out = self.x("xprop", "-id", str(window), "_NET_WM_WINDOW_TYPE")
        return "_NET_WM_WINDOW_TYPE_TOOLTIP" in out

    def wait_window(self, title):
        """Waits for the one visible window with this title: its id and its
        geometry as (left, top, width, height) in X's pixels."""
        def probe():
            windows = self.titled_windows(title)
            if len(windows) != 1:
                return None
            g = self.geometry(windows[0])
            return windows[0], tuple(int(g[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y",
                                                          "Width", "Height"))
        return wait_until('the window "%s"' % title, probe)

    def hamster_windows(self, tool_tips=True):
        """The visible top-level windows titled pollnap: the hamster, and the
        menu, a message box or the status text while one is open."""
        out = self.x("xwininfo", "-root", "-children")
        windows = [int(w, 16) for w in re.findall(r"^\s+(0x[0-9a-f]+) \"pollnap\":", out, re.M)]
        return [w for w in windows
                if self.geometry(w)["Map State"] == "IsViewable" and (tool_tips or not self.is_tool_tip(w))]

    def geometry(self, window):
        out = self.x("xwininfo", "-id", str(window))
        values = {}
        for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height", "Border width",
                    "Map State"):
            m = re.search(re.escape(key) + r":\s+(\S+)", out)
            values[key] = m.group(1) if m else None
        return values

    # -- the end

    def close(self):
        for run in self.runs:
            stop(run.proc)
        for proc in reversed(self.others):
            stop(proc)
        if self.dovecot_dir:
            self.stop_dovecot()
        if self.xvfb:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()
        if self.xvfb_pipe is not None:
            os.close(self.xvfb_pipe)
        shutil.rmtree(self.tmp, ignore_errors=True)


def stop(proc):
    """Ends a process of the case, by force when it does not end itself."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Run:
    """One run of the program: its process and the lines it writes."""

    def __init__(self, command, env, label):
        self.label = label
        self.lines = []
        self.lock = threading.Lock()
        self.proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            with self.lock:
                self.lines.append(line)
            sys.stdout.write("    %s: %s\n" % (self.label, line))
            sys.stdout.flush()

    def matching(self, pattern):
        with self.lock:
            return [l for l in self.lines if re.fullmatch(pattern, l)]

    def output_ended(self):
        """Waits, once the process has ended, until its last line has been
        read: the reader may still be behind the process's end."""
        self.reader.join(WAIT_SECONDS)

    def wait_line(self, pattern, times=1):
        """Waits until the run has written `times` lines matching pattern."""
        wait_until('%s: "%s" x%d' % (self.label, pattern, times), lambda: len(self.matching(pattern)) >= times)

    def wait_exit(self):
        try:
            status = self.proc.wait(timeout=WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            raise Failure("%s did not end" % self.label)
        self.output_ended()
        return status


def desktop_to_x(x, y):
    """A desktop pixel (origin lower left) as X's (origin upper left)."""
    return x, SCREEN_H - 1 - y


def click(s, x, y, button=1):
    """Moves the pointer to desktop (x, y) and clicks there."""
    qx, qy = desktop_to_x(x, y)
    s.x("xdotool", "mousemove", str(qx), str(qy), "click", str(button))


def text_lines(image, box):
    """The lines of dark text inside box: bands of rows with dark pixels, a
    gap of a few rows (an underlined mnemonic's) not ending a line."""
    left, top, right, bottom = box
    lines, gap = 0, None
    for y in range(top + 3, bottom - 2):
        dark = any(sum(image.pixel(x, y)) < 3 * 96 for x in range(left + 4, right - 3))
        if dark:
            if gap is None or gap > 3:
                lines += 1
            gap = 0
        elif gap is not None:
            gap += 1
    return lines


# ---------------------------------------------------------------- cases

def case_watch(s):
    """Sleep, check, mail; a click checks again; the menu; a drag and Move
    move the window; Exit ends the program with status 0."""
    s.start_x()
    s.start_dovecot()
    path = s.install_program()
    x, y = 100, 100
    s.start_program(path, ["-h", "127.0.0.1:%d" % s.port, "-w", "1", "-x", str(x), "-y", str(y)])

    # Asleep, at the requested place, with nothing around it.
    s.wait_line("proc BIFF_WAIT")
    image = s.wait_picture("wait", x, y, "wait")
    top = SCREEN_H - y - PICTURE_H
    black = (0, 0, 0)
    for px in range(x - 1, x + PICTURE_W + 1):
        check(image.pixel(px, top - 1) == black and image.pixel(px, top + PICTURE_H) == black,
              "something drawn above or below the picture")
    for py in range(top, top + PICTURE_H):
        check(image.pixel(x - 1, py) == black and image.pixel(x + PICTURE_W, py) == black,
              "something drawn left or right of the picture")
    windows = s.hamster_windows(tool_tips=False)
    check(len(windows) == 1, "one hamster window on the screen, found %d" % len(windows))
    g = s.geometry(windows[0])
    check((g["Absolute upper-left X"], g["Absolute upper-left Y"], g["Width"], g["Height"], g["Border width"])
          == (str(x), str(top), str(PICTURE_W), str(PICTURE_H), "0"), "window geometry %s" % g)
    icon = s.x("xprop", "-id", str(windows[0]), "_NET_WM_ICON")
    check("_NET_WM_ICON(CARDINAL)" in icon, "the window has an icon")

    # Mail arrives: the next check shows it.
    s.wait_line("biff Stat 0")
    delivering = time.monotonic()   # the check that counts the mail ends after this
    s.deliver(3)
    s.wait_line("biff Stat 3")
    s.wait_line("proc BIFF_MAIL")
    s.wait_picture("mail", x, y, "mail")

    # While mail waits no time-out runs; the pointer moving onto the hamster
    # checks again once no check has ended for ten seconds, and a click that
    # does not move it checks at once. Whether the first move comes within
    # the quiet time is known from the delivery's start, as the check's own
    # end is not seen: a machine too slow for that says so rather than fail.
    mail_seen = time.monotonic()
    polls = s.count("proc BIFF_POLL")
    s.x("xdotool", "mousemove", *map(str, desktop_to_x(x + 40, y + 32)))
    within_quiet_time = time.monotonic() - delivering < HOVER_QUIET_SECONDS
    time.sleep(max(0, mail_seen + HOVER_QUIET_SECONDS + 0.5 - time.monotonic()))
    if within_quiet_time:
        check(s.count("proc BIFF_POLL") == polls, "a move right after a check woke another")
    else:
        print("    the first move came too late after the check to tell whether it wakes one")
    s.x("xdotool", "mousemove", *map(str, desktop_to_x(x + 41, y + 32)))
    s.wait_line("proc BIFF_POLL", polls + 1)
    s.wait_line("proc BIFF_MAIL", 2)
    s.x("xdotool", "click", "1")
    s.wait_line("proc BIFF_POLL", polls + 2)
    s.wait_line("proc BIFF_MAIL", 3)
    s.wait_picture("mail", x, y, "mail-after-click")

    # The menu opens with its top-left corner at the pointer, flipped above
    # it where the screen has no room below, and shows its six commands.
    click(s, x + 40, y + 32, button=3)
    menu, (left, top_row, width, height) = other_window(s, "the menu")
    image = s.screenshot("menu")
    px, py = desktop_to_x(x + 40, y + 32)
    below = py + height <= SCREEN_H
    check(left == px and (top_row == py if below else top_row + height - 1 == py),
          "the menu's corner at the pointer: menu at %d,%d %dx%d, pointer at %d,%d"
          % (left, top_row, width, height, px, py))
    lines = text_lines(image, (left, top_row, left + width - 1, top_row + height - 1))
    check(lines == 6, "six items in the menu, counted %d" % lines)
    s.x("xdotool", "key", "Escape")
    wait_until("the menu to close", lambda: no_other_window(s))

    # A drag moves the window with the pointer.
    qx, qy = desktop_to_x(x + 40, y + 32)
    s.x("xdotool", "mousemove", str(qx), str(qy), "mousedown", "1")
    for step in range(1, 11):
        s.x("xdotool", "mousemove", str(qx + 20 * step), str(qy - 15 * step))
    s.x("xdotool", "mouseup", "1")
    x, y = x + 200, y + 150
    s.wait_picture("mail", x, y, "dragged")

    # Move from the menu (its mnemonic): the pointer jumps onto the window,
    # which follows it until a click puts it down.
    click(s, x + 5, y + 5, button=3)
    other_window(s, "the menu")
    s.screenshot("menu-for-move")
    s.x("xdotool", "key", "m")
    top = SCREEN_H - y - PICTURE_H

    def pointer_on_window():
        m = re.search(r"x:(\d+) y:(\d+)", s.x("xdotool", "getmouselocation"))
        px, py = int(m.group(1)), int(m.group(2))
        middle = x + 20 <= px < x + PICTURE_W - 20 and top + 20 <= py < top + PICTURE_H - 20
        return (px, py) if middle else None
    px, py = wait_until("the pointer on the window", pointer_on_window)
    for step in range(1, 11):
        s.x("xdotool", "mousemove", str(px + 30 * step), str(py + 10 * step))
    s.x("xdotool", "click", "1")
    x, y = x + 300, y - 100
    s.wait_picture("mail", x, y, "moved")

    # Exit, clicked in the menu, ends the program normally.
    click(s, x + 40, y + 32, button=3)
    menu, (left, top_row, width, height) = other_window(s, "the menu")
    s.screenshot("menu-for-exit")
    # Exit is the last item, at the menu's bottom.
    s.x("xdotool", "mousemove", str(left + 20), str(top_row + height - 8), "click", "1")
    check(s.wait_exit() == 0, "exit status 0 after Exit")
    s.wait_line("biff Done")


def case_pointer_and_hide(s):
    """Without placement options the window's lower-left corner lands on the
    pointer; Hide takes it off the screen; the quit signal ends it with 0."""
    s.start_x()
    s.start_dovecot()
    path = s.install_program(interval=3600)
    x, y = 300, 200
    s.x("xdotool", "mousemove", *map(str, desktop_to_x(x, y)))
    s.start_program(path, ["-h", "127.0.0.1:%d" % s.port])
    s.wait_line("proc BIFF_WAIT")
    s.wait_picture("wait", x, y, "at-pointer")
    click(s, x + 40, y + 32, button=3)
    other_window(s, "the menu")
    s.x("xdotool", "key", "h")
    wait_until("the window to go", lambda: not s.hamster_windows())
    s.screenshot("hidden")
    s.program.proc.send_signal(signal.SIGTERM)
    check(s.wait_exit() == 0, "exit status 0 after the quit signal")


def other_window(s, what):
    """A visible window titled pollnap that is not the hamster's 80 by 64 (a
    menu or a message box): its id and geometry as (left, top, width, height)
    in X's pixels."""
    def probe():
        for window in s.hamster_windows():
            g = s.geometry(window)
            if (g["Width"], g["Height"]) != (str(PICTURE_W), str(PICTURE_H)) and g["Width"]:
                return window, tuple(int(g[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y",
                                                          "Width", "Height"))
        return None
    return wait_until(what, probe)


def no_other_window(s):
    return all(s.geometry(w)["Width"] == str(PICTURE_W) for w in s.hamster_windows())


MESSAGES = ["絵はどこにいったの？", "窓はどこにあるの？", "メイルチェックスレッドが起動できない"]


def read_text(s, image, geometry):
    """The start-up message that the box shows, read off the screenshot by OCR
    and taken as the nearest of the three the program has; with the OCR's
    own reading, for the report."""
    box = image.crop(*geometry)
    big = os.path.join(s.tmp, "box-big.png")
    box.scaled(4).save_png(big)
    read = subprocess.run(["tesseract", big, "-", "-l", "jpn", "--psm", "6"], capture_output=True,
                          text=True, timeout=WAIT_SECONDS).stdout
    lines = [line.replace(" ", "") for line in read.splitlines() if line.strip()]

    def likeness(message):
        return max((difflib.SequenceMatcher(None, message, line).ratio() for line in lines), default=0)
    best = max(MESSAGES, key=likeness)
    return (best if likeness(best) >= 0.6 else None), read.strip()


def failing_start(s, faults, message, window_shown):
    """A start-up that fails: its message in a box titled pollnap, the hamster
    on the screen behind it or never shown at all, and exit status 1 once the
    box is closed."""
    s.start_x()
    s.start_dovecot()
    path = s.install_program(interval=3600)
    # Every top-level window mapped while the program runs; the watch is on
    # once it has seen a property of the root change.
    watch = subprocess.Popen(["stdbuf", "-oL", "xev", "-root", "-event", "substructure", "-event", "property"], env=s.env(),
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    events = []
    reader = threading.Thread(target=lambda: events.extend(watch.stdout), daemon=True)
    reader.start()
    try:
        def watching():
            s.x("xprop", "-root", "-f", "POLLNAP_E2E", "8s", "-set", "POLLNAP_E2E", "watching")
            return any("PropertyNotify" in line for line in events)
        wait_until("the window watch", watching)
        s.start_program(path, ["-h", "127.0.0.1:%d" % s.port, "-x", "100", "-y", "100"], faults=faults)
        box, geometry = other_window(s, "the message box")
        image = s.screenshot("message")
        check(s.x("xdotool", "getwindowname", str(box)).strip() == "pollnap", "the box's title")
        text, read = read_text(s, image, geometry)
        check(text == message, "the box says %r, OCR read %r" % (message, read))
        check((s.picture_at(image, 100, 100) == "wait") == window_shown,
              "hamster window %s behind the box" % ("shown" if window_shown else "not shown"))
        s.x("xdotool", "key", "--window", str(box), "Return")
        check(s.wait_exit() == 1, "exit status 1 after a failed start")
    finally:
        watch.terminate()
        watch.wait(timeout=WAIT_SECONDS)
        reader.join(timeout=WAIT_SECONDS)
    mapped = {int(w, 16) for w in re.findall(r"MapNotify event[^\n]*\n\s*event 0x[0-9a-f]+, window (0x[0-9a-f]+)",
                                                "".join(events))}
    if not window_shown:
        check(mapped == {box}, "only the message box was mapped, not the hamster: %s" % sorted(mapped))


def case_missing_picture(s):
    failing_start(s, "resource=12", "絵はどこにいったの？", window_shown=False)


def case_no_window(s):
    failing_start(s, "WinCreateWindow", "窓はどこにあるの？", window_shown=False)


def case_no_worker(s):
    failing_start(s, "beginThread", "メイルチェックスレッドが起動できない", window_shown=True)


# ---------------------------------------------------------------- dialogs

# The setup dialog's title: the template's before there is an account to
# name, "NAME - setup" or "USER on SERVER - setup" after.
SETUP_TITLE = re.compile(r'(?:Check Mail|[^"\n]+) - setup')
ABOUT_TITLE = "Check Mail - about"
MORE_TITLE = "Check Mail - more settings"
# Each dialog's size in dialog units.
SETUP_UNITS, MORE_UNITS, ABOUT_UNITS = (220, 88), (220, 226), (180, 68)


def dialog_point(geometry, ux, uy, units):
    """A point given in the dialog's units (from its lower-left corner, as
    its template places controls) in X's pixels, scaled to the dialog's size
    on the screen."""
    left, top, width, height = geometry
    return left + ux * width // units[0], top + height - 1 - uy * height // units[1]


# The controls the end-to-end tests use, by the middle of their rectangles,
# with their dialog's size.
SETUP_HOST, SETUP_USER, SETUP_PASS = (130, 58, SETUP_UNITS), (130, 46, SETUP_UNITS), (130, 34, SETUP_UNITS)
SETUP_TIME = (110, 20, SETUP_UNITS)   # the spin button's field, left of its arrows
SETUP_OK, SETUP_CANCEL, SETUP_SAVE = (40, 8, SETUP_UNITS), (90, 8, SETUP_UNITS), (140, 8, SETUP_UNITS)
SETUP_MORE = (192, 8, SETUP_UNITS)
MORE_BY_COMMAND = (20, 196, MORE_UNITS)
MORE_PASSCMD = (130, 144, MORE_UNITS)
MORE_NOTIFY_COUNT = (80, 86, MORE_UNITS)
MORE_ON_DESKTOP = (30, 64, MORE_UNITS)
MORE_IN_TRAY = (110, 64, MORE_UNITS)
MORE_ONMAIL = (140, 50, MORE_UNITS)
MORE_OK = (60, 10, MORE_UNITS)
ABOUT_OK, ABOUT_MORE = (22, 8, ABOUT_UNITS), (158, 8, ABOUT_UNITS)


def click_in(s, geometry, point):
    qx, qy = dialog_point(geometry, *point)
    s.x("xdotool", "mousemove", str(qx), str(qy), "click", "1")


def type_into(s, geometry, point, text):
    """Clicks a field, selects what it holds and types text over it."""
    click_in(s, geometry, point)
    s.x("xdotool", "key", "ctrl+a")
    s.x("xdotool", "type", "--delay", "20", text)


def check_near_pointer(geometry, px, py, what):
    """The dialog opened a tenth of its width left of the pointer and a fifth
    of its height above it, held on the screen."""
    left, top, width, height = geometry
    x = min(max(px - width // 10, 0), SCREEN_W - width)
    y = min(max(py - height * 4 // 5, 0), SCREEN_H - height)
    check((left, SCREEN_H - top - height) == (x, y),
          "%s at desktop (%d, %d) %dx%d, expected (%d, %d) for the pointer at (%d, %d)"
          % (what, left, SCREEN_H - top - height, width, height, x, y, px, py))


def outer_geometry(s, window):
    """The window with its window manager's frame, if it has one: the
    geometry of its ancestor just below the root, as (left, top, width,
    height) in X's pixels."""
    while True:
        out = s.x("xwininfo", "-children", "-id", str(window))
        root = re.search(r"Root window id: (0x[0-9a-f]+)", out)
        parent = re.search(r"Parent window id: (0x[0-9a-f]+)", out)
        if not root or not parent or parent.group(1) == root.group(1):
            break
        window = int(parent.group(1), 16)
    g = s.geometry(window)
    return tuple(int(g[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))


def save_dialog_shot(s, dialog, name):
    """A screenshot cropped to the dialog and its frame, kept with the case's
    screens."""
    image = s.screenshot(name + "-screen")
    left, top, width, height = outer_geometry(s, dialog)
    left, top = max(left, 0), max(top, 0)
    crop = image.crop(left, top, min(width, SCREEN_W - left), min(height, SCREEN_H - top))
    s.shots += 1
    crop.save_png(os.path.join(s.args.screens, "%s-%02d-%s.png" % (s.case, s.shots, name)))
    return image


def profile_bytes(data):
    """A value as the profile writes it: letters, digits and - . _ @ + ~ :
    as themselves, other bytes as %XX, the zero bytes at the end left out."""
    data = data.rstrip(b"\0")
    return "".join(chr(b) if chr(b).isalnum() and b < 128 or chr(b) in "-._@+~:" else "%%%02X" % b
                   for b in data)


def expected_profile(host, user, password, interval):
    key = user.encode()
    plain = password.encode() + b"\0"
    scrambled = bytes(p ^ key[i % len(key)] for i, p in enumerate(plain))
    return ("[pollnap]\nHOST=128:%s\nPASS=128:%s\nTIME=4:%s\nUSER=128:%s\n"
            % (profile_bytes(host.encode()), profile_bytes(scrambled),
               profile_bytes(struct.pack("<i", interval)), profile_bytes(key)))


def picture_in(s, image, geometry):
    """Which state picture shows, whole, somewhere inside the region."""
    left, top, width, height = geometry
    for name, picture in s.pictures.items():
        first = picture.rgb[:PICTURE_W * 3]
        for y in range(top, top + height - PICTURE_H + 1):
            row = image.rgb[(y * image.width + left) * 3:(y * image.width + left + width) * 3]
            at = row.find(first)
            while at >= 0:
                if at % 3 == 0 and image.crop(left + at // 3, y, PICTURE_W, PICTURE_H).rgb == picture.rgb:
                    return name
                at = row.find(first, at + 1)
    return None


def case_first_start(s):
    """No profile: the setup dialog opens near the pointer with empty fields
    and 30 seconds; Save writes exactly the account, mode 0600; OK brings up
    the hamster, which checks the mailbox."""
    s.start_x()
    s.start_wm()
    s.start_dovecot()
    path = s.install_program(profile=False)
    px, py = 400, 300
    s.x("xdotool", "mousemove", *map(str, desktop_to_x(px, py)))
    s.start_program(path, [])
    s.wait_line("no mail host")
    dialog, geometry = s.wait_window(SETUP_TITLE)
    check_near_pointer(geometry, px, py, "the setup dialog")
    save_dialog_shot(s, dialog, "setup-empty")
    check(not s.titled_windows("pollnap"), "no hamster before the account is complete")

    # OK on the empty dialog names the missing server and asks again.
    qx, qy = dialog_point(geometry, *SETUP_OK)
    click_in(s, geometry, SETUP_OK)
    s.wait_line("no mail host", 2)
    dialog, geometry = s.wait_window(SETUP_TITLE)
    check_near_pointer(geometry, qx, SCREEN_H - 1 - qy, "the setup dialog shown again")

    host = "127.0.0.1:%d" % s.port
    type_into(s, geometry, SETUP_HOST, host)
    type_into(s, geometry, SETUP_USER, USER)
    type_into(s, geometry, SETUP_PASS, PASSWORD)
    type_into(s, geometry, SETUP_TIME, "5")
    save_dialog_shot(s, dialog, "setup-filled")
    click_in(s, geometry, SETUP_SAVE)
    profile = s.profile(path)
    expected = expected_profile(host, USER, PASSWORD, 5)

    def saved():
        try:
            with open(profile) as f:
                return f.read() == expected
        except OSError:
            return False
    wait_until("the profile Save writes", saved)
    mode = os.stat(profile).st_mode & 0o777
    check(mode == 0o600, "the profile's mode is %o, not 600" % mode)
    check(s.titled_windows(SETUP_TITLE) == [dialog], "the dialog stays open after Save")

    click_in(s, geometry, SETUP_OK)
    wait_until("the dialog to close", lambda: not s.titled_windows(SETUP_TITLE))
    s.wait_line("proc BIFF_WAIT")
    s.wait_line("biff Stat 0")
    windows = s.titled_windows("pollnap")
    check(len(windows) == 1, "one hamster window, found %d" % len(windows))
    g = s.geometry(windows[0])
    s.wait_picture("wait", int(g["Absolute upper-left X"]),
                   SCREEN_H - int(g["Absolute upper-left Y"]) - PICTURE_H, "hamster")
    check(s.count("no mail host") == 2, "the dialog was shown twice")
    s.program.proc.send_signal(signal.SIGTERM)
    check(s.wait_exit() == 0, "exit status 0 after the quit signal")
    with open(profile) as f:
        check(f.read() == expected, "the profile unchanged by OK and the run")


def first_start_dialog(s):
    """A first start without a profile against a private Dovecot: the
    program's path, the setup dialog and its geometry, the server's host."""
    s.start_x()
    s.start_wm()
    s.start_dovecot()
    path = s.install_program(profile=False)
    s.start_program(path, [])
    s.wait_line("no mail host")
    dialog, geometry = s.wait_window(SETUP_TITLE)
    host = "127.0.0.1:%d" % s.port
    return path, dialog, geometry, host


def more_saved(profile, host, command, on_mail):
    """Whether the profile holds what the More cases choose, each value in
    the profile's own form: the account, an interval of 2 s, the password
    command, the count-only notices, the tray and the command on new mail."""
    key = USER.encode()
    expected = ("[pollnap]\nHOST=128:%s\nNOTIFY=1:1\nONMAIL=%d:%s\nPASS=128:%s\nPASSCMD=%d:%s\n"
                "TIME=4:%s\nTRAY=1:1\nUSER=128:%s\n"
                % (profile_bytes(host.encode()), len(on_mail), profile_bytes(on_mail.encode()),
                   profile_bytes(bytes([key[0]])), len(command), profile_bytes(command.encode()),
                   profile_bytes(struct.pack("<i", 2)), profile_bytes(key)))
    try:
        with open(profile) as f:
            return f.read() == expected
    except OSError:
        return False


def case_more_settings(s):
    """No profile: the account typed into the setup dialog, and through
    More... a password command, the count-only notices, the tray and a
    command on new mail, typed and clicked as a person would; Save writes
    each in the profile's form and says so in the dialog; OK checks with the
    command's password; the next start runs the command on new mail."""
    path, dialog, geometry, host = first_start_dialog(s)
    type_into(s, geometry, SETUP_HOST, host)
    type_into(s, geometry, SETUP_USER, USER)
    type_into(s, geometry, SETUP_TIME, "2")
    click_in(s, geometry, SETUP_MORE)
    more, more_geometry = s.wait_window(MORE_TITLE)
    click_in(s, more_geometry, MORE_BY_COMMAND)
    command = "echo " + PASSWORD
    type_into(s, more_geometry, MORE_PASSCMD, command)
    click_in(s, more_geometry, MORE_NOTIFY_COUNT)
    click_in(s, more_geometry, MORE_IN_TRAY)
    ran = os.path.join(s.tmp, "onmail-ran")
    on_mail = "touch " + ran
    type_into(s, more_geometry, MORE_ONMAIL, on_mail)
    save_dialog_shot(s, more, "setup-more")
    click_in(s, more_geometry, MORE_OK)
    wait_until("the More dialog to close", lambda: not s.titled_windows(MORE_TITLE))
    click_in(s, geometry, SETUP_SAVE)
    profile = s.profile(path)
    wait_until("the profile Save writes", lambda: more_saved(profile, host, command, on_mail))
    save_dialog_shot(s, dialog, "setup-saved")
    click_in(s, geometry, SETUP_OK)
    wait_until("the dialog to close", lambda: not s.titled_windows(SETUP_TITLE))
    # In effect at once: the first check logs in with the command's
    # password, the hamster looks for a tray, new mail runs the command.
    s.wait_line("biff Stat 0")
    s.wait_line("no tray answers: the hamster shows on the desktop until one does")
    s.deliver(1)
    wait_until("the command on new mail to run", lambda: os.path.exists(ran), seconds=WAIT_SECONDS)
    s.program.proc.send_signal(signal.SIGTERM)
    check(s.wait_exit() == 0, "exit status 0 after the quit signal")

    # The next start takes NOTIFY, TRAY and ONMAIL from the profile.
    # Mail waiting, the hamster checks again on a click.
    os.remove(ran)
    run = s.start_program(path, ["-x", "100", "-y", "100"])
    run.wait_line("no tray answers: the hamster shows on the desktop until one does")
    run.wait_line("proc BIFF_MAIL")
    s.deliver(1)
    wake(s, run, 100, 100, "biff Stat 2")
    wait_until("the command on new mail to run", lambda: os.path.exists(ran), seconds=WAIT_SECONDS)
    s.program.proc.send_signal(signal.SIGTERM)
    check(s.wait_exit() == 0, "exit status 0 after the quit signal")


def case_more_keyboard(s):
    """The setup dialog and its More part with the keyboard alone, after one
    click into the first field: Tab from field to field and to More...,
    Space on a radio button, typed commands, Return for the More part's OK;
    Save by the keyboard writes each setting in the profile's form."""
    path, dialog, geometry, host = first_start_dialog(s)
    click_in(s, geometry, SETUP_HOST)

    def keys(*names):
        for name in names:
            s.x("xdotool", "key", "--delay", "50", name)

    def typed(text):
        s.x("xdotool", "type", "--delay", "20", text)
    typed(host)
    keys("Tab")
    typed(USER)
    keys("Tab", "Tab", "ctrl+a")   # past the password, into the interval
    typed("2")
    keys("Tab", "Tab", "Tab", "Tab", "space")   # OK, Cancel, Save, More...
    more, more_geometry = s.wait_window(MORE_TITLE)
    command = "echo " + PASSWORD
    ran = os.path.join(s.tmp, "onmail-ran")
    on_mail = "touch " + ran
    # Tab reaches a group of radio buttons at its first one; the arrow keys
    # move within the group, checking as they go from the checked one, and
    # Space checks the one with the focus.
    keys("Down")                         # from the password to the password command
    keys("Tab")                          # into the command
    typed(command)
    keys("Tab", "Tab", "Tab", "Tab")     # past the provider, its client id, secret and Sign in...
    keys("Tab", "Right", "space")        # past none to the count only, which Space checks
    keys("Tab", "Right")                 # from the desktop to the tray
    keys("Tab")
    typed(on_mail)
    save_dialog_shot(s, more, "more-by-keyboard")
    keys("Return")
    wait_until("the More dialog to close", lambda: not s.titled_windows(MORE_TITLE))
    keys("shift+Tab", "space")           # Save, left of More...
    profile = s.profile(path)
    try:
        wait_until("the profile Save writes", lambda: more_saved(profile, host, command, on_mail))
    finally:
        save_dialog_shot(s, dialog, "setup-by-keyboard")
        if os.path.exists(profile):
            with open(profile) as f:
                print("    the profile:", repr(f.read()))
    click_in(s, geometry, SETUP_OK)
    wait_until("the dialog to close", lambda: not s.titled_windows(SETUP_TITLE))
    s.wait_line("biff Stat 0")
    s.program.proc.send_signal(signal.SIGTERM)
    check(s.wait_exit() == 0, "exit status 0 after the quit signal")


def case_first_start_cancel(s):
    """No profile: Cancel in the setup dialog ends the program with status 1
    and writes no profile."""
    s.start_x()
    path = s.install_program(profile=False)
    s.x("xdotool", "mousemove", *map(str, desktop_to_x(500, 400)))
    s.start_program(path, [])
    dialog, geometry = s.wait_window(SETUP_TITLE)
    type_into(s, geometry, SETUP_HOST, "pop.example.org")
    save_dialog_shot(s, dialog, "setup")
    click_in(s, geometry, SETUP_CANCEL)
    check(s.wait_exit() == 1, "exit status 1 after Cancel")
    check(not s.hamster_windows(), "no hamster")
    check(not os.path.exists(s.profile(path)), "a profile was written")


class ScriptedMailServer:
    """A small POP3 or IMAP server on loopback that answers every check with
    an empty mailbox and keeps the bytes each command came in, literals
    included, for a test to look at. IMAP goes over TLS with a certificate
    of the session's own, which the program is told to trust."""

    def __init__(self, s, protocol):
        import socket
        self.protocol = protocol
        self.commands = []
        self.lock = threading.Lock()
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.context = None
        if protocol == "imap":
            import ssl
            self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.context.load_cert_chain(*session_certificate(s))
        threading.Thread(target=self._serve, daemon=True).start()

    def seen(self):
        with self.lock:
            return list(self.commands)

    def close(self):
        self.listener.close()

    def _serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            try:
                if self.context:
                    conn = self.context.wrap_socket(conn, server_side=True)
                with conn:
                    self._session(conn, conn.makefile("rb"))
            except (OSError, ValueError):
                pass

    def _command(self, conn, reader):
        """One command; a literal ("{n}" at the line's end) is asked for
        with "+" and read whole before the rest of the line."""
        data = reader.readline()
        while self.protocol == "imap":
            literal = re.search(rb"\{(\d+)\}\r\n$", data)
            if not literal:
                break
            conn.sendall(b"+ go on\r\n")
            data += reader.read(int(literal.group(1)))
            data += reader.readline()
        if data:
            with self.lock:
                self.commands.append(data)
        return data

    def _session(self, conn, reader):
        if self.protocol == "pop3":
            conn.sendall(b"+OK ready\r\n")
            while True:
                line = self._command(conn, reader)
                if not line:
                    return
                word = line.split(b" ")[0].strip().upper()
                conn.sendall({b"USER": b"+OK\r\n", b"PASS": b"+OK\r\n", b"STAT": b"+OK 0 0\r\n",
                              b"QUIT": b"+OK bye\r\n"}.get(word, b"-ERR unknown\r\n"))
                if word == b"QUIT":
                    return
        conn.sendall(b"* OK [CAPABILITY IMAP4rev1] ready\r\n")
        while True:
            line = self._command(conn, reader)
            if not line:
                return
            tag, _, rest = line.partition(b" ")
            word = rest.split(b" ")[0].strip().upper()
            untagged = {b"CAPABILITY": b"* CAPABILITY IMAP4rev1\r\n", b"EXAMINE": b"* 0 EXISTS\r\n",
                        b"SEARCH": b"* SEARCH\r\n", b"LOGOUT": b"* BYE bye\r\n"}
            if word in untagged or word == b"LOGIN":
                conn.sendall(untagged.get(word, b"") + tag + b" OK done\r\n")
            else:
                conn.sendall(tag + b" BAD unknown\r\n")
            if word == b"LOGOUT":
                return


def session_certificate(s):
    """A self-signed certificate for 127.0.0.1 in the case's folder: the
    certificate's and the key's paths."""
    cert, key = os.path.join(s.tmp, "server.pem"), os.path.join(s.tmp, "server.key")
    if not os.path.exists(cert):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", cert], check=True, capture_output=True, timeout=60)
    return cert, key


def imap_mailbox_name(name):
    """IMAP's modified UTF-7: printable ASCII as itself ("&" as "&-"), each
    run of other characters as base64 of its UTF-16 between "&" and "-"."""
    import base64
    out, run = "", ""
    for ch in name + "\0":
        if ch != "\0" and not (0x20 <= ord(ch) < 0x7F):
            run += ch
            continue
        if run:
            out += "&" + base64.b64encode(run.encode("utf-16-be")).decode().rstrip("=").replace("/", ",") + "-"
            run = ""
        if ch != "\0":
            out += "&-" if ch == "&" else ch
    return out


# Account texts typed into the setup dialog, and what must reach the server.
TYPED_ACCOUNTS = [
    ("pop3", "", "m\u00fcller", "p\u00e4ssw\u00f6rd"),
    ("pop3", "", "\u30cf\u30e0\u30b9\u30bf\u30fc", "\u30d1\u30b9\u30ef\u30fc\u30c9"),
    ("imap", "Entw\u00fcrfe", "m\u00fcller", "p\u00e4ssw\u00f6rd"),
    ("imap", "\u53d7\u4fe1\u7bb1", "\u30cf\u30e0\u30b9\u30bf\u30fc", "\u30d1\u30b9\u30ef\u30fc\u30c9"),
]


def map_characters(s, characters):
    """Puts each character on a key of its own, on keys the keyboard leaves
    empty, so that xdotool types it with that key. Left to itself, xdotool
    maps a spare key for each character and maps it back at once, and a
    program that reads the keyboard map a moment later takes the key for
    nothing."""
    import ctypes
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
    x11.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int,
                                        ctypes.POINTER(ctypes.c_int)]
    x11.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                           ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
    display = x11.XOpenDisplay(s.display.encode())
    check(display, "no X connection to map keys")
    try:
        low, high = ctypes.c_int(), ctypes.c_int()
        x11.XDisplayKeycodes(ctypes.c_void_p(display), ctypes.byref(low), ctypes.byref(high))
        per = ctypes.c_int()
        count = high.value - low.value + 1
        table = x11.XGetKeyboardMapping(ctypes.c_void_p(display), low.value, count, ctypes.byref(per))
        empty = [low.value + k for k in range(count)
                 if not any(table[k * per.value + j] for j in range(per.value))]
        x11.XFree(table)
        wanted = sorted({ch for ch in characters if not ch.isascii()})
        check(len(empty) >= len(wanted), "too few empty keys for %d characters" % len(wanted))
        for keycode, ch in zip(empty, wanted):
            code = ord(ch)
            keysym = (ctypes.c_ulong * 1)(code if code < 0x100 else 0x1000000 | code)
            x11.XChangeKeyboardMapping(ctypes.c_void_p(display), keycode, 1, keysym, 1)
        x11.XSync(ctypes.c_void_p(display), 0)
    finally:
        x11.XCloseDisplay(ctypes.c_void_p(display))


def case_typed_text(s):
    """Server, user and password typed into the setup dialog with umlauts and
    Japanese characters reach the server as UTF-8, the mailbox in IMAP's
    modified UTF-7 of its characters."""
    s.start_x()
    s.start_wm()
    path = s.install_program(profile=False)
    map_characters(s, "".join("".join(account) for account in TYPED_ACCOUNTS))
    for protocol, mailbox, user, password in TYPED_ACCOUNTS:
        server = ScriptedMailServer(s, protocol)
        try:
            host = ("127.0.0.1:%d" % server.port if protocol == "pop3"
                    else "imaps://127.0.0.1:%d/%s" % (server.port, mailbox))
            run = Run([path], s.env(SSL_CERT_FILE=session_certificate(s)[0]), "pollnap")
            s.runs.append(run)
            run.wait_line("no mail host")
            dialog, geometry = s.wait_window(SETUP_TITLE)
            for field, text in ((SETUP_HOST, host), (SETUP_USER, user), (SETUP_PASS, password)):
                type_into(s, geometry, field, text)
            type_into(s, geometry, SETUP_TIME, "1")   # the first check comes after one interval
            save_dialog_shot(s, dialog, "typed-" + protocol)
            click_in(s, geometry, SETUP_OK)
            last = b"STAT" if protocol == "pop3" else b"SEARCH"
            try:
                wait_until("the check of %s" % host, lambda: any(last in c for c in server.seen()))
            except Failure as failure:
                raise Failure("%s; the server saw %r" % (failure, server.seen()))
            seen = server.seen()
            u, p = user.encode(), password.encode()
            if protocol == "pop3":
                check(b"USER " + u + b"\r\n" in seen, "%s: USER as UTF-8 in %r" % (user, seen))
                check(b"PASS " + p + b"\r\n" in seen, "%s: PASS as UTF-8 in %r" % (password, seen))
            else:
                login = [c for c in seen if b" LOGIN " in c]
                check(len(login) == 1, "one LOGIN in %r" % seen)
                for text in (u, p):
                    check(b"{%d}\r\n%s" % (len(text), text) in login[0] or b'"%s"' % text in login[0],
                          "%r whole in %r" % (text.decode(), login[0]))
                examine = [c for c in seen if b" EXAMINE " in c]
                check(examine and examine[0].endswith(b' EXAMINE "%s"\r\n' % imap_mailbox_name(mailbox).encode()),
                      "%s as %s in %r" % (mailbox, imap_mailbox_name(mailbox), examine))
            run.proc.send_signal(signal.SIGTERM)
            check(run.wait_exit() == 0, "exit status 0 after the quit signal")
        finally:
            server.close()


def open_from_menu(s, x, y, key, title):
    """The hamster's menu, opened with the pointer at (x + 40, y + 32) on the
    hamster, and one of its commands by its mnemonic: the dialog that opens.
    The worker may be waiting before the window manager has put the window on
    the screen; a click before that would open the desktop's menu instead."""
    wait_until("the hamster on the screen", lambda: viewable(s, "pollnap"))
    click(s, x + 40, y + 32, button=3)
    other_window(s, "the menu")
    s.x("xdotool", "key", key)
    return s.wait_window(title)


def case_setup_interval(s):
    """Setup from the menu: a new interval, OK; a check at once, the next
    timed wait uses the new interval, and the profile stays as it was."""
    s.start_x()
    s.start_dovecot()
    path = s.install_program(interval=3600)
    with open(s.profile(path), "rb") as f:
        before = f.read()
    x, y = 100, 100
    s.start_program(path, ["-x", str(x), "-y", str(y)])
    s.wait_line("biff Wait")
    s.wait_picture("wait", x, y, "asleep")

    dialog, geometry = open_from_menu(s, x, y, "s", SETUP_TITLE)
    check_near_pointer(geometry, x + 40, y + 32, "the setup dialog")
    save_dialog_shot(s, dialog, "setup-from-menu")
    type_into(s, geometry, SETUP_TIME, "2")
    check(s.count("biff Poll") == 0, "a check before the first interval of an hour")
    click_in(s, geometry, SETUP_OK)
    wait_until("the dialog to close", lambda: not s.titled_windows(SETUP_TITLE))

    # OK checks at once; the wait after that check is the new one, and ends
    # in a check of its own.
    s.wait_line("biff Poll", 1)
    s.wait_line("biff Stat 0", 1)
    s.wait_line("biff Wait", 2)   # the first wait, and the one after the check
    started = time.monotonic()
    s.wait_line("biff Poll", 2)
    print("    the timed wait after the new interval of 2 s took %.1f s" % (time.monotonic() - started))
    with open(s.profile(path), "rb") as f:
        check(f.read() == before, "OK leaves the profile as it was")
    s.program.proc.send_signal(signal.SIGTERM)
    check(s.wait_exit() == 0, "exit status 0 after the quit signal")


ABOUT_PICTURES = ["mail", "wait", "poll", "mail", "fail"]
ABOUT_LENGTHS = [[(100, 14), (101, 29), (102, 15), (103, 22)], [(150, 29), (151, 47)],
                 [(200, 18), (201, 35)], [(250, 15), (251, 29)], [(300, 26), (301, 32)]]


def case_about(s):
    """About from the menu: page 0, then "more" through pages 1 to 4 and back
    to 0, each page's picture in the dialog; OK closes it and lets go of the
    picture; the next opening starts at page 0."""
    s.start_x()
    s.start_wm()
    path = s.install_program(interval=3600)
    x, y = 100, 100
    s.start_program(path, ["-x", str(x), "-y", str(y)])
    s.wait_line("biff Wait")
    dialog, geometry = open_from_menu(s, x, y, "a", ABOUT_TITLE)
    check_near_pointer(geometry, x + 40, y + 32, "the about dialog")
    s.wait_line("pageInit")
    s.wait_line("loadDesc idx 103 len 22")
    with s.lines_lock:
        lines = s.lines[s.lines.index("pageInit") + 1:]
    check(lines[0].startswith("loadPict - hwndPict ") and not lines[0].endswith("hbm 00000000"),
          "the first page's picture: %s" % lines[0])
    check(lines[1:5] == ["loadDesc idx %d len %d" % p for p in ABOUT_LENGTHS[0]],
          "the first page's lines: %s" % lines[:5])

    def page_shown(page):
        def probe():
            image = save_dialog_shot(s, dialog, "about-page-%d" % page)
            return picture_in(s, image, geometry) == ABOUT_PICTURES[page]
        wait_until("page %d's picture" % page, probe)

    page = 0
    page_shown(page)
    for turn in range(1, 6):
        click_in(s, geometry, ABOUT_MORE)
        s.wait_line("pageNext", turn)
        page = (page + 1) % 5
        s.wait_line("loadDesc idx %d len %d" % ABOUT_LENGTHS[page][-1], 2 if page == 0 else 1)
        page_shown(page)
    check(page == 0, "five turns end on the first page")

    click_in(s, geometry, ABOUT_MORE)
    s.wait_line("pageNext", 6)
    click_in(s, geometry, ABOUT_OK)
    wait_until("the about dialog to close", lambda: not s.titled_windows(ABOUT_TITLE))
    with s.lines_lock:
        last = [l for l in s.lines if l.startswith("loadPict")][-1]
    check(last.endswith("hbm 00000000"), "the last loadPict line lets go of the picture: " + last)

    dialog, geometry = open_from_menu(s, x, y, "a", ABOUT_TITLE)
    s.wait_line("pageInit", 2)
    wait_until("page 0 again", lambda: picture_in(s, s.screenshot("about-again"), geometry) == "mail")
    s.x("xdotool", "key", "Escape")
    wait_until("the about dialog to close", lambda: not s.titled_windows(ABOUT_TITLE))
    s.program.proc.send_signal(signal.SIGTERM)
    check(s.wait_exit() == 0, "exit status 0 after the quit signal")



# ---------------------------------------------------------------- what the hamster tells

def notices(text):
    """The Notify calls among dbus-monitor's lines: app, the id replaced,
    summary and body, and the image-data hint's width, height and channels.
    A string of several lines goes on over several of the monitor's."""
    found = []
    current = None
    open_string = None
    for line in list(text):
        if open_string is not None:
            open_string.append(line.rstrip("\n"))
            if line.rstrip("\n").endswith('"'):
                joined = "\n".join(open_string)
                if current is not None and not current["image"]:
                    current["strings"].append(joined[:-1])
                open_string = None
            continue
        line = line.strip()
        if line.startswith("method call") and "member=Notify" in line:
            current = {"strings": [], "ints": [], "image": False, "replaces": None}
            found.append(current)
        elif current is not None:
            if line.startswith('string "') and (len(line) < 9 or not line.endswith('"')):
                open_string = [line[len('string "'):]]
                continue
            m = re.fullmatch(r"uint32 (\d+)", line)
            if m and current["replaces"] is None:
                current["replaces"] = int(m.group(1))
            m = re.fullmatch(r'string "(.*)"', line)
            if m and not current["image"]:
                current["strings"].append(m.group(1))
            if line == 'string "image-data"':
                current["image"] = True
            m = re.fullmatch(r"int32 (-?\d+)", line)
            if m and current["image"]:
                current["ints"].append(int(m.group(1)))
    result = []
    for n in found:
        strings, ints = n["strings"], n["ints"]
        result.append({
            "app": strings[0] if strings else None,
            "replaces": n["replaces"],
            "summary": strings[2] if len(strings) > 2 else None,
            "body": strings[3] if len(strings) > 3 else None,
            "image": (ints[0], ints[1], ints[4]) if len(ints) >= 5 else None,
        })
    return result


def wake(s, run, x, y, stat):
    """A click on the hamster at desktop (x, y); waits for the check's Stat line."""
    before = len(run.matching(re.escape(stat)))
    click(s, x + 40, y + 32)
    run.wait_line(re.escape(stat), before + 1)


def case_status(s):
    """The status text shows beside the pointer resting on the hamster: a
    failed login at a real server, in words, with the time of the check."""
    s.start_x()
    s.start_dovecot()
    path = s.install_program(interval=3600)
    x, y = 300, 300
    # A wrong password: the check fails with a refused login.
    s.make_profile(path, "127.0.0.1:%d" % s.port, "not-the-password", 3600)
    run = s.start_program(path, ["-x", str(x), "-y", str(y)])
    run.wait_line("proc BIFF_WAIT")
    wake(s, run, x, y, "biff Stat -2")
    run.wait_line("proc BIFF_FAIL")
    s.wait_picture("fail", x, y, "fail")
    # The pointer rests on the hamster; the text comes in a window of its own.
    s.x("xdotool", "mousemove", *map(str, desktop_to_x(x + 60, y + 20)))
    tip, (left, top, width, height) = other_window(s, "the status text")
    image = s.screenshot("tooltip")
    check(width > 200 and 28 < height < 120, "a status text of two lines: %dx%d" % (width, height))
    # Hovering over the trouble picture wakes nothing.
    check(len(run.matching(r"biff Poll")) == 1, "the status text woke a check")
    keep_shot(s, image, (x - 20, SCREEN_H - y - PICTURE_H - 20, left + width + 20, top + height + 20),
              "tooltip.png")
    s.program.proc.send_signal(signal.SIGTERM)
    check(s.wait_exit() == 0, "exit status 0")


def keep_shot(s, image, box, name):
    """A part of a screenshot for the README, kept in the screens folder."""
    left, top, right, bottom = (max(0, box[0]), max(0, box[1]), min(SCREEN_W, box[2]), min(SCREEN_H, box[3]))
    image.crop(left, top, right - left, bottom - top).save_png(os.path.join(s.args.screens, s.case + "-" + name))


ENCODED_MESSAGE = """From: =?UTF-8?B?SsO8cmdlbiBNw7xsbGVy?= <jm@example.invalid>
To: user@example.invalid
Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe_&_K=C3=BCsse?=
Message-ID: <encoded@e2e.invalid>

Hallo.
"""

PRIVATE_MESSAGE = """From: Someone <someone@example.invalid>
To: user@example.invalid
Subject: A private matter
Message-ID: <private@e2e.invalid>

Hush.
"""


def case_notify(s):
    """New mail is told by one notice on the session bus: "N new for <user>
    on <server>" with each new message's sender and subject, escaped for a
    service that reads markup. Mail there at the first check or told before a restart is
    not told again; a later notice replaces the last; NOTIFY=1 tells the
    count alone; no bus, no service and notifications turned off cost a line
    and nothing else."""
    s.start_x()
    s.start_bus()
    notifier = s.start_notifier()
    seen = s.watch_notices()
    s.start_dovecot()
    s.deliver(1)
    path = s.install_program(interval=3600)
    x, y = 100, 100
    run = s.start_program(path, ["-x", str(x), "-y", str(y)], bus=True)
    run.wait_line("proc BIFF_WAIT")
    # The first check takes what is there as known: MAIL, and no notice.
    wake(s, run, x, y, "biff Stat 1")
    run.wait_line("proc BIFF_MAIL")
    s.deliver_raw(ENCODED_MESSAGE)
    wake(s, run, x, y, "biff Stat 2")
    run.wait_line(r"notification \d+ shown")
    wait_until("the notice on the bus", lambda: len(notices(seen)) >= 1)
    first = notices(seen)[0]
    account = "%s on 127.0.0.1" % USER
    check(len(notices(seen)) == 1, "%d notices for one new message" % len(notices(seen)))
    check(first["app"] == "pollnap", "app name %r" % first["app"])
    check(first["summary"] == "1 new for " + account, "summary %r" % first["summary"])
    check(first["body"] == "J\u00fcrgen M\u00fcller \u2014 Gr\u00fc\u00dfe &amp; K\u00fcsse",
          "body %r" % first["body"])
    check(first["replaces"] == 0, "the first notice replaced %r" % first["replaces"])
    check(first["image"] is not None and first["image"][2] == 4 and first["image"][0] >= 16,
          "the hamster icon as image data: %r" % (first["image"],))
    check(PASSWORD not in "".join(seen), "the password went on the bus")
    first_id = int(re.search(r"notification (\d+) shown", "\n".join(run.matching(r"notification \d+ shown"))).group(1))
    # dunst shows it at the top right.
    image = s.screenshot("notice")
    keep_shot(s, image, (SCREEN_W - 400, 0, SCREEN_W, 90), "notification.png")

    # The same mail again: no notice; two more letters: one notice for both,
    # in the first one's place (after the quiet time between two notices).
    shown_at = time.monotonic()
    wake(s, run, x, y, "biff Stat 2")
    run.wait_line("proc BIFF_MAIL", 3)
    s.deliver(2)
    time.sleep(max(0.0, 10.5 - (time.monotonic() - shown_at)))
    wake(s, run, x, y, "biff Stat 4")
    run.wait_line(r"notification \d+ shown", 2)
    wait_until("the second notice", lambda: len(notices(seen)) >= 2)
    second = notices(seen)[1]
    check(len(notices(seen)) == 2, "%d notices for two checks with new mail" % len(notices(seen)))
    check(second["summary"] == "2 new for " + account, "summary %r" % second["summary"])
    check(second["body"] == "sender@example.invalid \u2014 test 2\nsender@example.invalid \u2014 test 1",
          "body %r" % second["body"])
    check(second["replaces"] == first_id, "replaced %r, not %d" % (second["replaces"], first_id))
    run.proc.send_signal(signal.SIGTERM)
    check(run.wait_exit() == 0, "exit status 0")

    # A restart tells nothing told before.
    again = s.start_program(path, ["-x", str(x), "-y", str(y)], bus=True)
    again.wait_line("proc BIFF_WAIT")
    wake(s, again, x, y, "biff Stat 4")
    again.wait_line("proc BIFF_MAIL")
    check(len(notices(seen)) == 2, "a notice after a restart")

    # No service on the bus: a line, and the hamster goes on as before.
    stop(notifier)
    s.deliver(1)
    wake(s, again, x, y, "biff Stat 5")
    again.wait_line(r"notification not shown: org\.freedesktop\.DBus\.Error\.ServiceUnknown")
    s.wait_picture("mail", x, y, "no-service")
    again.proc.send_signal(signal.SIGTERM)
    check(again.wait_exit() == 0, "exit status 0")
    asked = len(notices(seen))
    notifier = s.start_notifier()

    # NOTIFY=1: the count alone, nothing of the message on the bus.
    counting = s.install_program(interval=3600, name="counting")
    with open(s.profile(counting), "a") as f:
        f.write("NOTIFY=1:1\n")
    count = s.launch(counting, ["-x", "700", "-y", "100"], bus=True, label="counting")
    count.wait_line("proc BIFF_WAIT")
    wake(s, count, 700, 100, "biff Stat 5")
    s.deliver_raw(PRIVATE_MESSAGE)
    wake(s, count, 700, 100, "biff Stat 6")
    count.wait_line(r"notification \d+ shown")
    wait_until("the count-only notice", lambda: len(notices(seen)) >= asked + 1)
    told = notices(seen)[asked]
    check(told["summary"] == "1 new for " + account and told["body"] == "",
          "count only: %r %r" % (told["summary"], told["body"]))
    check("private" not in "".join(seen).lower() and "Someone" not in "".join(seen), "the subject went on the bus")
    count.proc.send_signal(signal.SIGTERM)
    check(count.wait_exit() == 0, "exit status 0")
    stop(notifier)
    asked = len(notices(seen))

    # No session bus: one line for the new mail, no other harm.
    other = s.install_program(interval=3600, name="nobus")
    nobus = s.launch(other, ["-x", "300", "-y", "100"], bus=False, label="nobus")
    nobus.wait_line("proc BIFF_WAIT")
    wake(s, nobus, 300, 100, "biff Stat 6")
    s.deliver(1)
    wake(s, nobus, 300, 100, "biff Stat 7")
    nobus.wait_line("notification not shown: no session bus")
    s.wait_picture("mail", 300, 100, "no-bus")
    check(len(nobus.matching(r"notification (\d+ shown|not shown).*")) == 1, "one line without a bus")

    # Turned off in the profile: nothing goes on the bus.
    quiet = s.install_program(interval=3600, name="quiet")
    with open(s.profile(quiet), "a") as f:
        f.write("NOTIFY=1:0\n")
    off = s.launch(quiet, ["-x", "500", "-y", "100"], bus=True, label="quiet")
    off.wait_line("notifications off")
    off.wait_line("proc BIFF_WAIT")
    wake(s, off, 500, 100, "biff Stat 7")
    s.deliver(1)
    wake(s, off, 500, 100, "biff Stat 8")
    off.wait_line("new mail not notified: notifications off")
    check(not off.matching(r"notification (\d+ shown|not shown).*"), "a notice while turned off")
    off.proc.send_signal(signal.SIGTERM)
    check(off.wait_exit() == 0, "exit status 0")
    check(len(notices(seen)) == asked, "no notice while turned off")


def viewable(s, title):
    """Whether a window of that title is on the screen."""
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title], env=s.env(),
                          capture_output=True).returncode == 0


def case_single_instance(s):
    """A second start on the same profile brings the first forward and ends
    with 0; after the first is killed the next start runs; a copy under
    another name runs beside it."""
    s.start_x()
    s.start_wm()
    s.runtime_dir = os.path.join(s.tmp, "runtime")
    os.mkdir(s.runtime_dir, 0o700)
    path = s.install_program(interval=3600)
    first = s.launch(path, ["-x", "100", "-y", "100"], label="first")
    first.wait_line("proc BIFF_WAIT")
    # The lock lies in the runtime folder and names the running pid.
    locks = [os.path.join(s.runtime_dir, f) for f in os.listdir(s.runtime_dir) if f.endswith(".lock")]
    check(len(locks) == 1, "one lock file in the runtime folder: %s" % locks)
    with open(locks[0]) as f:
        check(f.read().strip() == str(first.proc.pid), "the lock names the running pid")
    wait_until("the first hamster", lambda: viewable(s, "pollnap"))
    # Hidden from its menu.
    click(s, 140, 132, button=3)
    other_window(s, "the menu")
    s.x("xdotool", "key", "h")
    wait_until("the hamster to hide", lambda: not viewable(s, "pollnap"))

    second = s.launch(path, ["-x", "500", "-y", "500"], label="second")
    check(second.wait_exit() == 0, "the second start ends with 0")
    check(second.matching(r"pollnap runs already for .*pollnap\.ini \(pid %d\): brought it forward"
                          % first.proc.pid), "the second start's line")
    check(not second.matching(r"biff .*"), "the second start watched the mailbox")
    first.wait_line("proc BIFF_SHOW")
    wait_until("the first hamster to come back", lambda: viewable(s, "pollnap"))
    s.screenshot("forward")

    # A crashed run leaves its lock file; the next start runs all the same.
    first.proc.kill()
    first.proc.wait()
    third = s.launch(path, ["-x", "100", "-y", "100"], label="third")
    third.wait_line("proc BIFF_WAIT")
    wait_until("the third hamster", lambda: viewable(s, "pollnap"))

    # A copy under another name has a profile, and a lock, of its own.
    copy = s.install_program(interval=3600, name="hamster")
    fourth = s.launch(copy, ["-x", "300", "-y", "100"], label="hamster")
    fourth.wait_line("proc BIFF_WAIT")
    wait_until("the copy's hamster", lambda: viewable(s, "hamster"))
    check(third.proc.poll() is None and fourth.proc.poll() is None, "both copies run")
    for run in (third, fourth):
        run.proc.send_signal(signal.SIGTERM)
        check(run.wait_exit() == 0, "exit status 0")


def case_menu_under_load(s):
    """At each corner and the middle of the screen, with both cores busy, a
    right click opens the menu wholly on the screen with a corner at the
    pointer, and it stays open after the button's release, 20 times; Escape
    closes it without a command."""
    s.start_x()
    s.start_wm()
    path = s.install_program(interval=3600)
    hogs = [s.spawn(["sh", "-c", "while :; do :; done"]) for _ in range(os.cpu_count() or 2)]
    places = [["-tl"], ["-tr"], ["-bl"], ["-br"], ["-x", "472", "-y", "352"]]
    try:
        for options in places:
            run = s.launch(path, options, label="pollnap " + " ".join(options))
            run.wait_line("proc BIFF_WAIT")
            hamster = wait_until("the hamster", lambda: s.x("xdotool", "search", "--onlyvisible", "--name",
                                                            "^pollnap$").split())[0]
            m = re.search(r"Position: (\d+),(\d+).*?Geometry: (\d+)x(\d+)",
                          s.x("xdotool", "getwindowgeometry", hamster), re.S)
            hx, hy = int(m.group(1)), int(m.group(2))
            px, py = hx + 40, hy + 32
            for round in range(20):
                s.x("xdotool", "mousemove", str(px), str(py), "click", "3")
                menu, (left, top, width, height) = other_window(s, "the menu (%s, round %d)" % (options, round))
                check(0 <= left and 0 <= top and left + width <= SCREEN_W and top + height <= SCREEN_H,
                      "the menu off the screen at %d,%d %dx%d" % (left, top, width, height))
                check(left in (px, px + 1 - width) and top in (py, py + 1 - height),
                      "no corner of the menu at the pointer %d,%d: %d,%d %dx%d"
                      % (px, py, left, top, width, height))
                # The release went before the menu showed; it must still be there.
                check(not no_other_window(s), "the menu closed after the click that opened it")
                s.x("xdotool", "key", "Escape")
                wait_until("the menu to close", lambda: no_other_window(s))
            check(not run.matching(r"menu command.*"), "a command was chosen: %s" % run.matching(r"menu command.*"))
            check(run.proc.poll() is None and viewable(s, "pollnap"), "the hamster is still there")
            run.proc.send_signal(signal.SIGTERM)
            check(run.wait_exit() == 0, "exit status 0")
    finally:
        for hog in hogs:
            stop(hog)

CASES = {
    "first_start": case_first_start,
    "first_start_cancel": case_first_start_cancel,
    "typed_text": case_typed_text,
    "setup_interval": case_setup_interval,
    "more_settings": case_more_settings,
    "more_keyboard": case_more_keyboard,
    "about": case_about,
    "watch": case_watch,
    "pointer_and_hide": case_pointer_and_hide,
    "missing_picture": case_missing_picture,
    "no_window": case_no_window,
    "no_worker": case_no_worker,
    "status": case_status,
    "notify": case_notify,
    "single_instance": case_single_instance,
    "menu_under_load": case_menu_under_load,
}


def main(cases=None):
    """Runs the case named on the command line, one of cases (these of this
    file unless given); the exit status."""
    cases = cases or CASES
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(cases))
    parser.add_argument("--program", required=True)
    parser.add_argument("--profile-tool", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--screens", required=True)
    args = parser.parse_args()
    # ctest ends a test that runs too long with SIGTERM: clean up then too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(2))
    session = Session(args, args.case)
    try:
        cases[args.case](session)
    except Failure as failure:
        print("FAILED: %s" % failure)
        try:
            session.screenshot("failure")
        except Exception:
            pass
        return 1
    finally:
        session.close()
    print("passed; screenshots in " + args.screens)
    return 0


if __name__ == "__main__":
    sys.exit(main())
