#!/usr/bin/env python3
"""nemiro-cli sync against a CalDAV server that answers in bad faith.

Usage: hostile_server.py PATH_TO_NEMIRO_CLI
       hostile_server.py --serve PORTFILE [--also ADDRESS:PORT]   (the server, run by the tests)

The server is this file in a child process on 127.0.0.1 with a free port, stopped by its PID,
written with the standard library only. It keeps its events in memory (href → ETag, text) and
answers just enough of CalDAV for sync: REPORT sync-collection with tokens of its own, REPORT
calendar-multiget, PROPFIND, PUT and DELETE with their preconditions. It logs every request
line with its raw header lines, and takes its mode and a phone's changes on /_control/, which
the log leaves out. A mode spoils one kind of answer.

Every run of nemiro-cli checks that no request left the collection and that its peak resident
size stays bounded; every test checks the exit status, that standard error says the cause in
one line, and the files and the state byte for byte beyond what the answer legitimately
changes. A test that names an address other than 127.0.0.1 runs in a network namespace of its
own (unshare -rn), where that address is the server's too: a request sent there is logged.
"""

import ast
import collections
import fcntl
import http.client
import http.server
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path
from xml.sax.saxutils import escape
from sync_support import sjis, start_server, stop_server

CLI = None
HERE = Path(__file__).resolve()
KINDS = ["MEMORIAL", "EVENT1", "EVENT2", "SCHE1", "SCHE2"]
# A peak resident size no honest answer comes near: these runs take 30 to 200 MB, twice that
# and more under AddressSanitizer (its shadow memory, its quarantine of freed blocks), which
# gets twice the bound (see main). nemiro-cli is killed at twice the bound, so that an
# expansion cannot take the machine with it.
MEMORY_BOUND = 400 << 20
OUTSIDE_HOST = "10.1.2.3"

DAV, CALDAV = "DAV:", "urn:ietf:params:xml:ns:caldav"
TOKEN_PREFIX = "urn:nemiro-test:sync:"


def sample():
    """sync_programs.py's sample files, read from its source: that file needs a CalDAV library
    to import, this one only the standard library."""
    tree = ast.parse((HERE.parent / "sync_programs.py").read_text(encoding="utf-8"))
    for node in tree.body:
        if isinstance(node, ast.Assign) and ast.unparse(node.targets[0]) == "SAMPLE":
            return ast.literal_eval(node.value)
    raise AssertionError("sync_programs.py has no SAMPLE")


SAMPLE = sample()


def event_text(uid, summary, day, rule=None):
    """An all-day event as a phone writes one."""
    lines = ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Phone//Calendar 1.0//EN",
             "BEGIN:VEVENT", f"UID:{uid}", "DTSTAMP:20270101T000000Z",
             f"DTSTART;VALUE=DATE:{day}", f"SUMMARY:{summary}"]
    if rule:
        lines.append(f"RRULE:{rule}")
    lines += ["END:VEVENT", "END:VCALENDAR"]
    return "\r\n".join(lines) + "\r\n"


# The server.

def xml_text(text):
    # CR and LF as character references, so that they reach the client as they are.
    return escape(text, {"\r": "&#13;", "\n": "&#10;"})


def multistatus(responses, token=None, doctype=""):
    body = ['<?xml version="1.0" encoding="utf-8"?>', doctype,
            f'<d:multistatus xmlns:d="{DAV}" xmlns:c="{CALDAV}">']
    body += responses
    if token is not None:
        body.append(f"<d:sync-token>{xml_text(token)}</d:sync-token>")
    body.append("</d:multistatus>")
    return "\n".join(body).encode()


def item(href, etag=None, text=None, href_xml=None, data_xml=None):
    """One <d:response>: its ETag and calendar data, or a 404 when `etag` is None."""
    href_xml = href_xml or xml_text(href)
    if etag is None:
        return (f"<d:response><d:href>{href_xml}</d:href>"
                "<d:status>HTTP/1.1 404 Not Found</d:status></d:response>")
    prop = f"<d:getetag>{xml_text(etag)}</d:getetag>"
    if text is not None or data_xml is not None:
        prop += f"<c:calendar-data>{data_xml or xml_text(text)}</c:calendar-data>"
    return (f"<d:response><d:href>{href_xml}</d:href><d:propstat><d:prop>{prop}</d:prop>"
            "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>")


