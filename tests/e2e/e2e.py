#!/usr/bin/env python3
"""End-to-end tests of the installed nemiro under its own Xvfb, driven with xdotool.

Usage: e2e.py --build-dir DIR [--shots DIR] SCENARIO

Each run installs the program into a fresh temporary prefix, starts an Xvfb of its own on
the first free display from :80 to :89 and fixes today at 1996-07-01 with libfaketime.
Scenarios named ime-* type Japanese through fcitx5 and mozc, never as root (ime.py).
Every wait is for a condition with a bound.
"""

import argparse
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib
from pathlib import Path

import ime
from harness import TIMEOUT, Failure, check, end_process, end_with_parent, wait_for

HERE = Path(__file__).resolve().parent
FAKETIME_LIB = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1"
NOBODY = 65534
DISPLAYS = range(80, 90)
LOCK_FILE = "/tmp/.X{}-lock"
SOCKET_FILE = "/tmp/.X11-unix/X{}"
DATA_FILES = ["MEMORIAL.DAT", "EVENT1.DAT", "EVENT2.DAT", "SCHE1.DAT", "SCHE2.DAT"]
MAIN_CAPTION = "ネミロ"
EXIT_CAPTION = "終了の確認"

# Client-area rectangles of the panes in twips; the main window's client area is 9270 x 5595
# twips below its menu bar.
MAIN_WIDTH, MAIN_HEIGHT = 9270, 5595
PANES = {
    "Memorial": (240, 480, 8775, 855),
    "Continue": (240, 1680, 8775, 855),
    "Schedule": (240, 2880, 8775, 2535),
}

# Per dialog: access key in the Edit menu, caption, file, keys that fill its boxes along its
# focus order, the line the save appends, and the pane that shows the record on 1996-07-01.
DIALOGS = {
    "memorial": dict(
        key="m", caption="記念日データ編集", file="MEMORIAL.DAT",
        # Year, month, day, then past OK (next in the focus order) to the text.
        keys=["1990", "Tab", "7", "Tab", "1", "Tab", "Tab", "Test"],
        line="1990, 7, 1,Test", pane="Memorial"),
    "event1": dict(
        key="a", caption="期間イベントデータ編集", file="EVENT1.DAT",
        # Start month, start day, the flag (left as "頃"), the text, end month, end day.
        keys=["6", "Tab", "30", "Tab", "Tab", "Test", "Tab", "7", "Tab", "2"],
        line=" 6,30, 7, 2,頃,Test", pane="Continue"),
    "event2": dict(
        key="b", caption="イベントデータ編集", file="EVENT2.DAT",
        keys=["7", "Tab", "2", "Tab", "Test"],
        line=" 7, 2,Test", pane="Schedule"),
    "sche1": dict(
        key="c", caption="期間スケジュール編集", file="SCHE1.DAT",
        # Start date, the flag cleared, end date, the text.
        keys=["1996", "Tab", "6", "Tab", "30", "Tab", "ctrl+a", "BackSpace", "Tab",
              "1996", "Tab", "7", "Tab", "3", "Tab", "Test"],
        line="1996, 6,30,1996, 7, 3,,Test", pane="Continue"),
    "sche2": dict(
        key="d", caption="スケジュール編集", file="SCHE2.DAT",
        keys=["1996", "Tab", "7", "Tab", "2", "Tab", "Test"],
        line="1996, 7, 2,Test", pane="Schedule"),
}
KEYSYMS = {"Tab", "BackSpace", "Return", "Escape", "space", "Delete", "Down", "Up", "F5",
           "Next", "Prior", "Home", "Left", "Right"}

TOOLS = {"Xvfb": "xvfb", "xdotool": "xdotool", "xprop": "x11-utils", "import": "imagemagick",
         "iconv": "libc-bin", "setpriv": "util-linux"}


def lock_holder(number):
    """The process named by the display's lock file, if it is alive."""
    try:
        pid = int(Path(LOCK_FILE.format(number)).read_text())
        os.kill(pid, 0)
    except PermissionError:
        return pid
    except (OSError, ValueError):
        return None
    return pid


