#!/usr/bin/env python3
"""nemiro-cli sync finding its calendar from the address given as --url.

Usage: discovery_programs.py PATH_TO_NEMIRO_CLI

Each test starts a CalDAV server from Debian on 127.0.0.1 with a free port and a temporary
storage folder, and stops it by its PID: radicale with htpasswd authentication, xandikos
without. Debian's python3-caldav makes calendars as another client would and reads back what
sync made. A server of this file's own (threads of this process on two free ports of
127.0.0.1) points elsewhere in each way an untrusted server can, and its second port logs
every request: a password sent where it must not go would show there.
"""

import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
from pathlib import Path
from urllib.parse import unquote

import caldav
from sync_support import sjis, free_port, listens, start_server, stop_server

CLI = None
KINDS = ["MEMORIAL", "EVENT1", "EVENT2", "SCHE1", "SCHE2"]
USER, PASSWORD = "tanaka", "kasumi-ga-seki 7"
SAMPLE = {
    "MEMORIAL": ["1945, 8,15,終戦記念日"],
    "SCHE2": ["2027, 1, 5,総務部、営業部合同新年会", "2027, 1,21,ボーリング大会"],
}
EVENTS = 3
NOTHING_CHANGED = "送信 0 件、受信 0 件、削除 0 件、競合 0 件"


class Server:
    """A CalDAV server on a free port of 127.0.0.1, its storage in `folder`, stopped by its PID.
    `root` is the server's address, `principal` and `home` the user's, `url(name)` a calendar."""

    name = user = None

    def __init__(self, folder):
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.port = free_port()
        self.root = f"http://127.0.0.1:{self.port}/"
        self.log = self.folder / "log"
        self.process = None
        self.prepare()
        self.process = start_server(self.command, self.log, self.name,
                                    lambda: listens(self.port))

    def stop(self):
        stop_server(self.process)
        self.process = None


class Radicale(Server):
    """radicale with htpasswd authentication (bcrypt); the principal is the calendar home."""

    name, user = "radicale", USER
    events_only = ["VEVENT"]  # what a calendar made for events only says it holds

    def prepare(self):
        users = self.folder / "users"
        subprocess.run(["htpasswd", "-B", "-b", "-c", str(users), USER, PASSWORD], check=True,
                       capture_output=True)
        config = self.folder / "config"
        config.write_text(
            f"[server]\nhosts = 127.0.0.1:{self.port}\n"
            f"[auth]\ntype = htpasswd\nhtpasswd_filename = {users}\nhtpasswd_encryption = bcrypt\n"
            f"[storage]\nfilesystem_folder = {self.folder / 'collections'}\n"
            "[rights]\ntype = owner_only\n[logging]\nlevel = info\n")
        self.command = ["radicale", "--config", str(config)]
        self.principal = self.home = f"{self.root}{USER}/"

    def url(self, segment="nemiro"):
        return f"{self.home}{segment}/"


class Xandikos(Server):
    """xandikos: no authentication; the principal /user/ and its calendar home /user/calendars/
    (--autocreate makes them, and no calendar)."""

    name = "xandikos"
    events_only = ["VEVENT", "VFREEBUSY", "VJOURNAL", "VTODO"]  # every calendar says all four

    def prepare(self):
        self.command = ["xandikos", "-d", str(self.folder / "collections"), "--autocreate",
                        "-l", "127.0.0.1", "-p", str(self.port)]
        self.principal = f"{self.root}user/"
        self.home = f"{self.root}user/calendars/"

    def url(self, segment="nemiro"):
        return f"{self.home}{segment}/"


def state_url(folder):
    """The calendar's URL in the folder's state, or None without one."""
    path = folder / ".nemiro-sync"
    if not path.exists():
        return None
    for line in path.read_bytes().split(b"\n"):  # the records' lines are CP932
        if line.startswith(b"url\t"):
            return unquote(line[4:].decode())
    return None


