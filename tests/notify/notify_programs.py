#!/usr/bin/env python3
"""nemiro-cli notify as a whole, against a private session bus: a dbus-daemon on a socket in the
test's folder, with a configuration of its own (nothing can be activated on it), and Debian's
python3-dbusmock with its notification_daemon template as the desktop's notification service.
The Notify calls it records are the checks.

Usage: notify_programs.py PATH_TO_NEMIRO_CLI
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import dbus
from sync_support import end_with_parent, sjis, wait_for

CLI = None
SERVICE = "org.freedesktop.Notifications"
OBJECT = "/org/freedesktop/Notifications"
MOCK = "org.freedesktop.DBus.Mock"
KINDS = ["MEMORIAL", "EVENT1", "EVENT2", "SCHE1", "SCHE2"]
CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

# The files of the table of days: an anniversary, a period over the new year, a yearly day on
# 29 February, a dated period and two dated days.
FILES = {
    "MEMORIAL": ["1945, 8,15,終戦記念日"],
    "EVENT1": ["12,25, 1, 5,頃,年末年始"],
    "EVENT2": [" 2,29,うるう日の集まり"],
    "SCHE1": ["2026, 8, 3,2026, 8, 5,,夏期講習"],
    "SCHE2": ["2026, 8, 3,歯医者", "2026, 8, 4,健康診断"],
}


class Bus:
    """A session bus of the test's own, with the notification service unless told otherwise.
    Both processes are stopped by their PIDs, and go with the test if it is killed."""

    def __init__(self, folder, service=True):
        folder.mkdir()
        config = folder / "bus.conf"
        config.write_text(CONFIG.format(socket=folder / "bus"))
        # Its complaints (as root: it may not raise its file limit) go to a file of its own.
        self.log = folder / "bus.log"
        with open(self.log, "wb") as log:
            self.daemon = subprocess.Popen(
                ["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address=1"],
                stdout=subprocess.PIPE, stderr=log, preexec_fn=end_with_parent)
        self.mock = self.connection = None
        try:
            # The address comes once the socket listens; an early exit ends the line empty.
            self.address = self.daemon.stdout.readline().decode().strip()
            if not self.address:
                raise AssertionError("dbus-daemon did not start: " + self.log.read_text())
            self.connection = dbus.bus.BusConnection(self.address)
            if service:
                self.start_service()
        except BaseException:
            self.close()
            raise

    def start_service(self):
        self.mock = subprocess.Popen(
            [sys.executable, "-m", "dbusmock", "--session", "--template", "notification_daemon"],
            env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address),
            stdout=subprocess.DEVNULL, preexec_fn=end_with_parent)
        wait_for(lambda: self.connection.name_has_owner(SERVICE), "the notification service")

    def service(self):
        return self.connection.get_object(SERVICE, OBJECT)

    def notified(self):
        """The Notify calls so far, their arguments as plain values."""
        calls = self.service().GetCalls(dbus_interface=MOCK)
        return [plain(args) for _, method, args in calls if method == "Notify"]

    def forget(self):
        self.service().ClearCalls(dbus_interface=MOCK)

    def close(self):
        if self.connection:
            self.connection.close()
        for process in (self.mock, self.daemon):
            if process:
                process.terminate()
                process.wait(timeout=10)
        self.daemon.stdout.close()


def plain(value):
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Dictionary):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, dbus.String):
        return str(value)
    if isinstance(value, (dbus.Byte, dbus.Int32, dbus.UInt32)):
        return int(value)
    return value


class NotifyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = Path(tempfile.mkdtemp(prefix="nemiro-notify-test-"))
        try:
            cls.bus = Bus(cls.root / "bus")
        except BaseException:
            shutil.rmtree(cls.root, ignore_errors=True)
            raise

    @classmethod
    def tearDownClass(cls):
        cls.bus.close()
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(dir=self.root))
        self.data = self.tmp / "data"
        self.data.mkdir()
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.bus.address,
                        XDG_RUNTIME_DIR=str(self.tmp))
        self.bus.forget()

    def write(self, files):
        for kind in KINDS:
            (self.data / f"{kind}.DAT").write_bytes(sjis(files.get(kind, [])))

    def notify(self, date, *args, env=None):
        return subprocess.run([CLI, "notify", "--date", date, "--folder", str(self.data), *args],
                              capture_output=True, env=env or self.env, timeout=60)

    def sent(self):
        """Summary and body of each notification since the last look. Every one carries the
        program's name, icon, desktop file and normal urgency, and no actions."""
        calls = self.bus.notified()
        self.bus.forget()
        for call in calls:
            app, replaces, icon, _, _, actions, hints, timeout = call
            self.assertEqual((app, replaces, icon, actions, timeout), ("ネミロ", 0, "nemiro", [], -1))
            self.assertEqual(hints, {"desktop-entry": "nemiro", "urgency": 1})
        return [(call[3], call[4]) for call in calls]

    def state(self):
        path = self.data / ".nemiro-notified"
        return path.read_bytes() if path.exists() else None

    def test_the_notices_of_a_day(self):
        cases = [
            ("today: a period's start and a single day", "2026-08-03", [],
             [("今日 8月3日（月）", "夏期講習（8月5日（水）まで）"), ("今日 8月3日（月）", "歯医者")]),
            ("tomorrow, with --days 1", "2026-08-03", ["--days", "1"],
             [("今日 8月3日（月）", "夏期講習（8月5日（水）まで）"), ("今日 8月3日（月）", "歯医者"),
              ("明日 8月4日（火）", "健康診断")]),
            ("an anniversary three days ahead, with its years", "2026-08-12", [],
             [("3日後 8月15日（土）", "終戦記念日（81年）")]),
            ("not four days ahead", "2026-08-11", [], []),
            ("or with --anniversary-days 0", "2026-08-12", ["--anniversary-days", "0"], []),
            ("a period's end", "2026-08-05", [], [("今日 8月5日（水）", "夏期講習（8月5日（水）まで）")]),
            ("a period over the new year starts", "2026-12-25", [],
             [("今日 12月25日（金）", "年末年始（1月5日（火）頃まで）")]),
            ("and ends in the next year", "2027-01-05", [],
             [("今日 1月5日（火）", "年末年始（1月5日（火）頃まで）")]),
            ("29 February in a common year", "2027-02-28", [],
             [("今日 2月28日（日）", "うるう日の集まり")]),
            ("29 February in a leap year", "2028-02-29", [],
             [("今日 2月29日（火）", "うるう日の集まり")]),
        ]
        for name, date, args, expected in cases:
            with self.subTest(name):
                shutil.rmtree(self.data)
                self.data.mkdir()
                self.write(FILES)
                result = self.notify(date, *args)
                self.assertEqual(result.returncode, 0, result.stderr.decode())
                self.assertEqual(result.stderr, b"")
                self.assertEqual(self.sent(), expected)

    def test_each_notice_once_across_runs_and_a_correction_anew(self):
        self.write(FILES)
        self.assertEqual(self.notify("2026-08-12").returncode, 0)
        self.assertEqual(self.sent(), [("3日後 8月15日（土）", "終戦記念日（81年）")])
        # The advance notice was given: not again two days ahead, nor twice on one day.
        for date in ("2026-08-12", "2026-08-13"):
            result = self.notify(date)
            self.assertEqual(result.returncode, 0, result.stderr.decode())
            self.assertEqual(result.stdout.decode(), "通知するものはありません。\n")
            self.assertEqual(self.sent(), [])
        # The day's own notice is another.
        self.assertEqual(self.notify("2026-08-15").returncode, 0)
        self.assertEqual(self.sent(), [("今日 8月15日（土）", "終戦記念日（81年）")])
        self.assertEqual(self.notify("2026-08-15").returncode, 0)
        self.assertEqual(self.sent(), [])

        # Written another way, a line is the same record; corrected, it is a new one.
        self.write(dict(FILES, MEMORIAL=["1945,8,15,終戦記念日"]))
        self.assertEqual(self.notify("2026-08-15").returncode, 0)
        self.assertEqual(self.sent(), [])
        self.write(dict(FILES, MEMORIAL=["1945, 8,15,終戦の日"]))
        self.assertEqual(self.notify("2026-08-15").returncode, 0)
        self.assertEqual(self.sent(), [("今日 8月15日（土）", "終戦の日（81年）")])

    def test_missed_days_are_caught_up_for_a_week_at_most(self):
        self.write({"SCHE2": ["2026, 8, 3,歯医者", "2026, 8, 5,会議", "2026, 8,12,古すぎる",
                              "2026, 8,13,一週間前", "2026, 8,20,当日"]})
        self.assertEqual(self.notify("2026-08-02").returncode, 0)
        self.assertEqual(self.sent(), [])
        # Two days without a run.
        self.assertEqual(self.notify("2026-08-05").returncode, 0)
        self.assertEqual(self.sent(), [("8月3日（月）の予定でした", "歯医者"), ("今日 8月5日（水）", "会議")])
        # Two weeks: the last seven days only.
        self.assertEqual(self.notify("2026-08-20").returncode, 0)
        self.assertEqual(self.sent(),
                         [("8月13日（木）の予定でした", "一週間前"), ("今日 8月20日（木）", "当日")])

    def test_a_burst_is_gathered_into_one(self):
        self.write({"SCHE2": [f"2026, 8, 3,予定{n}" for n in range(1, 5)]})
        result = self.notify("2026-08-03")
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertEqual(result.stdout.decode(), "4 件を通知しました。\n")
        self.assertEqual(self.sent(), [("予定が 4 件あります", "\n".join(
            f"今日 8月3日（月）　予定{n}" for n in range(1, 5)))])

    def test_a_text_is_never_taken_for_markup(self):
        # The template's service says it reads markup in the body.
        self.write({"SCHE2": ["2026, 8, 3,<b>A&B</b>"]})
        self.assertEqual(self.notify("2026-08-03").returncode, 0)
        self.assertEqual(self.sent(), [("今日 8月3日（月）", "&lt;b&gt;A&amp;B&lt;/b&gt;")])

    def test_no_bus_and_no_service_mark_nothing(self):
        self.write(FILES)
        without = Bus(self.tmp / "empty-bus", service=False)
        try:
            cases = [
                ("no bus", dict(self.env, DBUS_SESSION_BUS_ADDRESS=f"unix:path={self.tmp}/none"),
                 "セッションバス（D-Bus）につながらないため、2 件を通知していません"),
                ("no service", dict(self.env, DBUS_SESSION_BUS_ADDRESS=without.address),
                 "通知サービスがないため、2 件を通知していません"),
            ]
            for name, env, message in cases:
                with self.subTest(name):
                    result = self.notify("2026-08-03", env=env)
                    self.assertEqual(result.returncode, 1)
                    lines = result.stderr.decode().splitlines()
                    self.assertEqual(len(lines), 1, lines)
                    self.assertIn(message, lines[0])
                    self.assertIn("次の実行でもう一度送ります", lines[0])
                    self.assertIsNone(self.state())
            # Once the service is there, the next run sends them.
            without.start_service()
            self.assertEqual(self.notify("2026-08-03", env=cases[1][1]).returncode, 0)
            self.assertEqual(len(without.notified()), 2)
        finally:
            without.close()

    def test_an_unreadable_file_is_named_and_the_rest_notified(self):
        self.write(FILES)
        (self.data / "SCHE1.DAT").unlink()
        (self.data / "SCHE1.DAT").mkdir()
        result = self.notify("2026-08-03")
        self.assertEqual(result.returncode, 1)
        lines = result.stderr.decode().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertIn("SCHE1.DAT", lines[0])
        self.assertEqual(self.sent(), [("今日 8月3日（月）", "歯医者")])
        self.assertEqual(self.notify("2026-08-03").returncode, 1)
        self.assertEqual(self.sent(), [])

    def test_a_dry_run_prints_and_keeps_nothing(self):
        self.write(FILES)
        result = self.notify("2026-08-03", "--dry-run", "--days", "1")
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertEqual(result.stdout.decode(),
                         "今日 8月3日（月）\n  夏期講習（8月5日（水）まで）\n"
                         "今日 8月3日（月）\n  歯医者\n明日 8月4日（火）\n  健康診断\n"
                         "3 件（試しに調べただけで、通知も記録もしていません）。\n")
        self.assertEqual(self.sent(), [])
        self.assertEqual(sorted(p.name for p in self.data.iterdir()),
                         sorted(f"{kind}.DAT" for kind in KINDS))


if __name__ == "__main__":
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=1)