def x_server_pid(address, timeout=2.0):
    """The process that listens at `address` (a leading NUL names an abstract socket), if it
    completes an X connection setup there."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as conn:
        conn.settimeout(timeout)
        try:
            conn.connect(address)
            pid = struct.unpack("3i", conn.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED,
                                                      struct.calcsize("3i")))[0]
            # Little-endian, protocol 11.0, no authorization; the reply's first byte is 1 on
            # success.
            conn.sendall(b"l\0" + struct.pack("<HHHH", 11, 0, 0, 0) + b"\0\0")
            return pid if conn.recv(1) == b"\1" else None
        except OSError:
            return None


def cp932(text):
    return subprocess.run(["iconv", "-f", "UTF-8", "-t", "CP932"], input=text.encode(),
                          capture_output=True, check=True, timeout=TIMEOUT).stdout


def dat_bytes(lines):
    return cp932("".join(line + "\r\n" for line in lines))


def sample_lines(name):
    return (HERE / "samples" / (name + ".txt")).read_text(encoding="utf-8").splitlines()


def check_data_files(session, changed):
    """Every data file byte for byte: each one named in `changed` holds those lines, the others
    the sample lines."""
    for name in DATA_FILES:
        want = dat_bytes(changed.get(name, sample_lines(name)))
        got = session.read(name)
        check(got == want, f"{name}:\n got {got!r}\nwant {want!r}")


def canonical_sample_lines(name):
    # A blank flag reads back as an empty text, so a save writes it back as an empty field.
    return [line.replace(",  ,", ",,") for line in sample_lines(name)]


def png_bytes(width, height, rgb):
    def chunk(tag, data):
        body = tag + data
        return len(data).to_bytes(4, "big") + body + zlib.crc32(body).to_bytes(4, "big")
    stride = width * 3
    raw = b"".join(b"\0" + rgb[y * stride:(y + 1) * stride] for y in range(height))
    header = width.to_bytes(4, "big") + height.to_bytes(4, "big") + bytes([8, 2, 0, 0, 0])
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw))
            + chunk(b"IEND", b""))


class Shot:
    """A window's pixels, as `import` grabs them from the screen."""

    def __init__(self, data):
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
        check(fields[0] == b"P6" and fields[3] == b"255", "unexpected screenshot format")
        self.width, self.height = int(fields[1]), int(fields[2])
        self.rgb = data[pos + 1:pos + 1 + self.width * self.height * 3]

    def region(self, left, top, width, height):
        stride = self.width * 3
        return b"".join(self.rgb[y * stride + left * 3:y * stride + (left + width) * 3]
                        for y in range(top, top + height))

    def pane(self, name):
        # Pixels per twip from the width; what the height holds beyond the client area is the
        # menu bar. A small inset keeps the frames out.
        scale = self.width / MAIN_WIDTH
        menuBar = self.height - round(MAIN_HEIGHT * scale)
        left, top, width, height = PANES[name]
        inset = 3
        return self.region(round(left * scale) + inset, menuBar + round(top * scale) + inset,
                           round(width * scale) - 2 * inset, round(height * scale) - 2 * inset)

    def pane_has_text(self, name):
        pixels = self.pane(name)
        return pixels.count(pixels[:3]) * 3 != len(pixels)

    def save(self, path):
        path.write_bytes(png_bytes(self.width, self.height, self.rgb))