def entity_bomb():
    """One 400 KB internal entity used 40,000 times: half a megabyte that expands to 16 GB."""
    doctype = f'<!DOCTYPE d:multistatus [<!ENTITY e "{"a" * 400_000}">]>'
    return doctype, "&e;" * 40_000


class Calendar:
    """The collection /cal/: events with the version of their last change, and the versions
    at which events went, so that a token can say what changed since."""

    def __init__(self):
        self.lock = threading.Lock()
        self.version = 0
        self.events = {}  # href → [etag, text, version]
        self.gone = {}    # href → version
        self.mode = {"mode": "normal"}
        self.log = []
        self.multigets = 0  # numbers each flood, so that its hrefs are new

    def store(self, href, text, etag=None):
        self.version += 1
        self.events[href] = [etag or f'"e{self.version}"', text, self.version]
        self.gone.pop(href, None)
        return self.events[href][0]

    def remove(self, href):
        self.version += 1
        del self.events[href]
        self.gone[href] = self.version

    def find(self, summary):
        for href, (_, text, _) in self.events.items():
            if f"\r\nSUMMARY:{summary}\r\n" in text:
                return href
        raise KeyError(summary)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    calendar = None

    class Recorder:
        """The request's head as it came, before Python's parser reads it into headers."""

        def __init__(self, rfile):
            self.rfile, self.head = rfile, bytearray()

        def readline(self, limit=-1):
            line = self.rfile.readline(limit)
            self.head += line
            return line

        def read(self, size=-1):
            return self.rfile.read(size)

    def setup(self):
        super().setup()
        self.rfile = self.Recorder(self.rfile)

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=(), content_type="application/xml; charset=utf-8"):
        self.entry["status"] = status
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if body:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def dispatch(self):
        head = bytes(self.rfile.head)
        self.rfile.head.clear()
        body = self.rfile.read(int(self.headers.get("Content-Length", 0) or 0))
        self.entry = {"address": self.server.server_address[0], "method": self.command,
                      "path": self.path, "head": head.decode("latin-1"), "status": None}
        if self.path.startswith("/_control/"):
            return self.control(self.path[len("/_control/"):], body)
        with self.calendar.lock:
            self.calendar.log.append(self.entry)
        # No answer is ever about a path outside the collection: such a request is logged, and
        # the test then fails on the log.
        if not self.path.startswith("/cal/"):
            return self.answer(404)
        handler = getattr(self, "serve_" + self.command.lower(), None)
        if handler is None:
            return self.answer(405)
        return handler(body)

    do_GET = do_PUT = do_DELETE = do_REPORT = do_PROPFIND = do_POST = do_OPTIONS = dispatch

    def control(self, what, body):
        c = self.calendar
        request = json.loads(body or b"{}")
        with c.lock:
            if what == "mode":
                c.mode = request
                result = None
            elif what == "put":
                result = [c.store(href, text) for href, text in request["events"]]
            elif what == "edit":
                href = c.find(request["summary"])
                text = c.events[href][1].replace(f"SUMMARY:{request['summary']}\r\n",
                                                 f"SUMMARY:{request['to']}\r\n")
                c.store(href, text)
                result = href
            elif what == "etag":
                href = c.find(request["summary"])
                c.store(href, c.events[href][1], request["etag"])
                result = href
            elif what == "events":
                result = {href: [etag, text] for href, (etag, text, _) in c.events.items()}
            elif what == "log":
                result = c.log
            else:
                return self.answer(404)
            data = json.dumps(result).encode()
        return self.answer(200, data, content_type="application/json")

    # The collection's methods.

    def serve_report(self, body):
        root = ElementTree.fromstring(body)
        self.entry["report"] = root.tag.rsplit("}", 1)[-1]
        if root.tag == f"{{{DAV}}}sync-collection":
            return self.sync_collection(root.findtext(f"{{{DAV}}}sync-token") or "")
        if root.tag == f"{{{CALDAV}}}calendar-multiget":
            return self.multiget([h.text or "" for h in root.iter(f"{{{DAV}}}href")])
        return self.answer(400)

    def sync_collection(self, token):
        c = self.calendar
        mode = c.mode["mode"]
        if mode in ("trickle", "silent"):
            return self.stall(mode)
        with c.lock:
            since = 0
            if token:
                number = token[len(TOKEN_PREFIX):] if token.startswith(TOKEN_PREFIX) else ""
                if not number.isdigit() or int(number) > c.version:
                    error = (f'<?xml version="1.0" encoding="utf-8"?><d:error xmlns:d="{DAV}">'
                             "<d:valid-sync-token/></d:error>")
                    return self.answer(403, error.encode())
                since = int(number)
            responses = [item(href, etag) for href, (etag, _, version) in c.events.items()
                         if version > since]
            if since:
                responses += [item(href) for href, version in c.gone.items() if version > since]
            new_token = f"{TOKEN_PREFIX}{c.version}"
        doctype = ""
        if mode == "entity-href":
            doctype, refs = entity_bomb()
            responses.append(item("", '"bomb"', href_xml=f"/cal/{refs}.ics"))
        elif mode == "huge-token":
            new_token = TOKEN_PREFIX + "9" * (60 << 20)
        return self.answer(207, multistatus(responses, new_token, doctype))

    def multiget(self, hrefs):
        c = self.calendar
        mode = c.mode["mode"]
        with c.lock:
            responses = []
            for href in hrefs:
                if href in c.events:
                    etag, text, _ = c.events[href]
                    responses.append(item(href, etag, text))
                else:
                    responses.append(item(href))
            c.multigets += 1
            flood = c.multigets
        doctype = ""
        if mode == "entity-data":
            doctype, refs = entity_bomb()
            responses[0] = item(hrefs[0], '"bomb"', data_xml=refs)
        elif mode == "flood":
            # Events never asked for, in the collection: half of them ones a file could hold,
            # half weekly ones (which the state would remember as the server's own).
            for n in range(c.mode["count"]):
                rule = "FREQ=WEEKLY" if n % 2 else None
                text = event_text(f"flood-{flood}-{n}", f"洪水{n}", "20270301", rule)
                responses.append(item(f"/cal/flood-{flood}-{n}.ics", f'"f{n}"', text))
        elif mode == "outside":
            port = self.server.server_address[1]
            for n, href in enumerate(c.mode["hrefs"]):
                text = event_text(f"outside-{n}", f"外の予定{n}", "20270301")
                responses.append(item(href.replace("PORT", str(port)), f'"o{n}"', text))
        return self.answer(207, multistatus(responses))

    def serve_propfind(self, body):
        with self.calendar.lock:
            responses = [item(href, etag) for href, (etag, _, _) in self.calendar.events.items()]
        collection = ("<d:response><d:href>/cal/</d:href><d:propstat><d:prop><d:resourcetype>"
                      "<d:collection/><c:calendar/></d:resourcetype></d:prop>"
                      "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>")
        return self.answer(207, multistatus([collection] + responses))

    def precondition_fails(self, href):
        existing = self.calendar.events.get(href)
        if self.headers.get("If-None-Match") == "*" and existing:
            return True
        wanted = self.headers.get("If-Match")
        return wanted is not None and (not existing or existing[0] != wanted)

    def serve_put(self, body):
        c = self.calendar
        text = body.decode("utf-8", "replace")
        with c.lock:
            refused = (c.mode["mode"] == "refuse-new" and "If-None-Match" in self.headers and
                       c.mode["text"] in text)
            if refused or self.precondition_fails(self.path):
                return self.answer(412)
            created = self.path not in c.events
            etag = c.store(self.path, text)
        if c.mode["mode"] == "cr-put-etag":
            etag += "\rX-Injected: put"
        return self.answer(201 if created else 204, headers=[("ETag", etag)])

    def serve_delete(self, body):
        c = self.calendar
        with c.lock:
            if self.path not in c.events:
                return self.answer(404)
            if self.precondition_fails(self.path):
                return self.answer(412)
            c.remove(self.path)
        return self.answer(204)

    def stall(self, mode):
        """A server that has stopped: nothing at all, or a promised body at 2 bytes a second,
        until the client gives up."""
        self.entry["status"] = 207
        try:
            if mode == "silent":
                self.connection.recv(1)  # until the client closes
                return
            self.send_response(207)
            self.send_header("Content-Type", "application/xml; charset=utf-8")
            self.send_header("Content-Length", str(1 << 20))
            self.end_headers()
            self.wfile.flush()
            while True:
                self.wfile.write(b" ")
                self.wfile.flush()
                time.sleep(0.5)
        except OSError:
            self.close_connection = True


