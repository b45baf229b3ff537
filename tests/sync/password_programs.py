#!/usr/bin/env python3
"""nemiro-cli sync's password from --password-command, the terminal and ~/.netrc, against a
stand-in server on 127.0.0.1 that refuses every request (401) and notes the password each one
carried.

Usage: password_programs.py PATH_TO_NEMIRO_CLI

No CalDAV server is needed: what is checked happens before the first request or is the first
request's Authorization header. Every case checks that the five files are as they were and that
no state file was written.
"""

import base64
import http.server
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest
from pathlib import Path
from sync_support import wait_for

CLI = None
KINDS = ["MEMORIAL", "EVENT1", "EVENT2", "SCHE1", "SCHE2"]
USER = "tanaka"
LONGEST = 4096  # bytes of the longest password taken


class Gate:
    """An HTTP server that answers 401 to everything; `passwords` lists the password of each
    request (None for one without Basic credentials)."""

    def __init__(self):
        self.passwords = []
        gate = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def refuse(self):
                self.rfile.read(int(self.headers.get("Content-Length", 0)))
                header = self.headers.get("Authorization", "")
                password = None
                if header.startswith("Basic "):
                    password = base64.b64decode(header[6:]).decode().partition(":")[2]
                gate.passwords.append(password)
                self.send_response(401)
                self.send_header("WWW-Authenticate", 'Basic realm="nemiro"')
                self.send_header("Content-Length", "0")
                self.end_headers()

            do_GET = do_PUT = do_DELETE = do_REPORT = do_PROPFIND = do_OPTIONS = refuse

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/{USER}/nemiro/"

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class PasswordCase(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="nemiro-password-test-"))
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.gate = Gate()
        self.addCleanup(self.gate.close)
        self.home = self.tmp / "home"
        self.home.mkdir()
        self.desk = self.tmp / "desk"
        self.desk.mkdir()
        for kind in KINDS:
            (self.desk / f"{kind}.DAT").write_bytes("2027, 1, 5,新年会\r\n".encode("cp932"))

    def files(self):
        return {p.name: p.read_bytes() for p in self.desk.iterdir() if p.name.endswith(".DAT")}

    def sync(self, *args):
        """A first sync with `args`; its stderr, after checking that it failed and changed
        nothing."""
        before = self.files()
        requests = len(self.gate.passwords)
        result = subprocess.run(
            [CLI, "-d", str(self.desk), "sync", "--url", self.gate.url, "--user", USER, *args],
            capture_output=True, stdin=subprocess.DEVNULL, timeout=150,
            env=dict(os.environ, HOME=str(self.home), LC_ALL="C.UTF-8"))
        err = result.stderr.decode()
        self.assertEqual(result.returncode, 1, err)
        self.assertIn("何も変えていません", err)
        self.assertEqual(self.files(), before)
        self.assertFalse((self.desk / ".nemiro-sync").exists())
        self.sent = self.gate.passwords[requests:]
        return err


class PasswordCommandTest(PasswordCase):
    def test_the_first_line_is_the_password(self):
        cases = [
            ("a line", "echo 'kasumi-ga-seki 7'", "kasumi-ga-seki 7"),
            ("CR LF", r"printf 'pw\r\n'", "pw"),
            ("no line end", "printf pw", "pw"),
            ("lines after it", r"printf 'pw\nuser: tanaka\n'", "pw"),
            # More than a pipe holds: the command must not be left blocked on a full pipe.
            ("much output after it", "echo pw; head -c 1000000 /dev/zero", "pw"),
            ("the longest", f"head -c {LONGEST} /dev/zero | tr '\\0' x", "x" * LONGEST),
            ("the longest with CR LF", f"head -c {LONGEST} /dev/zero | tr '\\0' x; printf '\\r\\n'",
             "x" * LONGEST),
        ]
        for name, command, password in cases:
            with self.subTest(name):
                err = self.sync("--password-command", command)
                self.assertIn("HTTP 401", err)
                self.assertEqual(self.sent, [password])

    def test_no_password_without_a_usable_first_line(self):
        cases = [
            ("exit status", "echo pw; exit 3", "（終了状態 3）"),
            ("not found", "/nonexistent/password-tool", "（終了状態 127）"),
            ("killed", "kill -9 $$", "（シグナル 9 で終了）"),
            ("no output", "true", "何も出力しませんでした"),
            ("empty first line", r"printf '\npw\n'", "1 行目が空です"),
            ("CR alone", r"printf '\r\n'", "1 行目が空です"),
            # Cut, it would fail at the server for no reason given.
            ("a byte too long", f"head -c {LONGEST + 1} /dev/zero | tr '\\0' x",
             f"{LONGEST} バイトまで"),
        ]
        for name, command, message in cases:
            with self.subTest(name):
                err = self.sync("--password-command", command)
                self.assertIn(message, err)
                self.assertEqual(self.sent, [])

    def test_a_command_past_its_time_is_stopped_whole(self):
        # The shell forks the sleep and waits: both must go. The sleep's output goes elsewhere,
        # so that one left running cannot hold the captured stderr open.
        pid_file = self.tmp / "pid"
        err = self.sync("--password-command",
                        f"sleep 600 >/dev/null 2>&1 & echo $! > '{pid_file}'; wait")
        self.assertIn("60 秒たっても終わらない", err)
        self.assertEqual(self.sent, [])
        pid = int(pid_file.read_text())

        def gone():
            try:
                return Path(f"/proc/{pid}/stat").read_text().split(") ")[1][0] == "Z"
            except FileNotFoundError:
                return True
        try:
            wait_for(gone, "the command's sleep to end")
        finally:
            if not gone():
                os.kill(pid, signal.SIGKILL)


