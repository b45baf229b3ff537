#!/usr/bin/env python3
"""nemiro-cli sync against a real CalDAV server, with an independent client as the phone.

Usage: sync_programs.py PATH_TO_NEMIRO_CLI

Each test starts a CalDAV server from Debian on 127.0.0.1 with a free port and a temporary
storage folder, and stops it by its PID: radicale with htpasswd authentication for every
scenario, xandikos (no authentication, git-backed, its own reading of sync tokens) for those
in EveryServer. Debian's python3-caldav plays the phone: it creates, edits and deletes events
as a phone does (a VTIMEZONE, TZID=Asia/Tokyo, an alarm, a note). Every scenario checks the
five files byte for byte and the server's events.
"""

import http.client
import http.server
import os
import pty
import select
import shutil
import re
import subprocess
import sys
import tempfile
import threading
import unittest
import uuid
from datetime import date, timedelta
from pathlib import Path

import caldav
import icalendar
from sync_support import sjis, free_port, listens, start_server, stop_server, wait_for

CLI = None
KINDS = ["MEMORIAL", "EVENT1", "EVENT2", "SCHE1", "SCHE2"]
USER, PASSWORD = "tanaka", "kasumi-ga-seki 7"

SAMPLE = {
    "MEMORIAL": ["1945, 8,15,終戦記念日", "1969, 3,10,○○○○子さん誕生日"],
    "EVENT1": ["12, 5, 3,25,頃,ほぼ冬の期間", " 3,10, 6,20,  ,一番好きな季節"],
    "EVENT2": [" 1,11,鏡開き、蔵開き", " 4, 8,花祭り（釈迦生誕：甘茶）"],
    "SCHE1": ["2027, 1,14,2027, 3,14,  ,ピアノリサイタル前売"],
    "SCHE2": ["2027, 1, 5,総務部、営業部合同新年会", "2027, 1,21,ボーリング大会"],
}


class Server:
    """A CalDAV server on a free port of 127.0.0.1, its storage in `folder`, stopped by its PID.

    `user` is the name it asks for (None: no authentication), `root` where a client starts
    discovery, `url(name)` a calendar's collection; `stored(name)` counts the calendar's events
    without asking the server, `requests()` lists the methods it has answered so far."""

    name = user = None

    def __init__(self, folder):
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.port = free_port()
        self.root = f"http://127.0.0.1:{self.port}/"
        self.log = self.folder / "log"
        self.process = None
        self.prepare()
        self.start()

    def start(self):
        self.process = start_server(self.command, self.log, self.name,
                                    lambda: listens(self.port))

    def stop(self):
        stop_server(self.process)
        self.process = None

    def stored(self, name="nemiro"):
        folder = self.calendars / name
        return len(list(folder.glob("*.ics"))) if folder.exists() else 0


class Radicale(Server):
    """radicale with htpasswd authentication (bcrypt), a folder of files per calendar."""

    name, user = "radicale", USER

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
        self.calendars = self.folder / "collections" / "collection-root" / USER

    def requests(self):
        return re.findall(r"\] ([A-Z]+) request for ", self.log.read_text())

    def url(self, name="nemiro"):
        return f"{self.root}{USER}/{name}/"


class Xandikos(Server):
    """xandikos: no authentication, a git working tree per calendar. --autocreate makes only
    the principal /user/ and its homes (--defaults would add a calendar of its own)."""

    name = "xandikos"

    def prepare(self):
        self.command = ["xandikos", "-d", str(self.folder / "collections"), "--autocreate",
                        "-l", "127.0.0.1", "-p", str(self.port)]
        self.calendars = self.folder / "collections" / "user" / "calendars"

    def requests(self):
        return re.findall(r'\] "([A-Z]+) /', self.log.read_text())

    def url(self, name="nemiro"):
        return f"{self.root}user/calendars/{name}/"