def bring_up_loopback(address):
    """In a fresh network namespace: lo up, and `address` one of its own."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    request = struct.pack("16sh14s", b"lo", 0, b"")
    flags = struct.unpack("16sh14s", fcntl.ioctl(s, 0x8913, request))[1]  # SIOCGIFFLAGS
    fcntl.ioctl(s, 0x8914, struct.pack("16sh14s", b"lo", flags | 1, b""))  # SIOCSIFFLAGS, IFF_UP
    fcntl.ioctl(s, 0x8916, struct.pack("16sHH4s8s", b"lo:1", socket.AF_INET, 0,  # SIOCSIFADDR
                                       socket.inet_aton(address), b""))
    s.close()


def serve(portfile, also=None):
    # Blocked before the threads start, so that they inherit it and the main thread takes it.
    stop = {signal.SIGTERM, signal.SIGINT}
    signal.pthread_sigmask(signal.SIG_BLOCK, stop)
    Handler.calendar = Calendar()
    servers = [http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)]
    if also:
        host, port = also.rsplit(":", 1)
        servers.append(http.server.ThreadingHTTPServer((host, int(port)), Handler))
    for server in servers:
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
    written = Path(portfile + ".new")
    written.write_text(f"{servers[0].server_address[1]}\n")
    written.rename(portfile)  # whole, or not there yet
    signal.sigwait(stop)


# The tests.

class Server:
    """This file's server in a child process, stopped by its PID."""

    def __init__(self, folder, also=None):
        self.folder = Path(folder)
        self.folder.mkdir(parents=True)
        portfile = self.folder / "port"
        command = [sys.executable, str(HERE), "--serve", str(portfile)]
        if also:
            command += ["--also", also]
        self.process = start_server(command, self.folder / "server.log", "the server",
                                    portfile.exists)
        self.port = int(portfile.read_text())
        self.url = f"http://127.0.0.1:{self.port}/cal/"

    def stop(self):
        stop_server(self.process)
        self.process = None

    def control(self, what, **request):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            connection.request("POST", f"/_control/{what}", body=json.dumps(request))
            answer = connection.getresponse()
            data = answer.read()
            if answer.status != 200:
                raise AssertionError(f"control {what}: HTTP {answer.status}")
            return json.loads(data)
        finally:
            connection.close()

    def set_mode(self, mode, **parameters):
        self.control("mode", mode=mode, **parameters)

    def events(self):
        return self.control("events")

    def summaries(self):
        return sorted(re.search(r"\r\nSUMMARY:(.*?)\r\n", text).group(1)
                      for _, text in self.events().values())

    def log(self):
        return self.control("log")