class Case(unittest.TestCase):
    """A test's temporary folder, and the steps that run nemiro-cli there."""

    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="nemiro-discovery-test-"))
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.home_folder = self.tmp / "home"
        self.home_folder.mkdir()
        self.secret = self.tmp / "secret"
        self.secret.write_text(PASSWORD + "\n")
        self.folders = 0

    def folder(self):
        self.folders += 1
        folder = self.tmp / f"desk{self.folders}"
        folder.mkdir()
        for kind in KINDS:
            (folder / f"{kind}.DAT").write_bytes(sjis(SAMPLE.get(kind, [])))
        return folder

    def files(self, folder):
        return {kind: (folder / f"{kind}.DAT").read_bytes() for kind in KINDS}

    def run_cli(self, folder, args, user, status):
        command = [CLI, "-d", str(folder), "sync", *args]
        if user:
            command += ["--user", user, "--password-command", f"cat '{self.secret}'"]
        env = dict(os.environ, HOME=str(self.home_folder), TZ="Asia/Tokyo", LC_ALL="C.UTF-8")
        result = subprocess.run(command, capture_output=True, env=env, stdin=subprocess.DEVNULL,
                                timeout=120)
        out, err = result.stdout.decode(), result.stderr.decode()
        self.assertNotIn("Sanitizer", err)
        self.assertEqual(result.returncode, status, f"{command}\nstdout:\n{out}\nstderr:\n{err}")
        return out, err

    def refused(self, folder, args, user, *messages):
        """A first sync that stops before anything: its stderr says `messages` in one line."""
        before = self.files(folder)
        _, err = self.run_cli(folder, args, user, 1)
        for message in messages:
            self.assertIn(message, err)
        self.assertIn("何も変えていません", err)
        self.assertEqual(len(err.splitlines()), 1, err)
        self.assertEqual(self.files(folder), before)
        self.assertFalse((folder / ".nemiro-sync").exists())
        return err


class ServerCase(Case):
    server_class = None

    def setUp(self):
        super().setUp()
        self.server = self.server_class(self.tmp / "server")
        self.addCleanup(self.server.stop)
        password = PASSWORD if self.server.user else None
        self.client = caldav.DAVClient(url=self.server.root, username=self.server.user,
                                       password=password)
        self.addCleanup(self.client.close)

    def sync(self, folder, *args, status=0):
        return self.run_cli(folder, args, self.server.user, status)

    def make(self, segment, display):
        self.client.principal().make_calendar(name=display, cal_id=segment)

    def calendars(self):
        """{URL: (display name, components)} of every calendar on the server."""
        return {str(c.url): (c.get_display_name(), sorted(c.get_supported_components()))
                for c in self.client.principal().calendars()}

    def events(self, segment="nemiro"):
        return len(caldav.Calendar(client=self.client, url=self.server.url(segment)).events())