class FailingProxy:
    """Passes every request on to a server, until `fail` is set: then the writes (PUT, DELETE)
    after the first `after` get `fail`'s status and headers, or, for a status of None, a closed
    connection. `methods` lists what reached it."""

    def __init__(self, server):
        self.target, self.fail, self.after, self.writes, self.methods = server.port, None, 0, 0, []
        proxy = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def relay(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                proxy.methods.append(self.command)
                if self.command in ("PUT", "DELETE") and proxy.fail is not None:
                    proxy.writes += 1
                    if proxy.writes > proxy.after:
                        status, headers = proxy.fail
                        self.close_connection = status is None
                        if status is not None:
                            self.send_response(status)
                            for name, value in headers:
                                self.send_header(name, value)
                            self.send_header("Content-Length", "0")
                            self.end_headers()
                        return
                connection = http.client.HTTPConnection("127.0.0.1", proxy.target, timeout=30)
                headers = {k: v for k, v in self.headers.items()
                           if k.lower() not in ("connection", "content-length")}
                connection.request(self.command, self.path, body=body, headers=headers)
                answer = connection.getresponse()
                data = answer.read()
                self.send_response(answer.status, answer.reason)
                for name, value in answer.getheaders():
                    if name.lower() not in ("connection", "content-length", "transfer-encoding"):
                        self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)
                connection.close()

            do_GET = do_PUT = do_DELETE = do_REPORT = do_PROPFIND = do_OPTIONS = relay

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Phone:
    """A second, independent CalDAV client on the same collection."""

    def __init__(self, server, name="nemiro", create=True):
        password = PASSWORD if server.user else None
        self.client = caldav.DAVClient(url=server.root, username=server.user, password=password)
        principal = self.client.principal()
        if create:
            self.calendar = principal.make_calendar(name=name, cal_id=name)
        else:
            self.calendar = caldav.Calendar(client=self.client, url=server.url(name))

    def events(self):
        """{uid: icalendar VEVENT} of every event on the server."""
        result = {}
        for event in self.calendar.events():
            component = icalendar.Calendar.from_ical(event.data)
            for vevent in component.walk("VEVENT"):
                result[str(vevent["UID"])] = vevent
        return result

    def summaries(self):
        return sorted(str(e.get("SUMMARY", "")) for e in self.events().values())

    def by_summary(self, summary):
        for event in self.calendar.events():
            if icalendar.Calendar.from_ical(event.data).walk("VEVENT")[0].get("SUMMARY") == summary:
                return event
        raise AssertionError(f"no event {summary!r}")

    def add(self, summary, start, end=None, timed=False, note=None, rule=None, alarm=True):
        """An event as a phone makes one: a VTIMEZONE, a time in Asia/Tokyo, an alarm."""
        uid = str(uuid.uuid4()).upper()
        lines = ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Phone//Calendar 1.0//EN"]
        if timed:
            lines += ["BEGIN:VTIMEZONE", "TZID:Asia/Tokyo", "BEGIN:STANDARD",
                      "DTSTART:19700101T000000", "TZOFFSETFROM:+0900", "TZOFFSETTO:+0900",
                      "TZNAME:JST", "END:STANDARD", "END:VTIMEZONE"]
        lines += ["BEGIN:VEVENT", f"UID:{uid}", "DTSTAMP:20270101T000000Z",
                  f"SUMMARY:{summary}"]
        if timed:
            lines += [f"DTSTART;TZID=Asia/Tokyo:{start}T190000",
                      f"DTEND;TZID=Asia/Tokyo:{end or start}T210000"]
        else:
            lines += [f"DTSTART;VALUE=DATE:{start}"]
            if end:
                lines += [f"DTEND;VALUE=DATE:{end}"]
        if rule:
            lines += [f"RRULE:{rule}"]
        if note:
            lines += [f"DESCRIPTION:{note}"]
        if alarm:
            lines += ["BEGIN:VALARM", "ACTION:DISPLAY", "DESCRIPTION:Reminder",
                      "TRIGGER:-PT15M", "END:VALARM"]
        lines += ["END:VEVENT", "END:VCALENDAR"]
        self.calendar.save_event("\r\n".join(lines) + "\r\n")
        return uid

    def edit(self, which, **changes):
        """Changes an event's properties in place, keeping the rest, as a phone does."""
        event = self.by_summary(which)
        calendar = icalendar.Calendar.from_ical(event.data)
        vevent = calendar.walk("VEVENT")[0]
        for name, value in changes.items():
            name = name.upper()
            if name in vevent:
                del vevent[name]
            if name in ("DTSTART", "DTEND"):
                vevent.add(name, value)
            else:
                vevent.add(name, value)
        seq = int(vevent.get("SEQUENCE", 0)) + 1
        if "SEQUENCE" in vevent:
            del vevent["SEQUENCE"]
        vevent.add("SEQUENCE", seq)
        event.data = calendar.to_ical().decode()
        event.save()

    def delete(self, summary):
        self.by_summary(summary).delete()