def injected(entry):
    """A header line that a value from the server split off: a bare CR or LF inside a line, or
    the header our spoiled ETags carry."""
    lines = entry["head"].split("\r\n")
    return any("\r" in line or "\n" in line or line.lower().startswith("x-injected")
               for line in lines)


def clipped(text, keep=12):
    """A failure's output without the thousands of lines a flood makes."""
    lines = text.splitlines()
    if len(lines) <= 2 * keep:
        return text
    return "\n".join(lines[:keep] + [f"[... {len(lines) - 2 * keep} lines ...]"] + lines[-keep:])


def peak_of(process, limit, seconds):
    """Waits for `process` (at most `seconds`, killing it beyond that or beyond `limit` bytes
    resident), then gives its exit status and its peak resident size in bytes."""
    pidfd = os.pidfd_open(process.pid)
    done, why = threading.Event(), []

    def watch():
        deadline = time.monotonic() + seconds
        while not done.wait(0.05):
            try:
                status = Path(f"/proc/{process.pid}/status").read_text()
                rss = int(re.search(r"VmRSS:\s+(\d+) kB", status).group(1)) << 10
            except (OSError, AttributeError):
                rss = 0  # ending, or ended
            reason = (f"more than {limit >> 20} MB resident" if rss > limit else
                      f"still running after {seconds:.0f} s"
                      if time.monotonic() > deadline else None)
            if reason:
                why.append(reason)
                try:
                    signal.pidfd_send_signal(pidfd, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                return
    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    try:
        _, status, usage = os.wait4(process.pid, 0)
    finally:
        done.set()
        watcher.join()
        os.close(pidfd)
    process.returncode = os.waitstatus_to_exitcode(status)
    return process.returncode, usage.ru_maxrss << 10, why


Run = collections.namedtuple("Run", "code out err requests")


class HostileCase(unittest.TestCase):
    """A desk folder of the sample files synced once with a well-behaved server; each test then
    spoils one answer."""

    also = None  # another address the server listens on

    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="nemiro-hostile-test-"))
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        # An empty home: no ~/.netrc, so sync sends no credentials at all.
        self.home = self.tmp / "home"
        self.home.mkdir()
        self.fresh("desk")

    def fresh(self, name):
        """A new server and a new desk folder, synced once."""
        self.server = Server(self.tmp / f"server-{name}", self.also)
        self.addCleanup(self.server.stop)
        self.desk = self.tmp / name
        self.desk.mkdir()
        for kind in KINDS:
            self.write(kind, SAMPLE.get(kind, []))
        self.sync("--url", self.server.url, status=0)
        self.assertEqual(len(self.server.events()), 9)

    def sync(self, *args, status=None, seconds=120):
        """One run of nemiro-cli sync; every run is checked for requests outside the collection
        and for its peak memory, and for `status` when one is given (a spoiled answer's run is
        checked by assert_refused after what matters more: the files, the state, the server)."""
        before = len(self.server.log())
        env = dict(os.environ, HOME=str(self.home), TZ="Asia/Tokyo", LC_ALL="C.UTF-8")
        out, err = self.tmp / "stdout", self.tmp / "stderr"
        with open(out, "wb") as out_file, open(err, "wb") as err_file:
            process = subprocess.Popen([CLI, "-d", str(self.desk), "sync", *args],
                                       stdout=out_file, stderr=err_file,
                                       stdin=subprocess.DEVNULL, env=env)
        code, peak, killed = peak_of(process, 2 * MEMORY_BOUND, seconds)
        out, err = out.read_bytes().decode(errors="replace"), err.read_bytes().decode(
            errors="replace")
        requests = self.server.log()[before:]
        shown = f"stdout:\n{clipped(out)}\nstderr:\n{clipped(err)}"
        self.assertFalse(killed, f"nemiro-cli killed: {killed}\n{shown}")
        self.assertNotIn("Sanitizer", err)  # a sanitizer's own exit status can look like ours
        self.assertLess(peak, MEMORY_BOUND, f"peak resident size {peak >> 20} MB\n{shown}")
        outside = [f"{r['address']} {r['method']} {r['path']}" for r in requests
                   if r["address"] != "127.0.0.1" or not r["path"].startswith("/cal/")]
        self.assertEqual(outside, [], "requests outside the collection")
        if status is not None:
            self.assertEqual(code, status, shown)
        return Run(code, out, err, requests)

    def assert_refused(self, run, *causes):
        """Exit status 1, and standard error one line that names the cause: any of the words
        given, as the messages' wording is not pinned beyond them."""
        lines = run.err.splitlines()
        self.assertEqual((run.code, len(lines)), (1, 1),
                         f"stdout:\n{clipped(run.out)}\nstderr:\n{run.err}")
        self.assertTrue(any(cause in lines[0] for cause in causes),
                        f"none of {causes} in: {lines[0]}")

    def files(self):
        return {kind: (self.desk / f"{kind}.DAT").read_bytes() for kind in KINDS}

    def lines(self, kind):
        return self.files()[kind].decode("cp932").split("\r\n")[:-1]

    def write(self, kind, lines):
        (self.desk / f"{kind}.DAT").write_bytes(sjis(lines))

    def state(self):
        return (self.desk / ".nemiro-sync").read_bytes()

    def state_lines(self, tag):
        return [line for line in self.state().split(b"\n") if line.startswith(tag + b"\t")]

    def phone_add(self, *events):
        """Events (name, summary, day) as a phone adds them."""
        self.server.control("put", events=[[f"/cal/{name}.ics", event_text(name, summary, day)]
                                           for name, summary, day in events])

    @staticmethod
    def multigets(requests):
        return [r for r in requests if r.get("report") == "calendar-multiget"]