class Session:
    """A temporary prefix with the installed program, an Xvfb, and the program's process."""

    def __init__(self, build_dir, shots_dir, scenario, unprivileged=False,
                 as_other_user=False, screen=(1280, 1024)):
        self.build_dir = build_dir
        self.shots_dir = shots_dir / scenario if shots_dir else None
        self.unprivileged = unprivileged
        self.as_other_user = as_other_user
        self.screen = screen
        self.tmp = Path(tempfile.mkdtemp(prefix="nemiro-e2e-"))
        self.prefix = self.tmp / "prefix"
        self.xvfb = None
        self.proc = None
        self.display = None

    def __enter__(self):
        try:
            self.set_up()
        except BaseException:
            self.__exit__()
            raise
        return self

    def set_up(self):
        install = subprocess.run(["cmake", "--install", str(self.build_dir), "--prefix",
                                  str(self.prefix)], capture_output=True, timeout=3 * TIMEOUT)
        check(install.returncode == 0, "cmake --install failed (is nemiro built?):\n"
              + install.stderr.decode(errors="replace"))
        self.binary = self.prefix / "nemiro"
        check(self.binary.is_file(), f"install gave no program at {self.binary}")
        self.home = self.tmp / "home"
        self.runtime = self.tmp / "runtime"
        for folder in (self.home, self.runtime):
            folder.mkdir(mode=0o700)
        if self.unprivileged or self.as_other_user:
            # The user can enter and read every folder up to the program; its own home and
            # runtime folder are its.
            self.tmp.chmod(0o755)
            if self.as_other_user:
                for folder in (self.home, self.runtime):
                    os.chown(folder, NOBODY, NOBODY)
        if self.unprivileged:
            self.prefix.chmod(0o555)
        elif self.as_other_user:
            # The program writes its data files beside itself.
            for path in (self.prefix, *self.prefix.rglob("*")):
                os.chown(path, NOBODY, NOBODY)
        if self.shots_dir:
            self.shots_dir.mkdir(parents=True, exist_ok=True)
        self.start_xvfb()

    def __exit__(self, *exc):
        self.stop_program()
        if self.xvfb:
            end_process(self.xvfb, grace=5)
        if self.unprivileged and self.prefix.exists():
            self.prefix.chmod(0o755)
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start_xvfb(self):
        # Fixed display numbers: with -displayfd a starting server makes its sockets before it
        # takes the display's lock, and unlinks the socket of a live server that it passes.
        # Here a number in use fails on the lock, before any socket is touched.
        deadline = time.monotonic() + 3 * TIMEOUT
        while time.monotonic() < deadline:
            for number in DISPLAYS:
                # A live lock holder would make the new server fail at once; asking first
                # spares the machine a server start per busy number.
                if lock_holder(number) is None and self.try_xvfb(number):
                    self.display = f":{number}"
                    return
            time.sleep(0.1)
        raise Failure(f"no free display among :{DISPLAYS[0]} to :{DISPLAYS[-1]}")

    def try_xvfb(self, number):
        """Whether a server of ours now holds display `number` and accepts connections.
        Without -noreset a server resets each time its last client leaves, and drops a client
        that connects meanwhile: the program, when an xdotool that came first has just gone."""
        with open(self.tmp / "xvfb.log", "wb") as log:
            self.xvfb = subprocess.Popen(
                ["Xvfb", f":{number}", "-screen", "0",
                 "{}x{}x24".format(*self.screen), "-ac", "-nolisten",
                 "tcp", "-noreset"],
                stdout=subprocess.DEVNULL, stderr=log, preexec_fn=end_with_parent)
        path = SOCKET_FILE.format(number)

        def settled():
            # A server that finds the display taken ends. Ours answers on both sockets (libxcb
            # tries the abstract one first); another process there is not ours.
            if self.xvfb.poll() is not None:
                return "taken"
            if all(x_server_pid(address) == self.xvfb.pid for address in ("\0" + path, path)):
                return "ours"
            return None
        try:
            return wait_for(f"Xvfb on :{number} to accept connections", settled) == "ours"
        except Failure:
            self.xvfb.kill()
            self.xvfb.wait(TIMEOUT)
            return False

    def stop_program(self):
        if self.proc:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait(TIMEOUT)
            self.log.close()

    def as_user(self, command):
        """`command` as the user that runs the program. setpriv sets the parent-death signal
        again, which the change of user clears."""
        if not self.as_other_user:
            return command
        return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                "--pdeathsig", "KILL", *command]

    def tool_env(self):
        return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": self.display,
                "LC_ALL": "C.UTF-8"}

    def run_tool(self, *args, check_rc=True):
        result = subprocess.run(list(args), env=self.tool_env(), capture_output=True,
                                timeout=TIMEOUT)
        if check_rc and result.returncode != 0:
            raise Failure(f"{' '.join(args)} failed: {result.stderr.decode(errors='replace')}")
        return result

    def start(self, extra_env=None):
        env = self.tool_env()
        env.update({
            "HOME": str(self.home),
            "XDG_RUNTIME_DIR": str(self.runtime),
            "LANG": "C.UTF-8",
            "QT_QPA_PLATFORM": "xcb",
            "TZ": "UTC",
            "LD_PRELOAD": FAKETIME_LIB,
            "FAKETIME": "@1996-07-01 12:00:00",
            # Faked file times make fontconfig rescan every font; faked monotonic time stops
            # Qt's timers.
            "NO_FAKE_STAT": "1",
            "FAKETIME_DONT_FAKE_MONOTONIC": "1",
        })
        env.update(extra_env or {})
        command = [str(self.binary)]
        if self.as_other_user:
            # setpriv itself must not load libfaketime: its shared state would belong to root
            # and the program, running as the other user, could not open it.
            preload = env.pop("LD_PRELOAD")
            command = self.as_user(["env", f"LD_PRELOAD={preload}", *command])
        self.log = open(self.tmp / "program.log", "wb")
        self.proc = subprocess.Popen(command, env=env, cwd=self.home, stdout=self.log,
                                     stderr=subprocess.STDOUT, preexec_fn=end_with_parent)

    def program_output(self):
        if not self.log.closed:
            self.log.flush()
        return (self.tmp / "program.log").read_text(errors="replace")

    def alive(self):
        return self.proc.poll() is None

    def windows(self):
        """The program's visible top-level windows: {id: (caption, is a dialog)}."""
        check(self.alive(), f"the program ended (status {self.proc.returncode}):\n"
              + self.program_output())
        result = self.run_tool("xdotool", "search", "--onlyvisible", "--pid",
                               str(self.proc.pid), check_rc=False)
        found = {}
        for wid in result.stdout.decode().split():
            prop = self.run_tool("xprop", "-id", wid, "_NET_WM_NAME", "_NET_WM_WINDOW_TYPE",
                                 check_rc=False)
            caption, dialog = "", False
            for line in prop.stdout.decode(errors="replace").splitlines():
                if line.startswith("_NET_WM_NAME") and " = " in line:
                    caption = line.split(" = ", 1)[1].strip('"')
                if line.startswith("_NET_WM_WINDOW_TYPE"):
                    dialog = "_NET_WM_WINDOW_TYPE_DIALOG" in line
            found[wid] = (caption, dialog)
        return found

    def window(self, caption):
        """Ids of visible windows whose caption is `caption`, or starts with it and a blank
        (Qt may append the application's name). A message box may carry the main window's
        caption, so that one is never a dialog."""
        return [wid for wid, (name, dialog) in self.windows().items()
                if (name == caption or name.startswith(caption + " "))
                and not (dialog and caption == MAIN_CAPTION)]

    def wait_window(self, caption):
        return wait_for(f'window "{caption}"', lambda: self.window(caption))[0]

    def wait_no_window(self, caption):
        wait_for(f'window "{caption}" to close', lambda: not self.window(caption))

    def wait_exit(self):
        try:
            return self.proc.wait(TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end")

    def focus(self, wid):
        self.run_tool("xdotool", "windowfocus", "--sync", wid)

    def keys(self, *sequence):
        for item in sequence:
            if item in KEYSYMS or "+" in item:
                self.run_tool("xdotool", "key", item)
            else:
                self.run_tool("xdotool", "type", "--delay", "20", item)

    def shot(self, wid, name=None):
        data = self.run_tool("import", "-window", wid, "-depth", "8", "ppm:-").stdout
        shot = Shot(data)
        if name and self.shots_dir:
            shot.save(self.shots_dir / (name + ".png"))
        return shot

    def read(self, name):
        path = self.prefix / name
        return path.read_bytes() if path.exists() else None

    def files(self):
        return sorted(str(p.relative_to(self.prefix)) for p in self.prefix.rglob("*"))


def wait_painted(session, wid, name=None):
    """A shot of the main window once every pane shows text (all do with the sample files on
    1996-07-01)."""
    def painted():
        shot = session.shot(wid)
        return shot if all(shot.pane_has_text(p) for p in PANES) else None
    shot = wait_for("the main window's panes to show text", painted)
    if name and session.shots_dir:
        shot.save(session.shots_dir / (name + ".png"))
    return shot


def scenario_first_start(session):
    before = session.files()
    session.start()
    main = session.wait_window(MAIN_CAPTION)
    wait_painted(session, main, "main")
    expected = sorted(before + DATA_FILES)
    check(session.files() == expected, f"files after start: {session.files()}, "
          f"expected {expected}")
    for name in DATA_FILES:
        got = session.read(name)
        want = dat_bytes(sample_lines(name))
        check(got == want, f"{name} differs from its sample:\n got {got!r}\nwant {want!r}")
    session.focus(main)
    session.keys("Return")
    check(session.wait_exit() == 0, "the program did not end cleanly")
    check(session.files() == expected, f"files after exit: {session.files()}")


def scenario_enter_exits(session):
    session.start()
    main = session.wait_window(MAIN_CAPTION)
    session.focus(main)
    session.keys("Return")
    status = session.wait_exit()
    check(status == 0, f"exit status {status}")


def scenario_exit_menu(session):
    session.start()
    main = session.wait_window(MAIN_CAPTION)
    for answer in ("n", "y"):
        session.focus(main)
        session.keys("alt+f", "x")
        box = session.wait_window(EXIT_CAPTION)
        if answer == "n":
            session.shot(box, "exit-confirmation")
        session.focus(box)
        session.keys(answer)
        if answer == "n":
            session.wait_no_window(EXIT_CAPTION)
            check(session.window(MAIN_CAPTION) == [main], "No changed the main window")
    status = session.wait_exit()
    check(status == 0, f"exit status {status}")


def scenario_unwritable_folder(session):
    user = (["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
            if session.as_other_user else [])
    probe = subprocess.run([*user, "sh", "-c",
                            f'test -x "{session.binary}" && ! test -w "{session.prefix}"'],
                           timeout=TIMEOUT)
    check(probe.returncode == 0, "the user running the program must be able to run it and "
          "not to write its folder")
    session.start()

    def message_box():
        return [wid for wid, (_, dialog) in session.windows().items() if dialog]
    box = wait_for("a message box about the data files", message_box)[0]
    print(f'message box "{session.windows()[box][0]}"')
    session.shot(box, "message-box")
    session.focus(box)
    session.keys("Return")
    wait_for("the message box to close", lambda: box not in session.windows())
    main = session.wait_window(MAIN_CAPTION)
    session.shot(main, "main")
    check(not any(session.read(name) is not None for name in DATA_FILES),
          "a data file appeared in a folder that cannot be written")
    session.focus(main)
    session.keys("Return")
    status = session.wait_exit()
    check(status == 0, f"exit status {status}")


def open_dialog(session, main, dialog):
    session.focus(main)
    session.keys("alt+e", dialog["key"])
    wid = session.wait_window(dialog["caption"])
    session.focus(wid)
    return wid


def scenario_dialog(session, kind):
    dialog = DIALOGS[kind]
    name = dialog["file"]
    session.start()
    main = session.wait_window(MAIN_CAPTION)
    before = wait_painted(session, main, "main-before")
    original = session.read(name)
    check(original == dat_bytes(sample_lines(name)), f"{name} is not the sample file")

    # Escape closes the dialog and leaves the file byte for byte, though the input would save.
    open_dialog(session, main, dialog)
    session.keys(*dialog["keys"], "Escape")
    session.wait_no_window(dialog["caption"])
    check(session.read(name) == original, f"Escape changed {name}")

    # Reopened, it starts empty: input kept from before would show in the saved line.
    wid = open_dialog(session, main, dialog)
    session.keys(*dialog["keys"])
    session.shot(wid, "dialog")
    session.keys("Return")
    session.wait_no_window(dialog["caption"])
    expected = dat_bytes(canonical_sample_lines(name) + [dialog["line"]])
    got = session.read(name)
    check(got == expected, f"{name} after OK:\n got {got!r}\nwant {expected!r}")

    # The panes keep the old state until Redisplay.
    def unchanged():
        shot = session.shot(main)
        return all(shot.pane(p) == before.pane(p) for p in PANES)
    wait_for("the panes to show the state from before the save", unchanged)

    # Redisplay: Tab from Command1 to Command2, then space.
    session.focus(main)
    session.keys("Tab", "space")
    fresh = wait_for("the main window to be created anew",
                     lambda: [w for w in session.window(MAIN_CAPTION) if w != main])[0]
    others = [p for p in PANES if p != dialog["pane"]]

    def shows_record():
        shot = session.shot(fresh)
        changed = shot.pane(dialog["pane"]) != before.pane(dialog["pane"])
        return shot if changed and all(shot.pane(p) == before.pane(p) for p in others) else None
    try:
        wait_for(f"the record in the {dialog['pane']} pane and no other pane changed",
                 shows_record)
    finally:
        session.shot(fresh, "main-after")


LIST_CAPTION = "データ一覧"
LIST_TABS = ["memorial", "event1", "event2", "sche1", "sche2"]


def settled_shot(session, wid):
    """A shot of the window once two in a row are the same."""
    shots = [session.shot(wid)]

    def settled():
        shots.append(session.shot(wid))
        return shots[-1] if shots[-1].rgb == shots[-2].rgb else None
    return wait_for("the window to settle", settled)


def answer_delete_confirmation(session, caption=None, shot="list-delete-confirmation"):
    """Waits for the record list's (or `caption`'s) Yes/No box, keeps a shot of it and answers
    Yes."""
    caption = caption or LIST_CAPTION
    box = wait_for("the delete confirmation", lambda: [
        wid for wid, (name, dialog) in session.windows().items()
        if dialog and name.startswith(caption)])[0]
    session.shot(box, shot)
    session.focus(box)
    session.keys("y")


def scenario_record_list(session):
    """Opens the record list by keyboard, deletes one sample record and corrects another,
    then checks the file byte for byte and the panes after Redisplay."""
    session.start()
    main = session.wait_window(MAIN_CAPTION)
    before = wait_painted(session, main, "main-before")
    session.focus(main)
    session.keys("alt+e", "l")
    lst = session.wait_window(LIST_CAPTION)
    session.focus(lst)
    previous = None
    for i, tab in enumerate(LIST_TABS):
        if i:
            session.keys("ctrl+Tab")

        def painted():
            shot = session.shot(lst)
            return shot if previous is None or shot.rgb != previous.rgb else None
        previous = wait_for(f"the {tab} tab to show", painted)
        if session.shots_dir:
            previous.save(session.shots_dir / f"list-{tab}.png")
    session.keys("ctrl+Tab")  # back to the first tab

    # The first record, "1945, 8,15,終戦記念日", is current: Delete, then Yes.
    session.keys("Delete")
    answer_delete_confirmation(session)
    expected = dat_bytes(sample_lines("MEMORIAL.DAT")[1:])
    wait_for("MEMORIAL.DAT without its first record",
             lambda: session.read("MEMORIAL.DAT") == expected)

    # The second row now, "1969, 3,10,...": Enter opens its correction; the year becomes 1970.
    session.focus(lst)
    session.keys("Down", "Return")
    dialog = session.wait_window("記念日データ編集（修正）")
    session.focus(dialog)
    session.keys("ctrl+a", "1970")
    session.shot(dialog, "list-correction")
    session.keys("Return")
    session.wait_no_window("記念日データ編集（修正）")
    lines = sample_lines("MEMORIAL.DAT")[1:]
    lines[1] = lines[1].replace("1969", "1970")
    check_data_files(session, {"MEMORIAL.DAT": lines})
    session.shot(lst, "list-after")

    # A record added by hand while another window is active shows once the list is again.
    session.focus(main)
    session.focus(lst)
    settled = settled_shot(session, lst)
    session.focus(main)
    path = session.prefix / "MEMORIAL.DAT"
    path.write_bytes(path.read_bytes() + cp932("2000, 1, 1,手で追加\r\n"))
    session.focus(lst)
    wait_for("the list to show the record added by hand",
             lambda: session.shot(lst).rgb != settled.rgb)
    session.shot(lst, "list-reread")

    session.focus(main)
    session.keys("Tab", "space")
    fresh = wait_for("the main window to be created anew",
                     lambda: [w for w in session.window(MAIN_CAPTION) if w != main])[0]

    def shows_change():
        shot = session.shot(fresh)
        return shot if (shot.pane("Memorial") != before.pane("Memorial")
                        and shot.pane("Schedule") == before.pane("Schedule")) else None
    try:
        wait_for("the Memorial pane to change and no other", shows_change)
    finally:
        session.shot(fresh, "main-after")


def scenario_list_outlives_main(session):
    """The main window's 終了 button leaves an open record list; Escape closes it, and with it
    the program ends."""
    session.start()
    main = session.wait_window(MAIN_CAPTION)
    session.focus(main)
    session.keys("alt+e", "l")
    lst = session.wait_window(LIST_CAPTION)
    session.focus(main)
    session.keys("Return")
    session.wait_no_window(MAIN_CAPTION)
    check(session.window(LIST_CAPTION) == [lst], "the list closed with the main window")
    session.focus(lst)
    session.keys("Escape")
    status = session.wait_exit()
    check(status == 0, f"exit status {status}")


def scenario_ime_record_list(session):
    """Types Japanese through fcitx5 and mozc, as a Japanese user does, into the record list:
    a filter leaves one record, which is deleted; on another tab a filter finds a record whose
    start year (in the full-width digits the input method gives) and text are corrected.
    Checks the files byte for byte."""
    with ime.InputMethod(session) as im:
        session.start(im.program_env())
        main = session.wait_window(MAIN_CAPTION)
        wait_painted(session, main, "main")
        older = set(im.contexts())
        session.focus(main)
        session.keys("alt+e", "l")
        lst = session.wait_window(LIST_CAPTION)
        session.focus(lst)
        session.shot(lst, "list")

        # たんじょうび gives 誕生日, which only the third record has: it becomes the current
        # row, and Tab twice reaches the table through the tab bar.
        session.keys("alt+f")
        listContext = im.wait_focus(lst, main, exclude=older)
        im.type("tanjoubi", "space", "Return")
        session.shot(lst, "list-filter-memorial")
        session.keys("Tab", "Tab", "Delete")
        answer_delete_confirmation(session)
        memorial = sample_lines("MEMORIAL.DAT")
        del memorial[2]
        wait_for("MEMORIAL.DAT without its third record and nothing else changed",
                 lambda: session.read("MEMORIAL.DAT") == dat_bytes(memorial))

        # Back in the table, three tabs on: 期間スケジュール. けんしゅう gives 研修.
        session.focus(lst)
        im.wait_focus(lst, main, context=listContext, box=False)
        session.keys("ctrl+Tab", "ctrl+Tab", "ctrl+Tab", "alt+f")
        im.wait_focus(lst, main, context=listContext)
        im.type("kenshuu", "space", "Return")
        session.shot(lst, "list-filter-sche1")
        older = set(im.contexts())
        session.keys("Tab", "Tab", "Return")
        caption = "期間スケジュール編集（修正）"
        dialog = session.wait_window(caption)
        session.focus(dialog)
        dialogContext = im.wait_focus(dialog, lst, exclude=older)
        # The start year, in full-width digits; Return commits them and stays in the box.
        im.type("1995", "Return")
        # Back along the focus order past Cancel and OK to the text: fcitx5 shows a move onto
        # a button and off it, not one from box to box.
        session.keys("shift+Tab", "shift+Tab")
        im.wait_focus(dialog, lst, context=dialogContext, box=False)
        session.keys("shift+Tab")
        im.wait_focus(dialog, lst, context=dialogContext)
        # The first Return commits the conversion, the second presses OK.
        im.type("kyouhakinenbidesu", "space", "Return")
        session.shot(dialog, "list-correction")
        session.keys("Return")
        session.wait_no_window(caption)
        session.shot(lst, "list-after")

        # Only the corrected line is rewritten, in its canonical form.
        sche1 = sample_lines("SCHE1.DAT")
        sche1[2] = "1995, 8, 4,1996, 8,20,,今日は記念日です"
        check_data_files(session, {"MEMORIAL.DAT": memorial, "SCHE1.DAT": sche1})


CALENDAR_CAPTION = "カレンダー"
GRID_LINE = bytes([176, 176, 176])


def grid_cells(shot):
    """The calendar grid's week rows and day columns as (start, end) pixel spans, found from
    its lines: the horizontal ones above each week, the vertical ones between the days."""
    stride = shot.width * 3

    def is_line(offset):
        return shot.rgb[offset:offset + 3] == GRID_LINE
    rows = [y for y in range(shot.height)
            if sum(is_line(y * stride + x * 3) for x in range(0, shot.width, 4))
            > shot.width // 4 * 0.8]
    check(len(rows) == 6, f"expected the 6 lines above the weeks, found rows {rows}")
    below = rows[1] - rows[0]
    top, bottom = rows[0], rows[-1] + below
    columns = [x for x in range(shot.width)
               if sum(is_line(y * stride + x * 3) for y in range(top + 1, bottom, 4))
               > (bottom - top) // 4 * 0.8]
    check(len(columns) == 6, f"expected the 6 lines between the days, found columns {columns}")
    right = columns[-1] + (columns[1] - columns[0])
    left = columns[0] - (columns[1] - columns[0])
    weeks = [(y, y + below) for y in rows]
    days = list(zip([left] + columns, columns + [right]))
    return weeks, days


def wait_grid(session, wid):
    """A shot of the calendar once it has painted its grid and stopped changing."""
    def painted():
        shot = session.shot(wid)
        try:
            grid_cells(shot)
        except Failure:
            return None
        return shot
    return settled(session, wid, wait_for("the calendar's grid", painted))


def changed_cells(before, after, weeks, days):
    """(week, day) of every cell whose pixels differ between the two shots."""
    cells = []
    for w, (top, bottom) in enumerate(weeks):
        for d, (left, right) in enumerate(days):
            region = (left + 1, top + 1, right - left - 1, bottom - top - 1)
            if before.region(*region) != after.region(*region):
                cells.append((w, d))
    return cells


def settled(session, wid, shot):
    """The first of two shots in a row that are the same, from `shot` on: the window has
    painted what it was asked to."""
    def same():
        nonlocal shot
        previous, shot = shot, session.shot(wid)
        return shot if shot.rgb == previous.rgb else None
    return wait_for("the window to stop changing", same)


def open_calendar(session, env=None):
    """The calendar opened through the View menu on 1996-07-01, once its grid is painted."""
    session.start(env)
    main = session.wait_window(MAIN_CAPTION)
    wait_painted(session, main)
    session.focus(main)
    session.keys("alt+v", "m")
    calendar = session.wait_window(f"{CALENDAR_CAPTION} 1996年 7月")
    session.focus(calendar)
    return calendar, wait_grid(session, calendar)


def scenario_calendar(session):
    """Opens the calendar through the View menu on 1996-07-01, moves to August with PageDown
    and to the 15th with the arrows, adds a schedule on that day through Enter, and checks
    SCHE2.DAT byte for byte and that the grid shows it in that day's cell and nowhere else."""
    calendar, july = open_calendar(session)
    if session.shots_dir:
        july.save(session.shots_dir / "calendar-july.png")

    # 1 July to 1 August, then two weeks down: Thursday the 15th, the third row's fifth day.
    session.keys("Next")
    wait_for("the August grid", lambda: session.window(f"{CALENDAR_CAPTION} 1996年 8月"))
    august = wait_grid(session, calendar)
    weeks, days = grid_cells(august)
    first, fifteenth = (0, 4), (2, 4)
    session.keys("Down", "Down")

    def moved():
        shot = session.shot(calendar)
        cells = changed_cells(august, shot, weeks, days)
        return shot if first in cells and fifteenth in cells else None
    selected = settled(session, calendar, wait_for("the selection to move to the 15th", moved))
    if session.shots_dir:
        selected.save(session.shots_dir / "calendar-selected.png")

    session.keys("Return")
    dialog = session.wait_window("スケジュール編集")
    session.focus(dialog)
    session.keys("Test")
    session.shot(dialog, "calendar-dialog")
    session.keys("Return")
    session.wait_no_window("スケジュール編集")
    check_data_files(session, {"SCHE2.DAT": sample_lines("SCHE2.DAT") + ["1996, 8,15,Test"]})

    # The calendar shows the record at once, in the 15th's cell only.
    def shows_record():
        shot = session.shot(calendar)
        return shot if fifteenth in changed_cells(selected, shot, weeks, days) else None
    after = settled(session, calendar,
                    wait_for("the 15th's cell to show the record", shows_record))
    if session.shots_dir:
        after.save(session.shots_dir / "calendar-after.png")
    cells = changed_cells(selected, after, weeks, days)
    check(cells == [fifteenth], f"cells changed by the save: {cells}, expected only the 15th")


def scenario_ime_calendar(session):
    """Types Japanese through fcitx5 and mozc into the calendar's schedule dialog: Return
    during the conversion commits it and leaves the dialog open, the next one saves."""
    with ime.InputMethod(session) as im:
        calendar, _ = open_calendar(session, im.program_env())
        # 1 July to 1 August, then two weeks down to the 15th.
        session.keys("Next")
        wait_for("the August grid", lambda: session.window(f"{CALENDAR_CAPTION} 1996年 8月"))
        older = set(im.contexts())
        session.keys("Down", "Down", "Return")
        dialog = session.wait_window("スケジュール編集")
        session.focus(dialog)
        im.wait_focus(dialog, calendar, exclude=older)
        original = session.read("SCHE2.DAT")
        im.type("kinenbi", "space", "Return")
        session.shot(dialog, "calendar-dialog")
        check(session.window("スケジュール編集") == [dialog] and
              session.read("SCHE2.DAT") == original,
              "the Return that commits the conversion saved or closed the dialog")
        session.keys("Return")
        session.wait_no_window("スケジュール編集")
        check_data_files(session, {"SCHE2.DAT": sample_lines("SCHE2.DAT") + ["1996, 8,15,記念日"]})


def scenario_calendar_greyed_day(session):
    """A double-click on 8 August, greyed in July's grid, opens the schedule dialog with that
    date, though its first click shows August, where the cell holds another day."""
    calendar, july = open_calendar(session)
    weeks, days = grid_cells(july)
    (top, bottom), (left, right) = weeks[5], days[4]  # July's grid ends on Saturday 10 August
    session.run_tool("xdotool", "mousemove", "--window", calendar, str((left + right) // 2),
                     str((top + bottom) // 2))
    session.run_tool("xdotool", "click", "--repeat", "2", "--delay", "60", "1")
    dialog = session.wait_window("スケジュール編集")
    session.focus(dialog)
    session.keys("Test")
    session.shot(dialog, "greyed-day-dialog")
    session.keys("Return")
    session.wait_no_window("スケジュール編集")
    check_data_files(session, {"SCHE2.DAT": sample_lines("SCHE2.DAT") + ["1996, 8, 8,Test"]})


# What each kind's dialog needs typed after the day is filled in, from its first empty box.
DAY_KEYS = {
    "memorial": (["Test"], "1996, 7, 1,Test"),
    "event1": (["Test", "Tab", "7", "Tab", "2"], " 7, 1, 7, 2,頃,Test"),
    "event2": (["Test"], " 7, 1,Test"),
    "sche1": (["1996", "Tab", "7", "Tab", "3", "Tab", "Test"], "1996, 7, 1,1996, 7, 3,頃,Test"),
    "sche2": (["Test"], "1996, 7, 1,Test"),
}


def scenario_calendar_add_kinds(session):
    """On 1 July 1996, Shift+F10 and each kind's access key open that kind's dialog with the
    day filled in; each saves one line to its file, and nothing else changes."""
    calendar, _ = open_calendar(session)
    expected = {}
    for kind, spec in DIALOGS.items():
        keys, line = DAY_KEYS[kind]
        session.focus(calendar)
        session.keys("shift+F10", spec["key"])
        dialog = session.wait_window(spec["caption"])
        session.focus(dialog)
        session.keys(*keys)
        session.shot(dialog, f"day-{kind}")
        session.keys("Return")
        session.wait_no_window(spec["caption"])
        lines = canonical_sample_lines(spec["file"]) if kind in ("event1", "sche1") \
            else sample_lines(spec["file"])
        expected[spec["file"]] = lines + [line]
        wait_for(f"{spec['file']} with the new line",
                 lambda name=spec["file"]: session.read(name) == dat_bytes(expected[name]))
    check_data_files(session, expected)


def scenario_calendar_detail(session):
    """On 11 July 1996 the day detail lists 結構あつい頃 (EVENT1.DAT) and the schedule of
    the day (SCHE2.DAT): Tab and Enter correct the first, Down and Delete delete the second,
    each only its line."""
    calendar, _ = open_calendar(session)
    session.keys("Down", "Right", "Right", "Right", "Tab", "Return")
    dialog = session.wait_window("期間イベントデータ編集（修正）")
    session.focus(dialog)
    # Start month, start day, the flag, then the text.
    session.keys("Tab", "Tab", "Tab", "ctrl+a", "Test")
    session.shot(dialog, "detail-correction")
    session.keys("Return")
    session.wait_no_window("期間イベントデータ編集（修正）")
    event1 = sample_lines("EVENT1.DAT")
    event1[2] = " 6, 1, 9,30,頃,Test"
    wait_for("EVENT1.DAT corrected", lambda: session.read("EVENT1.DAT") == dat_bytes(event1))

    session.focus(calendar)
    session.keys("Down", "Delete")
    answer_delete_confirmation(session, CALENDAR_CAPTION, "detail-delete-confirmation")
    sche2 = [line for line in sample_lines("SCHE2.DAT") if not line.startswith("1996, 7,11,")]
    wait_for("SCHE2.DAT without the 11th's schedule",
             lambda: session.read("SCHE2.DAT") == dat_bytes(sche2))
    check_data_files(session, {"EVENT1.DAT": event1, "SCHE2.DAT": sche2})


def scenario_calendar_fits(session, scale):
    """On the scenario's small screen and at a scale factor of `scale`, the calendar opens
    inside the screen with at least three lines of the selected day's records below the grid."""
    session.start({"QT_SCALE_FACTOR": scale})
    main = session.wait_window(MAIN_CAPTION)
    wait_painted(session, main)
    session.focus(main)
    session.keys("alt+v", "m")
    calendar = session.wait_window(f"{CALENDAR_CAPTION} 1996年 7月")
    shot = settled(session, calendar, session.shot(calendar))
    if session.shots_dir:
        shot.save(session.shots_dir / "calendar.png")
    geometry = dict(line.split("=", 1) for line in session.run_tool(
        "xdotool", "getwindowgeometry", "--shell", calendar).stdout.decode().split())
    x, y, width, height = (int(geometry[key]) for key in ("X", "Y", "WIDTH", "HEIGHT"))
    screen_width, screen_height = session.screen
    check(0 <= x and 0 <= y and x + width <= screen_width and y + height <= screen_height,
          f"the calendar at {width}x{height}+{x}+{y} leaves the {screen_width}x{screen_height}"
          " screen")
    # The records' list is the white box at the bottom, up from the window's margin; near
    # its right edge no text crosses it.
    stride, column = shot.width * 3, shot.width - int(20 * float(scale))

    def white(row):
        return shot.rgb[row * stride + column * 3:row * stride + column * 3 + 3] == b"\xff" * 3
    row = shot.height - 1
    while row > 0 and not white(row):
        row -= 1
    bottom = row
    while row > 0 and white(row):
        row -= 1
    lines = (bottom - row) / (14 * float(scale))
    check(lines >= 3, f"the day's records have {bottom - row} pixels, less than three lines")


SCENARIOS = {
    "first-start": scenario_first_start,
    "enter-exits": scenario_enter_exits,
    "exit-menu": scenario_exit_menu,
    "unwritable-folder": scenario_unwritable_folder,
    "record-list": scenario_record_list,
    "list-outlives-main": scenario_list_outlives_main,
    "ime-record-list": scenario_ime_record_list,
    "calendar": scenario_calendar,
    "ime-calendar": scenario_ime_calendar,
    "calendar-greyed-day": scenario_calendar_greyed_day,
    "calendar-add-kinds": scenario_calendar_add_kinds,
    "calendar-detail": scenario_calendar_detail,
    "calendar-fits-1": lambda session: scenario_calendar_fits(session, "1"),
    "calendar-fits-1.5": lambda session: scenario_calendar_fits(session, "1.5"),
    "calendar-fits-720-1.25": lambda session: scenario_calendar_fits(session, "1.25"),
    "calendar-fits-720-1.5": lambda session: scenario_calendar_fits(session, "1.5"),
}
# Scenarios on a screen other than the default 1280x1024.
SCREENS = {"calendar-fits-1": (1366, 768), "calendar-fits-1.5": (1366, 768),
           "calendar-fits-720-1.25": (1280, 720), "calendar-fits-720-1.5": (1280, 720)}
for _kind in DIALOGS:
    SCENARIOS["dialog-" + _kind] = lambda session, kind=_kind: scenario_dialog(session, kind)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True, type=Path)
    parser.add_argument("--shots", type=Path)
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args()

    missing = [f"{tool} (Debian package {package})" for tool, package in TOOLS.items()
               if not shutil.which(tool)]
    typesJapanese = args.scenario.startswith("ime-")
    if typesJapanese:
        missing += ime.missing()
    if not Path(FAKETIME_LIB).exists():
        missing.append(f"{FAKETIME_LIB} (Debian package libfaketime)")
    if missing:
        print("missing: " + ", ".join(missing), file=sys.stderr)
        return 1

    # ctest ends a test that runs too long with SIGTERM: clean up on that path too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    # Only root ignores permission bits; anyone else meets the unwritable folder as is.
    unprivileged = args.scenario == "unwritable-folder"
    # mozc_server refuses to run as root.
    as_other_user = (unprivileged or typesJapanese) and os.geteuid() == 0
    try:
        with Session(args.build_dir, args.shots, args.scenario, unprivileged,
                     as_other_user, **({"screen": SCREENS[args.scenario]}
                                       if args.scenario in SCREENS else {})) as session:
            try:
                SCENARIOS[args.scenario](session)
            except Failure:
                if session.proc:
                    print("program output:\n" + session.program_output(), file=sys.stderr)
                status = session.xvfb.poll()
                print(f"Xvfb on {session.display}: "
                      + ("running" if status is None else f"ended with {status}") + "\n"
                      + (session.tmp / "xvfb.log").read_text(errors="replace"), file=sys.stderr)
                raise
            output = session.program_output() if session.proc else ""
    except Failure as failure:
        print(f"FAIL {args.scenario}: {failure}", file=sys.stderr)
        return 1
    if output:
        print("program output:\n" + output)
    print(f"PASS {args.scenario}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