class TerminalTest(PasswordCase):
    """The program on a terminal of its own (a pty), as its session's foreground."""

    def on_terminal(self, args, prompt, answer):
        """Runs a first sync with `args`, types `answer` once `prompt` shows, and gives the
        exit status and all the terminal showed, after checking that nothing changed."""
        before = self.files()
        pid, terminal = pty.fork()
        if pid == 0:
            # Started in the background by a shell, the tests would pass on an ignored SIGINT.
            signal.signal(signal.SIGINT, signal.SIG_DFL)
            os.environ.update(HOME=str(self.home), LC_ALL="C.UTF-8")
            os.execv(CLI, [CLI, "-d", str(self.desk), "sync", "--url", self.gate.url, *args])
        seen = b""
        answered = False
        while True:
            ready, _, _ = select.select([terminal], [], [], 90)
            self.assertTrue(ready, seen.decode(errors="replace"))
            try:
                chunk = os.read(terminal, 4096)
            except OSError:  # the program has ended
                break
            if not chunk:
                break
            seen += chunk
            if not answered and prompt in seen.decode(errors="replace"):
                os.write(terminal, answer)
                answered = True
        _, status = os.waitpid(pid, 0)
        os.close(terminal)
        self.assertEqual(self.files(), before)
        self.assertFalse((self.desk / ".nemiro-sync").exists())
        return os.waitstatus_to_exitcode(status), seen.decode(errors="replace")

    def test_an_empty_answer_is_no_password(self):
        # The user name as a state file may hold it, with a control sequence in it.
        status, shown = self.on_terminal(["--user", "tanaka\x1b[2J"], "パスワード", b"\n")
        self.assertEqual(status, 1, shown)
        self.assertIn("tanaka\\x1b[2J のパスワード", shown)
        self.assertNotIn("\x1b[2J", shown)
        # Asked after the first refusal; nothing sent again for an empty answer.
        self.assertEqual(self.gate.passwords, [None])
        self.assertIn("HTTP 401", shown)

    def test_a_command_may_ask_on_the_terminal(self):
        # From the background a read of the terminal would stop it until its time ran out.
        ask = "printf 'passphrase: ' > /dev/tty; read answer < /dev/tty; echo \"$answer\""
        status, shown = self.on_terminal(["--user", USER, "--password-command", ask],
                                         "passphrase: ", b"typed\n")
        self.assertEqual(status, 1, shown)
        self.assertIn("HTTP 401", shown)
        self.assertEqual(self.gate.passwords, ["typed"])
        # Ctrl-C goes to the command, which then ends by its signal.
        # exec: a Ctrl-C that reaches dash after its printf and before it forks sleep would
        # be lost to the sleep, which then outlives the test's wait.
        wait = "printf 'passphrase: ' > /dev/tty; exec sleep 100"
        status, shown = self.on_terminal(["--user", USER, "--password-command", wait],
                                         "passphrase: ", b"\x03")
        self.assertEqual(status, 1, shown)
        self.assertIn("（シグナル 2 で終了）", shown)
        self.assertEqual(self.gate.passwords, ["typed"])


class NetrcTest(PasswordCase):
    """Without --password-command libcurl would take ~/.netrc's password: only from a file
    that no one else may read."""

    def write_netrc(self, path, mode):
        path.write_text(f"machine 127.0.0.1 login {USER} password from-netrc\n")
        path.chmod(mode)

    def test_a_netrc_others_can_read_is_not_used(self):
        netrc = self.home / ".netrc"
        elsewhere = self.tmp / "netrc"
        cases = [
            ("owner alone", lambda: self.write_netrc(netrc, 0o600), True),
            ("readable by all", lambda: self.write_netrc(netrc, 0o644), False),
            ("the group may write", lambda: self.write_netrc(netrc, 0o620), False),
            # A link's own bits say nothing: its target is what libcurl reads.
            ("link to the owner's alone",
             lambda: (self.write_netrc(elsewhere, 0o600), netrc.symlink_to(elsewhere)), True),
            ("link to one readable by all",
             lambda: (self.write_netrc(elsewhere, 0o644), netrc.symlink_to(elsewhere)), False),
        ]
        for name, make, used in cases:
            with self.subTest(name):
                netrc.unlink(missing_ok=True)
                elsewhere.unlink(missing_ok=True)
                make()
                err = self.sync()
                if used:
                    self.assertEqual(self.sent, ["from-netrc"])
                    self.assertNotIn("ほかの人も読める", err)
                else:
                    self.assertIn(f"~/.netrc（{netrc}）はほかの人も読めるため使いません。"
                                  f"chmod 600 {netrc} を実行してください。", err)
                    self.assertNotIn("from-netrc", self.sent)

    def test_a_password_command_makes_netrc_irrelevant(self):
        self.write_netrc(self.home / ".netrc", 0o644)
        err = self.sync("--password-command", "echo pw")
        self.assertNotIn(".netrc", err)
        self.assertEqual(self.sent, ["pw"])


def main():
    global CLI
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