class EveryServer:
    """What holds against each of Debian's servers."""

    def test_found_from_every_address(self):
        self.make("nemiro", "ネミロ")
        calendar = self.server.url()
        addresses = [
            ("the server's root", self.server.root),
            ("the root without its slash", self.server.root.rstrip("/")),
            ("the principal", self.server.principal),
            ("the calendar home", self.server.home),
            ("the calendar", calendar),
            ("the calendar without its slash", calendar.rstrip("/")),
        ]
        seen = set()
        for number, (name, address) in enumerate(addresses):
            if address in seen:
                continue  # radicale's principal is its calendar home
            seen.add(address)
            with self.subTest(name):
                desk = self.folder()
                out, _ = self.sync(desk, "--url", address)
                self.assertEqual(state_url(desk), calendar)
                if number == 0:
                    self.assertEqual(out.count("送信: "), EVENTS, out)
                else:  # the same records on the same calendar: paired, none sent again
                    self.assertIn(NOTHING_CHANGED, out)
                self.assertEqual(self.events(), EVENTS)
                # Later runs use the calendar kept, and may name the address again.
                self.assertIn(NOTHING_CHANGED, self.sync(desk)[0])
                self.assertIn(NOTHING_CHANGED, self.sync(desk, "--url", address)[0])

    def test_calendar_chosen_by_name(self):
        self.make("work", "仕事")
        self.make("home", "家")
        desk = self.folder()
        self.refused(desk, ["--url", self.server.root], self.server.user,
                     "work（仕事）", "home（家）", "--calendar")
        self.refused(desk, ["--url", self.server.root, "--calendar", "旅行"], self.server.user,
                     "「旅行」がありません", "--create")
        for name, calendar, segment in [("by its name", "home", "home"),
                                        ("by its display name", "仕事", "work")]:
            with self.subTest(name):
                desk = self.folder()
                self.sync(desk, "--url", self.server.root, "--calendar", calendar)
                self.assertEqual(state_url(desk), self.server.url(segment))
                self.assertEqual(self.events(segment), EVENTS)
                # Another calendar for a folder that syncs with one is refused, as before.
                other = "work" if segment == "home" else "home"
                _, err = self.sync(desk, "--url", self.server.root, "--calendar", other,
                                   status=1)
                self.assertIn("と同期しています", err)
                self.assertEqual(state_url(desk), self.server.url(segment))

    def test_create(self):
        desk = self.folder()
        self.refused(desk, ["--url", self.server.root], self.server.user, "--create")
        self.refused(desk, ["--url", self.server.url("trip")], self.server.user,
                     "HTTP 404", "--create")
        out, _ = self.sync(desk, "--url", self.server.root, "--create", "--dry-run")
        self.assertIn(self.server.url(), out)
        self.assertEqual(self.calendars(), {})
        self.assertFalse((desk / ".nemiro-sync").exists())
        out, _ = self.sync(desk, "--url", self.server.root, "--create")
        self.assertIn(f"カレンダーを作りました: {self.server.url()}", out)
        self.assertEqual(self.calendars(), {self.server.url(): ("ネミロ", self.server.events_only)})
        self.assertEqual(self.events(), EVENTS)
        # A second --create, from another folder, finds the calendar made.
        laptop = self.folder()
        out, _ = self.sync(laptop, "--url", self.server.root, "--create")
        self.assertNotIn("作りました", out)
        self.assertIn(NOTHING_CHANGED, out)
        self.assertEqual(state_url(laptop), self.server.url())
        self.assertEqual(len(self.calendars()), 1)
        # Named by --calendar, or by the calendar's own URL.
        made = [("named", ["--url", self.server.root, "--calendar", "仕事"], "%E4%BB%95%E4%BA%8B",
                 "仕事"),
                ("by its URL", ["--url", self.server.url("trip")], "trip", "trip")]
        for name, args, segment, display in made:
            with self.subTest(name):
                desk = self.folder()
                self.sync(desk, *args, "--create")
                self.assertEqual(state_url(desk), self.server.url(segment))
                self.assertEqual(self.calendars()[self.server.url(segment)],
                                 (display, self.server.events_only))
                self.assertEqual(self.events(segment), EVENTS)
        before = self.calendars()
        self.refused(self.folder(), ["--url", self.server.root, "--calendar", "a/b", "--create"],
                     self.server.user, "「a/b」は使えません")
        self.assertEqual(self.calendars(), before)


class RadicaleTest(EveryServer, ServerCase):
    server_class = Radicale

    def test_a_wrong_password_stops_discovery(self):
        self.secret.write_text("wrong\n")
        self.refused(self.folder(), ["--url", self.server.root], USER, "HTTP 401")


class XandikosTest(EveryServer, ServerCase):
    server_class = Xandikos