def isolated(test):
    """Runs the test in this file run again inside a network namespace of its own (see
    OutsideTest): an address it names reaches nothing outside this machine."""
    def run(self):
        if INSIDE:
            return test(self)
        if subprocess.run(["unshare", "-rn", "true"], capture_output=True).returncode != 0:
            self.skipTest("unshare -rn does not work here: no network namespace to run in")
        name = f"{type(self).__name__}.{test.__name__}"
        result = subprocess.run(["unshare", "-rn", sys.executable, str(HERE), CLI, name],
                                capture_output=True, env=dict(os.environ, NEMIRO_ISOLATED="1"),
                                stdin=subprocess.DEVNULL, timeout=600)
        report = (result.stdout + result.stderr).decode(errors="replace")
        self.assertEqual(result.returncode, 0, report)
    run.__name__, run.__doc__ = test.__name__, test.__doc__
    return run


INSIDE = os.environ.get("NEMIRO_ISOLATED") == "1"


class AnswersTest(HostileCase):

    def test_entity_expansion_is_no_webdav_answer(self):
        """A DOCTYPE whose one entity, used 40,000 times, would make 16 GB of an href or of an
        event's text: the answer is refused whole, in little memory."""
        for where in ("entity-href", "entity-data"):
            with self.subTest(where):
                self.fresh(f"desk-{where}")
                # Something to fetch, so that a multiget is asked for.
                self.server.control("edit", summary="鏡開き、蔵開き", to="鏡開き")
                before, state = self.files(), self.state()
                self.server.set_mode(where)
                run = self.sync()
                self.assertEqual(self.files(), before)
                self.assertEqual(self.state(), state)
                self.assertEqual([r["method"] for r in run.requests if r["method"] != "REPORT"],
                                 [])
                self.assert_refused(run, "WebDAV", "multistatus")

    def test_multiget_flood_takes_only_what_was_asked_for(self):
        """450 new events on the server, fetched in three batches, each answer padded with
        20,000 events never asked for (half of them weekly ones a file cannot hold)."""
        days = [n % 28 + 1 for n in range(450)]
        added = [f"2027, 3,{day:2},電話の予定{n}" for n, day in enumerate(days)]
        self.phone_add(*[(f"phone-{n}", f"電話の予定{n}", f"202703{day:02}")
                         for n, day in enumerate(days)])
        self.server.set_mode("flood", count=20_000)
        run = self.sync()
        self.assertEqual(len(self.multigets(run.requests)), 3)
        taken = [line for kind in KINDS for line in self.lines(kind) if "洪水" in line]
        self.assertEqual(len(taken), 0, taken[:3])
        self.assertEqual(sorted(self.lines("SCHE2")), sorted(SAMPLE["SCHE2"] + added))
        self.assertEqual(self.state_lines(b"server"), [])
        self.assertNotIn(b"flood-", self.state())
        self.assertEqual(len(self.state_lines(b"record")), 9 + 450)
        self.assertLess(len(self.state()), 256 << 10)
        self.assert_refused(run, "求めていない", "頼んでいない", "要求していない",
                            "問い合わせていない", "尋ねていない", "余分", "multiget")

    def test_etag_that_would_split_a_header(self):
        """An ETag with CR LF in a listing (as character references), and a bare CR in the ETag
        header of a PUT's answer: no request ever carries a header line split off that way, and
        the event concerned is named. The same answers' legitimate change arrives."""
        s2 = SAMPLE["SCHE2"]
        rows = [
            # name, this desk's change (sent with the spoiled ETag), the record concerned, and
            # the same for the next run (None: no further change)
            ("listed etag, line corrected", [s2[0], "2027, 1,28,ボーリング大会"], "ボーリング大会",
             None, "ボーリング大会"),
            ("listed etag, line deleted", s2[:1], "ボーリング大会", None, "ボーリング大会"),
            ("etag header of a put", s2 + ["2027, 2, 1,歯医者"], "歯医者",
             s2 + ["2027, 2, 1,歯科"], "歯科"),
        ]
        for number, (name, change, record, later_change, later_record) in enumerate(rows):
            with self.subTest(name):
                listed = name.startswith("listed")
                self.fresh(f"desk{number}")
                self.server.control("edit", summary="花祭り（釈迦生誕：甘茶）", to="花祭り")
                events = self.server.events()
                if listed:
                    href = self.server.control("etag", summary=record,
                                               etag='"spoiled"\r\nX-Injected: listing')
                else:
                    self.server.set_mode("cr-put-etag")
                self.write("SCHE2", change)
                before, entries = self.files(), self.state_lines(b"record")
                run = self.sync()
                summaries = self.server.summaries()
                # The next run meets the same server.
                if later_change:
                    self.write("SCHE2", later_change)
                later = self.sync()
                for request in run.requests + later.requests:
                    self.assertFalse(injected(request), request["head"])
                self.assertNotIn(b"%0D", self.state())
                self.assertNotIn(b"Injected", self.state())
                if listed:
                    # Skipped: the event on the server, the line and its entry stay as they were.
                    self.assertEqual(self.server.events()[href][1], events[href][1])
                    entry = [e for e in entries if href.encode() in e]
                    self.assertIn(entry[0], self.state_lines(b"record"))
                else:
                    self.assertIn(record, summaries)  # the PUT itself was done
                self.assertEqual(self.files(), dict(
                    before, SCHE2=sjis(later_change or change),
                    EVENT2=sjis([SAMPLE["EVENT2"][0], " 4, 8,花祭り"])))
                for result, named in ((run, record), (later, later_record)):
                    self.assert_refused(result, "ETag")
                    self.assertTrue(named in result.err or
                                    (listed and href.rsplit("/", 1)[1] in result.err), result.err)

    def test_huge_sync_token_is_refused(self):
        """A 60 MB sync token: refused, never stored; a later listing's token is kept."""
        before, state = self.files(), self.state()
        self.server.set_mode("huge-token")
        run = self.sync()
        self.assertEqual(self.files(), before)
        self.assertLessEqual(len(self.state()), len(state))
        self.assertLess(max(len(line) for line in self.state().split(b"\n")), 8192)
        self.assert_refused(run, "トークン", "token")
        self.server.set_mode("normal")
        self.phone_add(("hinamatsuri", "ひな祭りの会", "20270303"))
        self.sync(status=0)
        self.assertEqual(self.lines("SCHE2"), SAMPLE["SCHE2"] + ["2027, 3, 3,ひな祭りの会"])
        tokens = self.state_lines(b"token")
        self.assertEqual(len(tokens), 1)
        self.assertTrue(tokens[0].startswith(b"token\t" + TOKEN_PREFIX.encode()), tokens)

    def test_conflict_upload_refused_twice(self):
        """Changed on both sides: the local version goes up as a new event (If-None-Match: *).
        The server answers 412 to it in two runs in a row: each run names it once and keeps it
        pending, the server's version arrives once, and the next run with a server that takes
        it sends it."""
        self.server.control("edit", summary="ボーリング大会", to="ボウリング大会")
        local = "2027, 1,21,ボーリング大会（中止）"
        self.write("SCHE2", [SAMPLE["SCHE2"][0], local])
        expected = [SAMPLE["SCHE2"][0], local, "2027, 1,21,ボウリング大会"]
        self.server.set_mode("refuse-new", text="ボーリング大会（中止）")
        for number in (1, 2):
            with self.subTest(run=number):
                run = self.sync()
                refused = [r for r in run.requests if r["method"] == "PUT" and r["status"] == 412]
                self.assertGreaterEqual(len(refused), 1, "the pending upload was not sent")
                self.assertTrue(all("if-none-match: *" in r["head"].lower() for r in refused))
                self.assertEqual(self.lines("SCHE2"), expected, run.out)
                pending = self.state_lines(b"pending")
                self.assertEqual(len(pending), 1, self.state().decode("cp932"))
                self.assertTrue(pending[0].startswith(b"pending\tSCHE2\t"), pending)
                self.assertTrue(pending[0].endswith(local.encode("cp932")), pending)
                self.assertIn(refused[0]["path"].encode(), pending[0])
                self.assertNotIn("ボーリング大会（中止）", self.server.summaries())
                self.assertIn("ボウリング大会", self.server.summaries())
                self.assert_refused(run, "（中止）")
        self.server.set_mode("normal")
        self.sync(status=0)
        self.assertIn("ボーリング大会（中止）", self.server.summaries())
        self.assertEqual(self.state_lines(b"pending"), [])
        self.assertEqual(self.lines("SCHE2"), expected)
        self.assertIn("送信 0 件、受信 0 件、削除 0 件、競合 0 件", self.sync(status=0).out)


