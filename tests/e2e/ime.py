"""Japanese typed the way a user types it: romaji through fcitx5 with mozc, on the test's Xvfb.

The stack runs as the user that runs the program (mozc_server refuses root) with the session's
fresh home, since mozc learns from use and a home of its own keeps every conversion at mozc's
defaults. It has a session bus of its own, without service files: a call that came before our
fcitx5 owns its name would otherwise start a second fcitx5 with the wrong environment.
"""

import os
import select
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

from harness import TIMEOUT, Failure, check, end_process, end_with_parent, wait_for

TOOLS = {"fcitx5": "fcitx5", "fcitx5-remote": "fcitx5", "dbus-daemon": "dbus-daemon",
         "dbus-send": "dbus-bin", "setpriv": "util-linux"}
FILES = {
    "/usr/lib/x86_64-linux-gnu/fcitx5/fcitx5-mozc.so": "fcitx5-mozc",
    "/usr/lib/mozc/mozc_server": "mozc-server",
    "/usr/lib/x86_64-linux-gnu/qt6/plugins/platforminputcontexts/"
    "libfcitx5platforminputcontextplugin.so": "fcitx5-frontend-qt6",
}

PROFILE = """\
[Groups/0]
Name=Default
Default Layout=us
DefaultIM=mozc
[Groups/0/Items/0]
Name=keyboard-us
Layout=
[Groups/0/Items/1]
Name=mozc
Layout=
[GroupOrder]
0=Default
"""
CONFIG = """\
[Behavior]
ActiveByDefault=True
ShareInputState=All
"""
BUS_CONFIG = """\
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>{address}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

# Between two keys: with none, most typing rounds lost keys; 3 to 12 ms never did.
KEY_DELAY = "12"
# Qt's mark on an input context whose widget takes no text.
CAPABILITY_DISABLE = 1 << 40
# Now and then (up to 1 in 10 here) a new window never gets the input method's focus;
# focusing another window and then this one again has fixed every such case, so the first
# wait is short.
FIRST_FOCUS_WAIT = 3.0


def missing():
    """What the stack needs and this machine lacks, with the Debian package of each."""
    return ([f"{tool} (Debian package {package})" for tool, package in TOOLS.items()
             if not shutil.which(tool)]
            + [f"{path} (Debian package {package})" for path, package in FILES.items()
               if not Path(path).exists()])


def read_line(stream, timeout, what):
    deadline = time.monotonic() + timeout
    data = b""
    while not data.endswith(b"\n"):
        left = deadline - time.monotonic()
        check(left > 0 and select.select([stream], [], [], left)[0],
              f"timed out after {timeout:.0f} s waiting for {what}")
        chunk = os.read(stream.fileno(), 4096)
        check(chunk, f"{what}: the process ended first")
        data += chunk
    return data.decode().splitlines()[0]


def started_for(home, exclude=()):
    """Ids of the processes whose HOME is `home`: the stack gave that home to no one else."""
    needle = b"HOME=" + os.fsencode(home)
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit() or int(entry.name) in exclude:
            continue
        try:
            environ = (entry / "environ").read_bytes()
        except OSError:
            continue
        if needle in environ.split(b"\0"):
            found.append(int(entry.name))
    return found


def signal_process(pid, number):
    try:
        os.kill(pid, number)
    except ProcessLookupError:
        pass


def gone(pid):
    try:
        stat = Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return True
    return stat.rsplit(")", 1)[1].split()[0] == "Z"


class InputMethod:
    """fcitx5 with mozc for one session, as a context manager. Its exit ends the session's
    program too, since that has to go first."""

    def __init__(self, session):
        self.session = session
        self.bus = self.fcitx = self.address = None
        self.bus_log = self.fcitx_log = None

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.__exit__()
            raise
        return self

    def env(self):
        s = self.session
        return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(s.home),
                "XDG_CONFIG_HOME": str(s.home / ".config"), "XDG_RUNTIME_DIR": str(s.runtime),
                "LANG": "C.UTF-8", "DISPLAY": s.display, "DBUS_SESSION_BUS_ADDRESS": self.address}

    def program_env(self):
        """What the program needs besides the session's environment to type through fcitx5."""
        return {"XDG_CONFIG_HOME": str(self.session.home / ".config"),
                "DBUS_SESSION_BUS_ADDRESS": self.address, "QT_IM_MODULE": "fcitx",
                "XMODIFIERS": "@im=fcitx"}

    def write_config(self):
        home = self.session.home
        owner = home.stat()
        folder = home / ".config" / "fcitx5"
        folder.mkdir(parents=True)
        (folder / "profile").write_text(PROFILE)
        (folder / "config").write_text(CONFIG)
        for path in (home / ".config", folder, folder / "profile", folder / "config"):
            os.chown(path, owner.st_uid, owner.st_gid)

    def start(self):
        s = self.session
        self.write_config()
        bus_config = s.tmp / "bus.conf"
        bus_config.write_text(BUS_CONFIG.format(address=f"unix:path={s.runtime / 'bus'}"))
        self.bus_log = open(s.tmp / "dbus.log", "wb")
        self.bus = subprocess.Popen(
            s.as_user(["dbus-daemon", f"--config-file={bus_config}", "--nofork",
                       "--print-address=1"]),
            env={"PATH": os.environ.get("PATH", "/usr/bin:/bin")}, stdout=subprocess.PIPE,
            stderr=self.bus_log, preexec_fn=end_with_parent)
        self.address = read_line(self.bus.stdout, TIMEOUT, "the session bus's address")

        self.fcitx_log = open(s.tmp / "fcitx5.log", "wb")
        self.fcitx = subprocess.Popen(
            s.as_user(["fcitx5", "--disable=wayland,waylandim,kimpanel,notificationitem"]),
            env=self.env(), stdout=self.fcitx_log, stderr=subprocess.STDOUT,
            preexec_fn=end_with_parent)

        def on_bus():
            check(self.fcitx.poll() is None, f"fcitx5 ended (status {self.fcitx.returncode}):\n"
                  + self.log())
            reply = self.call("org.freedesktop.DBus", "/", "org.freedesktop.DBus.NameHasOwner",
                              "string:org.fcitx.Fcitx5")
            return "boolean true" in reply
        wait_for("fcitx5 on the session bus", on_bus)

    def __exit__(self, kind=None, *_):
        if kind is Failure and self.fcitx_log:
            print("fcitx5's output:\n" + self.log(), file=sys.stderr)
        # The program, then fcitx5, then the mozc_server it started: with fcitx5 still running,
        # a mozc_server that ends is started anew.
        self.session.stop_program()
        if self.fcitx:
            end_process(self.fcitx)
        helpers = started_for(self.session.home,
                              exclude={os.getpid(), *([self.bus.pid] if self.bus else [])})
        for pid in helpers:
            signal_process(pid, signal.SIGTERM)
        try:
            wait_for("mozc_server to end", lambda: all(gone(pid) for pid in helpers))
        except Failure:
            for pid in helpers:
                signal_process(pid, signal.SIGKILL)
        if self.bus:
            end_process(self.bus)
        for log in (self.fcitx_log, self.bus_log):
            if log:
                log.close()

    def log(self):
        self.fcitx_log.flush()
        return (self.session.tmp / "fcitx5.log").read_text(errors="replace")

    def call(self, destination, path, method, *args):
        result = subprocess.run(
            self.session.as_user(["dbus-send", "--session", "--print-reply",
                                  f"--dest={destination}", path, method, *args]),
            env=self.env(), capture_output=True, timeout=TIMEOUT)
        return result.stdout.decode(errors="replace")

    def remote(self, *args):
        result = subprocess.run(self.session.as_user(["fcitx5-remote", *args]), env=self.env(),
                                capture_output=True, timeout=TIMEOUT)
        return result.stdout.decode(errors="replace").strip()

    def contexts(self):
        """The program's input contexts as fcitx5 lists them: {id: (has the focus, takes
        text)}. Qt marks a context disabled while its window's focus is on a widget that takes
        no text, such as a table or a button."""
        reply = self.call("org.fcitx.Fcitx5", "/controller",
                          "org.fcitx.Fcitx.Controller1.DebugInfo")
        found = {}
        for line in reply.splitlines():
            words = line.split()
            if len(words) > 2 and words[0] == "IC" and "program:nemiro" in words:
                fields = dict(word.split(":", 1) for word in words[2:] if ":" in word)
                found[words[1]] = (fields.get("focus") == "1",
                                   not int(fields.get("cap", "0"), 16) & CAPABILITY_DISABLE)
        return found

    def focused(self):
        """(id, takes text) of the program's input context that has fcitx5's focus with the
        input method on, or None."""
        found = [(i, text) for i, (focus, text) in self.contexts().items() if focus]
        return found[0] if len(found) == 1 and self.remote() == "2" else None

    def wait_focus(self, wid, other, context=None, exclude=(), box=True):
        """Waits until fcitx5 gives the focus to the input context of window `wid`: `context`
        when known, else one that is none of `exclude` (those of windows older than `wid`),
        with the focus in a box that takes text (`box`) or elsewhere. Returns the context's id.

        Keys reach fcitx5 before Qt acts on them: a key typed while an earlier one that moves
        the focus is still on its way goes to the old widget, so each such move is waited
        for. The one retry focuses `other`, another of the program's windows, then `wid`."""
        def ready():
            found = self.focused()
            if not found or found[1] != box:
                return None
            ours = found[0] == context if context else found[0] not in exclude
            return found[0] if ours else None
        what = f"the input method's focus in window {wid}" + (" in a box" if box else "")
        try:
            return wait_for(what, ready, FIRST_FOCUS_WAIT)
        except Failure:
            print(f"{what}: none after {FIRST_FOCUS_WAIT:.0f} s; focusing window {other}, "
                  "then this one again", flush=True)
        self.session.focus(other)
        self.session.focus(wid)
        return wait_for(what + ", after a retry", ready)

    def type(self, romaji, *keys):
        """Types `romaji` into the focused box, then `keys` (space to convert, Return to
        commit; a second Return reaches the window)."""
        self.session.run_tool("xdotool", "type", "--delay", KEY_DELAY, "--", romaji)
        if keys:
            self.session.run_tool("xdotool", "key", "--delay", KEY_DELAY, *keys)