class Pointer:
    """A server that answers PROPFIND from `answers` ({path: (status, headers, body)}) on
    one port, and a bystander on another that answers nothing of use. `seen` lists every
    request of both as (port, method, path, Authorization)."""

    def __init__(self):
        self.answers, self.seen = {}, []
        pointer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def answer(self):
                self.rfile.read(int(self.headers.get("Content-Length", 0)))
                port = self.server.server_address[1]
                pointer.seen.append((port, self.command, self.path,
                                     self.headers.get("Authorization")))
                status, headers, body = (404, [], "")
                if port == pointer.port:
                    status, headers, body = pointer.answers.get(self.path, (404, [], ""))
                data = body.encode()
                self.send_response(status)
                for name, value in headers:
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            do_GET = do_PUT = do_DELETE = do_REPORT = do_PROPFIND = do_MKCALENDAR = answer

        self.servers = [http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
                        for _ in range(2)]
        for server in self.servers:
            threading.Thread(target=server.serve_forever, daemon=True).start()
        self.port, self.other = (s.server_address[1] for s in self.servers)

    def close(self):
        for server in self.servers:
            server.shutdown()
            server.server_close()


def multistatus(href, props):
    return ('<?xml version="1.0"?><multistatus xmlns="DAV:" '
            'xmlns:C="urn:ietf:params:xml:ns:caldav"><response>'
            f"<href>{href}</href><propstat><prop>{props}</prop>"
            "<status>HTTP/1.1 200 OK</status></propstat></response></multistatus>")


def principal_at(href):
    return (207, [], multistatus("/", f"<current-user-principal><href>{href}</href>"
                                      "</current-user-principal>"))


def home_at(href):
    return (207, [], multistatus("/tanaka/", f"<C:calendar-home-set><href>{href}</href>"
                                             "</C:calendar-home-set>"))


def moved(location, status=301):
    return (status, [("Location", location)], "")


class MisdirectionTest(Case):
    """Whatever the server points to on another scheme, host or port is named and never asked;
    only the well-known address's redirect is followed, once."""

    def test_nothing_goes_elsewhere(self):
        pointer = Pointer()
        self.addCleanup(pointer.close)
        here, there = f"127.0.0.1:{pointer.port}", f"127.0.0.1:{pointer.other}"
        # Named for a person to give as --url, when trusted.
        trust = "そのサーバーを信頼できるなら、その URL を --url に指定してください"
        cases = [
            ("the well-known address to another port",
             {"/.well-known/caldav": moved(f"http://{there}/")}, (f"（http://{there}/）", trust)),
            ("the well-known address to https",
             {"/.well-known/caldav": moved(f"https://{here}/dav/")},
             (f"（https://{here}/dav/）", trust)),
            ("the principal on another port",
             {"/.well-known/caldav": principal_at(f"http://{there}/tanaka/")},
             (f"プリンシパルは別のサーバー（http://{there}/tanaka/）", trust)),
            ("the calendar home on another port, scheme-relative",
             {"/.well-known/caldav": principal_at("/tanaka/"),
              "/tanaka/": home_at(f"//{there}/cal/")},
             (f"ホームは別のサーバー（http://{there}/cal/）", trust)),
            ("a second redirect",
             {"/.well-known/caldav": moved("/dav/"), "/dav/": moved("/tanaka/", 302)},
             (f"「http://{here}/tanaka/」への転送", "転送には従いません")),
            ("a redirect of the principal",
             {"/.well-known/caldav": principal_at("/tanaka/"),
              "/tanaka/": moved("/principals/tanaka/", 308)},
             (f"「http://{here}/principals/tanaka/」への転送", "転送には従いません")),
        ]
        for name, answers, said in cases:
            with self.subTest(name):
                pointer.answers, pointer.seen[:] = answers, []
                self.refused(self.folder(), ["--url", f"http://{here}/"], USER, *said)
                self.assertEqual([s for s in pointer.seen if s[0] == pointer.other], [])
                # The password went with every request that was sent: it would have gone on.
                self.assertTrue(pointer.seen)
                self.assertTrue(all(s[3] and s[3].startswith("Basic ") for s in pointer.seen))
                self.assertLessEqual(len(pointer.seen), 3, pointer.seen)


def main():
    global CLI
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