class OutsideTest(HostileCase):
    """In a network namespace of its own, where OUTSIDE_HOST is an address of this machine's
    and the server listens on it too: a request sent there would be logged, not lost."""

    also = f"{OUTSIDE_HOST}:80"

    def setUp(self):
        if INSIDE:
            bring_up_loopback(OUTSIDE_HOST)
            super().setUp()

    @isolated
    def test_multiget_items_outside_the_collection(self):
        """A multiget answer that also holds events at hrefs outside the collection (another
        path, a relative one above it, another host, a file, the same host elsewhere): none of
        them becomes a record or an entry, the event asked for arrives, and later runs still
        send new records."""
        hrefs = ["/other/x.ics", "../z.ics", f"http://{OUTSIDE_HOST}/cal/y.ics",
                 "file:///etc/passwd", "http://127.0.0.1:PORT/other/w.ics"]
        marks = [b"other", b"z.ics", OUTSIDE_HOST.encode(), b"file:", b"passwd"]
        self.server.set_mode("outside", hrefs=hrefs)
        self.phone_add(("hinamatsuri", "ひな祭りの会", "20270303"))
        expected = SAMPLE["SCHE2"] + ["2027, 3, 3,ひな祭りの会"]

        def check():
            self.assertEqual(self.lines("SCHE2"), expected)
            self.assertNotIn("外の予定".encode("cp932"), b"".join(self.files().values()))
            for mark in marks:
                self.assertNotIn(mark, self.state())
        run = self.sync()
        check()
        self.assert_refused(run, "コレクションの外")
        # The second run fetches nothing, so it meets no spoiled answer; the third fetches the
        # phone's new event and meets one again. Both send their new record.
        for line, phone in [("2027, 2, 1,歯医者", None),
                            ("2027, 2, 2,眼科", ("jibika", "耳鼻科", "20270304"))]:
            expected = expected + [line]
            self.write("SCHE2", expected)
            if phone:
                self.phone_add(phone)
                expected = expected + ["2027, 3, 4,耳鼻科"]
            run = self.sync()
            fetched = bool(self.multigets(run.requests))
            self.assertEqual(fetched, phone is not None, [r["method"] for r in run.requests])
            self.assertIn(line.split(",")[-1], self.server.summaries())
            check()
            if fetched:
                self.assert_refused(run, "コレクションの外")
            else:
                self.assertEqual((run.code, run.err), (0, ""))