class SyncCase(unittest.TestCase):
    """A test's folders, its server and the phone, and the steps that drive them."""

    server_class = Radicale

    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="nemiro-sync-test-"))
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.server = self.server_class(self.tmp / "server")
        # Cleanups run also when the rest of setUp fails, unlike tearDown.
        self.addCleanup(self.server.stop)
        self.phone = self.new_phone()
        self.home = self.tmp / "home"
        self.home.mkdir()
        self.secret = self.tmp / "secret"
        self.secret.write_text(PASSWORD + "\n")
        self.desk = self.folder("desk")

    def new_phone(self, name="nemiro", create=True):
        # A server that keeps connections alive (xandikos) would otherwise leave the phone's
        # socket open to the end of the process.
        phone = Phone(self.server, name=name, create=create)
        self.addCleanup(phone.client.close)
        return phone

    def folder(self, name, files=SAMPLE):
        folder = self.tmp / name
        folder.mkdir()
        for kind in KINDS:
            (folder / f"{kind}.DAT").write_bytes(sjis(files.get(kind, [])))
        return folder

    def sync(self, folder=None, *args, first=False, status=0, password=True, name="nemiro"):
        folder = folder or self.desk
        command = [CLI, "-d", str(folder), "sync", *args]
        if first:
            command += ["--url", self.server.url(name)]
        # A server without authentication gets neither a user nor a password: sync then sends
        # no credentials (HOME has no ~/.netrc).
        if first and self.server.user:
            command += ["--user", self.server.user]
        if password and self.server.user:
            command += ["--password-command", f"cat '{self.secret}'"]
        env = dict(os.environ, HOME=str(self.home), TZ="Asia/Tokyo", LC_ALL="C.UTF-8")
        result = subprocess.run(command, capture_output=True, env=env, stdin=subprocess.DEVNULL,
                                timeout=120)
        out, err = result.stdout.decode(), result.stderr.decode()
        self.assertNotIn("Sanitizer", err)  # a sanitizer's own exit status can look like ours
        if status is not None:
            self.assertEqual(result.returncode, status, f"stdout:\n{out}\nstderr:\n{err}")
        return out, err

    def files(self, folder=None):
        folder = folder or self.desk
        return {kind: (folder / f"{kind}.DAT").read_bytes() for kind in KINDS}

    def lines(self, kind, folder=None):
        return (self.files(folder)[kind]).decode("cp932").split("\r\n")[:-1]

    def write(self, kind, lines, folder=None):
        ((folder or self.desk) / f"{kind}.DAT").write_bytes(sjis(lines))

    def all_summaries(self, files=SAMPLE):
        return sorted(line.split(",")[-1] for lines in files.values() for line in lines)

    def state(self, folder=None):
        return ((folder or self.desk) / ".nemiro-sync").read_bytes()

    def sync_process(self, *args):
        env = dict(os.environ, HOME=str(self.home), TZ="Asia/Tokyo")
        if self.server.user:
            args += ("--password-command", f"cat '{self.secret}'")
        return subprocess.Popen([CLI, "-d", str(self.desk), "sync", *args],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                stdin=subprocess.DEVNULL, env=env)

    def assert_converged(self, folders):
        """Every folder holds the same records as the server, once each, and syncs to nothing."""
        server = self.phone.summaries()
        self.assertEqual(len(server), len(set(self.phone.events())))
        for folder in folders:
            out, _ = self.sync(folder)
            self.assertIn("送信 0 件、受信 0 件、削除 0 件、競合 0 件", out)
            texts = sorted(line.split(",")[-1] for kind in KINDS
                           for line in self.lines(kind, folder))
            self.assertEqual(texts, server, folder.name)


class EveryServer:
    """What holds against any CalDAV server: run against each of Debian's."""

    def test_two_computers_and_a_phone(self):
        laptop = self.folder("laptop")
        self.sync(first=True)
        # The laptop starts from a copy of the same files: paired by content, nothing doubled.
        out, _ = self.sync(laptop, first=True)
        self.assertIn("送信 0 件、受信 0 件、削除 0 件、競合 0 件", out)
        self.assertEqual(len(self.phone.events()), 9)
        rounds = [
            (lambda: self.write("SCHE2", SAMPLE["SCHE2"] + ["2027, 2, 1,歯医者"]),
             lambda: self.write("EVENT2", [" 1,11,鏡開き", SAMPLE["EVENT2"][1]], laptop),
             lambda: self.phone.delete("終戦記念日")),
            (lambda: self.write("MEMORIAL", SAMPLE["MEMORIAL"][1:] + ["2001, 1, 1,二十一世紀"]),
             lambda: self.write("SCHE2", SAMPLE["SCHE2"], laptop),
             lambda: self.phone.add("花見", "20270403", "20270405")),
            (lambda: self.write("EVENT1", SAMPLE["EVENT1"][:1]),
             lambda: self.write("SCHE1", ["2027, 1,14,2027, 3,15,  ,ピアノリサイタル前売"] +
                                self.lines("SCHE1", laptop)[1:], laptop),
             lambda: self.phone.edit("鏡開き", summary="鏡開き（ぜんざい）")),
        ]
        for desk_change, laptop_change, phone_change in rounds:
            desk_change()
            laptop_change()
            phone_change()
            self.sync()
            self.sync(laptop)
            self.sync()
        self.assert_converged([self.desk, laptop])
        self.assertNotIn("歯医者", self.phone.summaries())  # added on the desk, deleted on the laptop
        self.assertEqual(self.lines("SCHE1", laptop),
                         ["2027, 1,14,2027, 3,15,  ,ピアノリサイタル前売", "2027, 4, 3,2027, 4, 4,,花見"])

    def test_deleted_on_the_phone_after_its_upload(self):
        """An event this computer uploaded, deleted on the phone before the next sync: the
        record goes too. The uploads come after the listing whose token was kept, and a server
        may leave out of a later listing an item made and removed since a token (RFC 6578)."""
        for case in ("uploaded by the first sync", "uploaded by a later sync"):
            with self.subTest(case):
                calendar = case.replace(" ", "-")
                self.phone = self.new_phone(calendar)
                self.desk = self.folder(f"desk-{calendar}")
                self.sync(first=True, name=calendar)
                if case == "uploaded by the first sync":
                    line = SAMPLE["SCHE2"][1]
                else:
                    line = "2027, 2, 1,歯医者"
                    self.write("SCHE2", SAMPLE["SCHE2"] + [line])
                    out, _ = self.sync()
                    self.assertIn(f"送信: SCHE2.DAT: {line}", out)
                summary = line.split(",")[-1]
                self.phone.delete(summary)
                out, err = self.sync()
                self.assertIn(f"削除: SCHE2.DAT: {line}", out)
                self.assertEqual(self.lines("SCHE2"),
                                 [l for l in SAMPLE["SCHE2"] if l != line], out + err)
                self.assertNotIn(summary, self.phone.summaries())
                self.assert_converged([self.desk])