@unittest.skipUnless(os.environ.get("NEMIRO_SLOW_TESTS") == "1",
                     "waits out libcurl's 60 s stall limit and the 5 min limit of a request; "
                     "NEMIRO_SLOW_TESTS=1 runs it")
class SlowServerTest(HostileCase):

    def test_stalled_server_ends_the_run(self):
        """A server that sends nothing, and one that sends 2 bytes a second (never slow enough
        for the stall rule): the run ends within the limit that applies, changing nothing."""
        for mode, limit in [("silent", 60), ("trickle", 300)]:
            with self.subTest(mode):
                self.fresh(f"desk-{mode}")
                before, state = self.files(), self.state()
                self.server.set_mode(mode)
                run = self.sync(seconds=limit + 60)
                self.assertEqual(self.files(), before)
                self.assertEqual(self.state(), state)
                self.assert_refused(run, "時間", "タイムアウト", "Timeout", "timed out")


def main():
    global CLI, MEMORY_BOUND
    if sys.argv[1:2] == ["--serve"]:
        also = sys.argv[sys.argv.index("--also") + 1] if "--also" in sys.argv else None
        return serve(sys.argv[2], also)
    CLI = os.path.abspath(sys.argv.pop(1))
    if b"__asan_init" in Path(CLI).read_bytes():
        MEMORY_BOUND *= 2
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