class RadicaleTest(EveryServer, SyncCase):
    """Also what needs authentication, the server's request log or its storage."""

    def test_first_sync_uploads_everything_and_a_second_sends_nothing(self):
        before = self.files()
        out, _ = self.sync(first=True)
        self.assertEqual(out.count("送信: "), 9, out)
        self.assertEqual(self.files(), before)
        self.assertEqual(self.phone.summaries(), self.all_summaries())
        events = self.phone.events()
        self.assertEqual(len(set(events)), 9)
        before_requests = len(self.server.requests())
        out, _ = self.sync()
        # One listing since the token, nothing fetched or sent.
        self.assertEqual(self.server.requests()[before_requests:], ["REPORT"])
        self.assertNotIn("送信", out.replace("送信 0 件", ""))
        self.assertIn("送信 0 件、受信 0 件、削除 0 件、競合 0 件", out)
        self.assertEqual(self.files(), before)
        self.assertEqual(self.phone.events().keys(), events.keys())

    def test_merge_table(self):
        """Each row: a change here, a change on the phone, then the files and the server."""
        e2 = SAMPLE["EVENT2"]
        s2 = SAMPLE["SCHE2"]
        rows = [
            # name, local change, phone change, expected SCHE2 or EVENT2, server summaries
            ("new here", lambda t: t.write("SCHE2", s2 + ["2027, 2, 1,歯医者"]), None,
             {"SCHE2": s2 + ["2027, 2, 1,歯医者"]}, {"+": ["歯医者"]}),
            ("changed here only", lambda t: t.write("SCHE2", [s2[0], "2027, 1,28,ボウリング大会"]),
             None, {"SCHE2": [s2[0], "2027, 1,28,ボウリング大会"]},
             {"-": ["ボーリング大会"], "+": ["ボウリング大会"]}),
            ("changed there only", None,
             lambda p: p.edit("ボーリング大会", summary="ボウリング大会"),
             {"SCHE2": [s2[0], "2027, 1,21,ボウリング大会"]},
             {"-": ["ボーリング大会"], "+": ["ボウリング大会"]}),
            ("changed there into another file's kind", None,
             lambda p: p.edit("ボーリング大会", dtend=date(2027, 1, 24)),
             {"SCHE2": [s2[0]], "SCHE1": SAMPLE["SCHE1"] + ["2027, 1,21,2027, 1,23,,ボーリング大会"]},
             {}),
            ("deleted here, unchanged there", lambda t: t.write("EVENT2", e2[1:]), None,
             {"EVENT2": e2[1:]}, {"-": ["鏡開き、蔵開き"]}),
            ("deleted there, unchanged here", None, lambda p: p.delete("鏡開き、蔵開き"),
             {"EVENT2": e2[1:]}, {"-": ["鏡開き、蔵開き"]}),
            ("deleted there, changed here", lambda t: t.write("EVENT2", [" 1,12,鏡開き", e2[1]]),
             lambda p: p.delete("鏡開き、蔵開き"), {"EVENT2": [" 1,12,鏡開き", e2[1]]},
             {"-": ["鏡開き、蔵開き"], "+": ["鏡開き"]}),
            ("deleted here, changed there", lambda t: t.write("EVENT2", e2[1:]),
             lambda p: p.edit("鏡開き、蔵開き", summary="鏡開き"), {"EVENT2": e2[1:] + [" 1,11,鏡開き"]},
             {"-": ["鏡開き、蔵開き"], "+": ["鏡開き"]}),
            ("changed on both sides", lambda t: t.write("EVENT2", [" 1,11,鏡開き（ぜんざい）", e2[1]]),
             lambda p: p.edit("鏡開き、蔵開き", summary="鏡開き（お汁粉）"),
             {"EVENT2": [" 1,11,鏡開き（ぜんざい）", e2[1], " 1,11,鏡開き（お汁粉）"]},
             {"-": ["鏡開き、蔵開き"], "+": ["鏡開き（お汁粉）", "鏡開き（ぜんざい）"]}),
        ]
        for number, (name, here, there, files, server) in enumerate(rows):
            with self.subTest(name):
                calendar = f"row{number}"
                phone = Phone(self.server, name=calendar)
                self.desk = self.folder(f"desk{number}")
                self.sync(first=True, name=calendar)
                before = self.files()
                if here:
                    here(self)
                if there:
                    there(phone)
                edited = self.files()
                out, err = self.sync()
                expected = dict(before)
                expected.update({kind: sjis(lines) for kind, lines in files.items()})
                self.assertEqual(self.files(), expected, out + err)
                # Each file the run changed is kept as it was before, in the run's backup.
                runs = sorted((self.desk / ".nemiro-backup").glob("*"))
                kept = {p.stem: p.read_bytes() for p in runs[-1].glob("*.DAT")} if runs else {}
                self.assertEqual(kept, {kind: edited[kind] for kind in KINDS
                                        if self.files()[kind] != edited[kind]})
                summaries = [s for s in self.all_summaries() if s not in server.get("-", [])]
                self.assertEqual(phone.summaries(), sorted(summaries + server.get("+", [])))
                if name == "changed on both sides":
                    self.assertEqual(out.count("競合: "), 2, out)
                # Converged: a further sync changes nothing on either side.
                events = {uid: e.to_ical() for uid, e in phone.events().items()}
                out, _ = self.sync()
                self.assertIn("送信 0 件、受信 0 件、削除 0 件、競合 0 件", out)
                self.assertEqual(self.files(), expected)
                self.assertEqual({uid: e.to_ical() for uid, e in phone.events().items()}, events)

    def test_phone_events_keep_what_we_do_not_own(self):
        self.sync(first=True)
        self.phone.add("新年会", "20270108", timed=True, note="会費 5000 円")
        self.phone.add("朝会", "20270104", rule="FREQ=WEEKLY;BYDAY=MO")
        self.phone.add("中止の会", "20270110", alarm=False)
        self.phone.edit("中止の会", status="CANCELLED")
        self.phone.edit("ボーリング大会", status="CANCELLED")
        out, _ = self.sync()
        # The timed event takes its date in Asia/Tokyo; the note is no flag; the weekly one
        # stays on the server, counted; a cancelled one is no record, and one that was is gone.
        self.assertEqual(self.lines("SCHE2"), [SAMPLE["SCHE2"][0], "2027, 1, 8,新年会"])
        self.assertIn("ファイルに入らないサーバーの予定 3 件はそのままです", out)
        # Corrected here: the server's event keeps its alarm, its note, its time of day and
        # its time zone, and moves to the new day.
        self.write("SCHE2", [SAMPLE["SCHE2"][0], "2027, 1, 9,新年会（延期）"])
        self.sync()
        event = self.phone.by_summary("新年会（延期）")
        vevent = icalendar.Calendar.from_ical(event.data).walk("VEVENT")[0]
        self.assertEqual(str(vevent["DESCRIPTION"]), "会費 5000 円")
        self.assertEqual(len(vevent.walk("VALARM")), 1)
        start, end = vevent.decoded("DTSTART"), vevent.decoded("DTEND")
        self.assertEqual((start.date(), start.hour, end.hour), (date(2027, 1, 9), 19, 21))
        self.assertEqual(start.utcoffset(), timedelta(hours=9))
        self.assertIn("TZID=Asia/Tokyo", event.data)
        self.assertGreaterEqual(int(vevent["SEQUENCE"]), 1)
        self.assertIn("朝会", self.phone.summaries())
        out, _ = self.sync()
        self.assertIn("送信 0 件、受信 0 件、削除 0 件、競合 0 件", out)

    def test_one_failure_one_message(self):
        """A refusal that would come again for every request ends the run at the first: one
        message, the rest said once with its count, what was done kept, the next run finishing."""
        cases = [
            ("read-only calendar", (403, []), "カレンダーが読み取り専用です（HTTP 403）"),
            ("password changed", (401, []), "認証に失敗しました（HTTP 401）"),
            ("busy server", (503, [("Retry-After", "120")]), "Retry-After: 120"),
            ("connection lost", (None, []), "接続が途中で切れました"),
        ]
        for name, fail, reason in cases:
            with self.subTest(name):
                proxy = FailingProxy(self.server)
                self.addCleanup(proxy.close)
                calendar = name.replace(" ", "-")
                self.new_phone(name=calendar)
                self.desk = self.folder(f"desk-{calendar}")
                url = self.server.url(calendar).replace(
                    f":{self.server.port}/", f":{proxy.httpd.server_address[1]}/")
                subprocess.run([CLI, "-d", str(self.desk), "sync", "--url", url, "--user",
                                USER, "--password-command", f"cat '{self.secret}'"],
                               check=True, capture_output=True,
                               env=dict(os.environ, HOME=str(self.home)))
                self.write("SCHE2", [f"2027, 2,{day:2},予定{day}" for day in range(1, 29)])
                self.write("EVENT2", SAMPLE["EVENT2"][1:])  # and a deletion
                proxy.fail, proxy.after, proxy.writes = fail, 3, 0
                before = len(proxy.methods)
                _, err = self.sync(status=1)
                writes = [m for m in proxy.methods[before:] if m in ("PUT", "DELETE")]
                # libcurl itself sends a request once more when a kept-alive connection closes
                # without an answer.
                self.assertEqual(len(writes), 5 if fail[0] is None else 4, proxy.methods[before:])
                self.assertEqual(proxy.methods[-1], writes[-1])  # nothing after the refusal
                self.assertEqual(err.count(reason), 1, err)
                self.assertIn("送っていない変更 26 件は次の同期で送ります", err)
                self.assertLessEqual(len(err.splitlines()), 3, err)
                proxy.fail = None
                out, _ = self.sync()
                self.assertEqual(out.count("送信: ") + out.count("削除: "), 26, out)
                out, _ = self.sync()
                self.assertIn("送信 0 件、受信 0 件、削除 0 件、競合 0 件", out)

    def test_a_state_of_the_earlier_version_is_upgraded(self):
        self.sync(first=True)
        state = self.state()
        self.assertTrue(state.startswith(b"NEMIRO-SYNC 2\n"))
        # As the earlier version wrote it: no line it did not know.
        v1 = b"".join(line for line in state.replace(b"NEMIRO-SYNC 2", b"NEMIRO-SYNC 1")
                      .splitlines(keepends=True) if not line.startswith(b"synced\t"))
        (self.desk / ".nemiro-sync").write_bytes(v1)
        events = {uid: e.to_ical() for uid, e in self.phone.events().items()}
        out, _ = self.sync()
        self.assertIn("送信 0 件、受信 0 件、削除 0 件、競合 0 件", out)
        self.assertEqual({uid: e.to_ical() for uid, e in self.phone.events().items()}, events)
        self.assertTrue(self.state().startswith(b"NEMIRO-SYNC 2\n"))
        (self.desk / ".nemiro-sync").write_bytes(state.replace(b"NEMIRO-SYNC 2", b"NEMIRO-SYNC 3"))
        _, err = self.sync(status=1)
        self.assertIn("新しい版", err)

    def test_status_and_a_dry_run_that_says_what_the_run_says(self):
        self.sync(first=True)
        out, _ = self.sync(None, "--status")
        self.assertIn("前回の同期: ", out)
        self.assertNotIn("まだありません", out)
        self.assertIn("同期した記録: 9 件", out)
        self.assertIn("前回の同期からのファイルの変更はありません", out)
        self.write("SCHE2", [SAMPLE["SCHE2"][0], "2027, 1,21,ボウリング大会", "2027, 2, 1,歯医者"])
        self.write("EVENT2", SAMPLE["EVENT2"][1:])
        self.phone.add("朝会", "20270104", rule="FREQ=WEEKLY;BYDAY=MO")
        self.phone.edit("花祭り（釈迦生誕：甘茶）", summary="花まつり")
        out, _ = self.sync(None, "--status")
        self.assertIn("SCHE2.DAT: 新しい記録 1 件、変えた記録 1 件、消した記録 0 件", out)
        self.assertIn("EVENT2.DAT: 新しい記録 0 件、変えた記録 0 件、消した記録 1 件", out)
        # The dry run reports line for line what the run then does, the weekly event left on
        # the server named in both.
        planned, _ = self.sync(None, "--dry-run")
        done, _ = self.sync()
        self.assertEqual(sorted(planned.splitlines()[:-1]), sorted(done.splitlines()[:-1]))
        self.assertIn("そのまま: サーバーの予定「朝会」", done)
        # A conflict stays open in the status until one of its versions goes.
        self.write("SCHE2", [SAMPLE["SCHE2"][0], "2027, 1,21,ボウリング大会（延期）",
                             "2027, 2, 1,歯医者"])
        self.phone.edit("ボウリング大会", summary="ボウリング大会（中止）")
        out, _ = self.sync()
        self.assertEqual(out.count("競合: "), 2, out)
        out, _ = self.sync(None, "--status")
        self.assertIn("ボウリング大会（延期）（このコンピューターの版）", out)
        self.assertIn("ボウリング大会（中止）（サーバーの版）", out)
        self.write("SCHE2", [SAMPLE["SCHE2"][0], "2027, 1,21,ボウリング大会（延期）",
                             "2027, 2, 1,歯医者"])
        self.sync()
        out, _ = self.sync(None, "--status")
        self.assertNotIn("（サーバーの版）", out)

    def test_mass_deletion_guard(self):
        self.sync(first=True)
        state = self.state()
        for side in ("emptied file", "emptied server"):
            with self.subTest(side):
                if side == "emptied file":
                    self.write("MEMORIAL", [])
                else:
                    self.write("MEMORIAL", SAMPLE["MEMORIAL"])
                    for event in self.phone.calendar.events():
                        event.delete()
                before = self.files()
                _, err = self.sync(status=1)
                self.assertIn("--force", err)
                self.assertEqual(self.files(), before)
                self.assertEqual(self.state(), state)
        out, _ = self.sync(None, "--force")
        self.assertTrue(all(not self.lines(kind) for kind in KINDS), out)

    def test_refusals_change_nothing(self):
        self.sync(first=True)
        state = self.state()
        events = self.phone.events().keys()
        self.write("SCHE2", SAMPLE["SCHE2"] + ["2027, 2, 1,歯医者"])
        before = self.files()
        cases = [
            ("wrong password", [], "HTTP 401", "wrong"),
            ("no password", [], "HTTP 401", None),
            ("missing collection", [], "HTTP 404", PASSWORD),
        ]
        for name, args, message, password in cases:
            with self.subTest(name):
                folder = self.desk
                if name == "missing collection":
                    folder = self.folder("elsewhere")
                    before_elsewhere = self.files(folder)
                    args = ["--url", self.server.url("nothing-here"), "--user", USER]
                self.secret.write_text((password or "") + "\n")
                command_password = password is not None
                _, err = self.sync(folder, *args, status=1, password=command_password)
                self.assertIn(message, err)
                self.assertIn("何も変えていません", err)
                if name == "missing collection":
                    self.assertEqual(self.files(folder), before_elsewhere)
                    self.assertFalse((folder / ".nemiro-sync").exists())
                else:
                    self.assertEqual(self.files(), before)
                    self.assertEqual(self.state(), state)
                self.assertEqual(self.phone.events().keys(), events)
        self.secret.write_text(PASSWORD + "\n")
        # The password from ~/.netrc, as libcurl reads it.
        (self.home / ".netrc").write_text(
            f'machine 127.0.0.1 login {USER} password "{PASSWORD}"\n')
        (self.home / ".netrc").chmod(0o600)
        out, _ = self.sync(password=False)
        self.assertIn("送信: SCHE2.DAT: 2027, 2, 1,歯医者", out)

    def test_password_asked_on_the_terminal_without_echo(self):
        pid, terminal = pty.fork()
        if pid == 0:
            os.environ.update(HOME=str(self.home), TZ="Asia/Tokyo")
            os.execv(CLI, [CLI, "-d", str(self.desk), "sync", "--url", self.server.url(),
                           "--user", USER])
        seen = b""

        def read_until(text):
            nonlocal seen
            while text not in seen.decode(errors="replace"):
                ready, _, _ = select.select([terminal], [], [], 20)
                self.assertTrue(ready, seen.decode(errors="replace"))
                try:
                    seen += os.read(terminal, 4096)
                except OSError:
                    break
        read_until("パスワード")
        os.write(terminal, (PASSWORD + "\n").encode())
        read_until("同期しました")
        _, status = os.waitpid(pid, 0)
        os.close(terminal)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0, seen.decode(errors="replace"))
        self.assertNotIn(PASSWORD, seen.decode(errors="replace"))
        self.assertNotIn(PASSWORD.encode(), self.state())
        self.assertEqual(len(self.phone.events()), 9)

    def test_a_save_meanwhile_is_not_lost(self):
        """The window saves SCHE2.DAT while sync waits for the server (here: while it asks for
        the password): sync writes nothing to that file, says so, and the next run finishes."""
        self.sync(first=True)
        self.phone.edit("ボーリング大会", summary="ボウリング大会")
        window = self.tmp / "window.py"
        window.write_text(
            "import sys\n"
            f"path = {str(self.desk / 'SCHE2.DAT')!r}\n"
            "data = open(path, 'rb').read()\n"
            "open(path, 'wb').write('2027, 1, 1,元日\\r\\n'.encode('cp932') + data)\n"
            f"print(open({str(self.secret)!r}).read().strip())\n")
        out, err = self.sync(None, "--password-command", f"/usr/bin/python3 '{window}'",
                             status=1, password=False)
        self.assertIn("ほかのプログラムに変えられた", err)
        self.assertEqual(self.lines("SCHE2"), ["2027, 1, 1,元日"] + SAMPLE["SCHE2"])
        out, _ = self.sync()
        self.assertEqual(self.lines("SCHE2"), ["2027, 1, 1,元日", SAMPLE["SCHE2"][0],
                                               "2027, 1,21,ボウリング大会"])
        self.assertIn("元日", self.phone.summaries())
        self.assert_converged([self.desk])

    def test_usage_and_plain_http_elsewhere(self):
        for args, status, message in [
            (["sync"], 2, "--url"),
            (["sync", "--url", "http://example.org/cal/"], 1, "https://"),
            (["sync", "--url", "ftp://127.0.0.1/cal/"], 1, "https://"),
            (["sync", "--date", "2027-01-01"], 2, "--date"),
        ]:
            with self.subTest(args=args):
                result = subprocess.run([CLI, "-d", str(self.desk), *args], capture_output=True)
                self.assertEqual(result.returncode, status, result.stderr.decode())
                self.assertIn(message, result.stderr.decode())
                self.assertFalse((self.desk / ".nemiro-sync").exists())

    def test_dry_run_changes_nothing_anywhere(self):
        self.sync(first=True)
        self.write("SCHE2", SAMPLE["SCHE2"] + ["2027, 2, 1,歯医者"])
        self.phone.delete("鏡開き、蔵開き")
        before, state = self.files(), self.state()
        events = {uid: e.to_ical() for uid, e in self.phone.events().items()}
        out, _ = self.sync(None, "--dry-run")
        self.assertIn("送信: SCHE2.DAT: 2027, 2, 1,歯医者", out)
        self.assertIn("削除: EVENT2.DAT:  1,11,鏡開き、蔵開き（サーバーで削除）", out)
        self.assertEqual((self.files(), self.state()), (before, state))
        self.assertEqual({uid: e.to_ical() for uid, e in self.phone.events().items()}, events)

    def test_server_changed_after_its_listing(self):
        """The listing says unchanged, the event changed: a DELETE answered 412 brings the
        server's version back; a changed line meets the new version when it is fetched."""
        for case in ("deleted here", "changed here"):
            with self.subTest(case):
                calendar = case.replace(" ", "-")
                phone = Phone(self.server, name=calendar)
                self.desk = self.folder(f"desk-{calendar}")
                laptop = self.folder(f"laptop-{calendar}")
                self.sync(first=True, name=calendar)
                shutil.copy(self.desk / ".nemiro-sync", laptop / ".nemiro-sync")
                phone.edit("ボーリング大会", summary="ボウリング大会")
                self.sync(laptop)
                # The desk's state with the token the laptop got after the phone's change:
                # its listing then shows nothing.
                token = [l for l in self.state(laptop).split(b"\n") if l.startswith(b"token\t")]
                lines = [token[0] if l.startswith(b"token\t") else l
                         for l in self.state().split(b"\n")]
                (self.desk / ".nemiro-sync").write_bytes(b"\n".join(lines))
                if case == "deleted here":
                    self.write("SCHE2", [SAMPLE["SCHE2"][0]])
                    self.sync()
                    expected = [SAMPLE["SCHE2"][0], "2027, 1,21,ボウリング大会"]
                else:
                    self.write("SCHE2", [SAMPLE["SCHE2"][0], "2027, 1,21,ボーリング大会（中止）"])
                    out, _ = self.sync()
                    self.assertEqual(out.count("競合: "), 2, out)
                    expected = [SAMPLE["SCHE2"][0], "2027, 1,21,ボーリング大会（中止）",
                                "2027, 1,21,ボウリング大会"]
                self.assertEqual(self.lines("SCHE2"), expected)
                self.assertEqual(sorted(s for s in phone.summaries() if "リング" in s),
                                 sorted(line.split(",")[-1] for line in expected[1:]))

    def test_export_uses_the_sync_uid(self):
        self.sync(first=True)
        self.write("SCHE2", [SAMPLE["SCHE2"][0], "2027, 1,28,ボウリング大会"])
        exported = subprocess.run([CLI, "-d", str(self.desk), "export-ics"], capture_output=True,
                                  check=True).stdout
        uids = {str(e["SUMMARY"]): str(e["UID"])
                for e in icalendar.Calendar.from_ical(exported).walk("VEVENT")}
        server = {str(e["SUMMARY"]): uid for uid, e in self.phone.events().items()}
        self.assertEqual(uids["ボウリング大会"], server["ボーリング大会"])
        self.assertEqual(uids["鏡開き、蔵開き"], server["鏡開き、蔵開き"])

    def test_interrupted_sync_converges(self):
        many = [f"2028, 1,{day:2d},予定その{n}" for n in range(300) for day in [n % 28 + 1]]
        for interruption in ("sync killed", "server stopped"):
            with self.subTest(interruption):
                calendar = interruption.replace(" ", "-")
                Phone(self.server, name=calendar)
                self.desk = self.folder(f"desk-{calendar}")
                self.sync(first=True, name=calendar)
                self.write("SCHE2", SAMPLE["SCHE2"] + many)
                before = self.files()
                process = self.sync_process()
                wait_for(lambda: self.server.stored(calendar) >= 60 or process.poll() is not None,
                         "the upload to start")
                if interruption == "sync killed":
                    os.kill(process.pid, 9)
                    process.communicate()
                else:
                    self.server.stop()
                    _, err = process.communicate()
                    self.assertEqual(process.returncode, 1, err.decode())
                    self.assertIn("同期できませんでした", err.decode())
                    self.server.start()
                self.assertLess(self.server.stored(calendar), 309)
                self.assertEqual(self.files(), before)
                self.sync()
                self.assertEqual(self.files(), before)
                self.assertEqual(self.server.stored(calendar), 309)
                self.phone = Phone(self.server, name=calendar, create=False)
                self.assert_converged([self.desk])


class XandikosTest(EveryServer, SyncCase):
    server_class = Xandikos


def main():
    global CLI
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
