#!/usr/bin/env python3
"""Runs the built nemiro-cli as a whole: exit statuses, messages, files byte for byte.

Usage: cli_programs.py PATH_TO_NEMIRO_CLI

Each check runs in a fresh temporary folder; the iCalendar output is parsed back with
Debian's python3-icalendar, a parser of its own.
"""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest
from calendar import isleap as calendar_is_leap
from datetime import timedelta
from pathlib import Path

CLI = None
HERE = Path(__file__).resolve().parent
SAMPLES = HERE.parent / "e2e" / "samples"
KINDS = ["MEMORIAL", "EVENT1", "EVENT2", "SCHE1", "SCHE2"]
NOBODY = 65534
# Numeric fields per kind; the period kinds have a flag before the text.
NUMBERS = {"MEMORIAL": 3, "EVENT1": 4, "EVENT2": 2, "SCHE1": 6, "SCHE2": 3}
FLAGGED = {"EVENT1", "SCHE1"}

# The scripted editor: what it does to the file it is given comes from NEMIRO_TEST_EDIT.
EDITOR = r'''
import os, sys
path = sys.argv[1]
action = os.environ["NEMIRO_TEST_EDIT"]
text = open(path, encoding="utf-8", newline="").read()
if action == "none":
    pass
elif action.startswith("append:"):
    text += action[len("append:"):] + "\n"
elif action.startswith("replace:"):
    old, new = action[len("replace:"):].split("=>")
    text = text.replace(old, new)
elif action.startswith("meanwhile:"):
    # Another program saves the data file while the editor is open.
    data = action[len("meanwhile:"):]
    with open(data, "ab") as f:
        f.write("1999, 9, 9,よそでの変更\r\n".encode("cp932"))
    text += "2000, 1, 1,ここでの変更\n"
with open(path, "w", encoding="utf-8", newline="") as f:
    f.write(text)
'''


def sjis_file(utf8_lines):
    return "".join(line + "\r\n" for line in utf8_lines).encode("cp932")


def records(folder, kind):
    """The records of a file as values: numbers, flag and text as the reader takes them."""
    path = Path(folder) / f"{kind}.DAT"
    result = []
    for line in path.read_bytes().decode("cp932").split("\r\n"):
        fields = line.split(",")
        n = NUMBERS[kind]
        if len(fields) < n + (2 if kind in FLAGGED else 1):
            continue
        numbers = tuple(int(f) for f in fields[:n])
        rest = fields[n:]
        flag = rest.pop(0).lstrip() if kind in FLAGGED else ""
        result.append((numbers, flag, ",".join(rest).lstrip()))
    return result


class CliTest(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="nemiro-cli-test-"))
        self.data = self.tmp / "data"
        self.data.mkdir()
        self.env = dict(os.environ, TMPDIR=str(self.tmp), TZ="Asia/Tokyo")
        for name in ("VISUAL", "EDITOR"):
            self.env.pop(name, None)

    def tearDown(self):
        for root, dirs, _ in os.walk(self.tmp):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o700)
        os.chmod(self.tmp, 0o700)
        shutil.rmtree(self.tmp)

    def run_cli(self, *args, env=None, as_nobody=False, folder=True):
        program = CLI
        if as_nobody:
            # The build tree may lie in a folder that the other user cannot enter (a clone in
            # a fresh mktemp -d folder): run a copy from the test's own folder.
            bin_dir = self.tmp / "bin"
            bin_dir.mkdir(exist_ok=True)
            for name in ("nemiro-cli", "nemiro-cli-ics"):
                source = Path(CLI).with_name(name)
                if source.exists():
                    shutil.copy2(source, bin_dir / name)
            os.chmod(bin_dir, 0o755)
            program = str(bin_dir / Path(CLI).name)
        argv = [program, *args] + (["--folder", str(self.data)] if folder else [])

        def drop():
            if os.geteuid() == 0:
                os.setgroups([])
                os.setgid(NOBODY)
                os.setuid(NOBODY)

        return subprocess.run(argv, env=env or self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=30,
                              preexec_fn=drop if as_nobody else None)

    def write_samples(self):
        for kind in KINDS:
            text = (SAMPLES / f"{kind}.DAT.txt").read_text(encoding="utf-8").splitlines()
            (self.data / f"{kind}.DAT").write_bytes(sjis_file(text))

    def snapshot(self, folder=None):
        """The files' bytes; a save's lock file, which stays once made, is not data."""
        folder = folder or self.data
        return {p.name: p.read_bytes() for p in sorted(Path(folder).iterdir())
                if p.is_file() and not p.name.endswith(".lock")}

    # --- the command line ---

    def test_usage_errors_exit_2_with_a_message(self):
        cases = {
            "no command": [],
            "unknown command": ["todya"],
            "unknown option": ["today", "--colour"],
            "option without its value": ["today", "--date"],
            "another command's option": ["check", "--dry-run"],
            "extra argument": ["today", "extra"],
            "missing argument": ["edit"],
            "not a kind": ["edit", "SCHE3"],
            "impossible date": ["today", "--date", "1996-02-30"],
        }
        for name, args in cases.items():
            with self.subTest(name):
                result = self.run_cli(*args)
                self.assertEqual(result.returncode, 2, result.stderr.decode())
                self.assertEqual(result.stdout, b"")
                self.assertIn("使い方: nemiro-cli", result.stderr.decode())
        self.assertEqual(self.snapshot(), {})

    def test_help_and_version(self):
        for args in (["--help"], ["--version"], ["today", "--help"], ["edit", "-h"],
                     ["import-holidays", "--help"]):
            with self.subTest(" ".join(args)):
                result = self.run_cli(*args)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stderr, b"")
                self.assertTrue(result.stdout)

    # --- today ---

    def test_today_folder_before_the_command(self):
        self.write_samples()
        result = self.run_cli("--folder", str(self.data), "today", "--date", "1996-07-01",
                              folder=False)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        text = result.stdout.decode()
        self.assertTrue(text.startswith("記 念 日\n 1945. 8.15(木)  終戦記念日\n"), text)
        self.assertIn("\n\n継 続 中\n  9.30(月)頃まで  結構あつい頃\n\n近　々\n", text)

    def test_today_missing_file_counts_as_empty_and_creates_nothing(self):
        self.write_samples()
        (self.data / "MEMORIAL.DAT").unlink()
        before = self.snapshot()
        result = self.run_cli("today", "--date", "1996-07-01")
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stdout.decode().startswith("記 念 日\n\n継 続 中\n"))
        errors = result.stderr.decode().splitlines()
        self.assertEqual(len(errors), 1, errors)
        self.assertIn("MEMORIAL.DAT", errors[0])
        self.assertIn("ありません", errors[0])
        self.assertEqual(self.snapshot(), before)

    def test_today_unreadable_folder(self):
        self.write_samples()
        os.chmod(self.tmp, 0o755)
        os.chmod(self.data, 0o000)
        result = self.run_cli("today", as_nobody=True)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(len(result.stderr.decode().splitlines()), 5, result.stderr.decode())
        self.assertIn("許可", result.stderr.decode())
        self.assertEqual(result.stdout.decode(), "記 念 日\n\n継 続 中\n\n近　々\n")

    # --- check ---

    def test_check_clean_samples_and_bad_lines(self):
        self.write_samples()
        result = self.run_cli("check")
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))

        (self.data / "SCHE2.DAT").write_bytes(
            sjis_file(["1996, 1, 5,よい行", "1996,13, 5,月が変", "1996, 1"]))
        result = self.run_cli("check")
        self.assertEqual(result.returncode, 1)
        file = self.data / "SCHE2.DAT"
        self.assertEqual(result.stdout.decode().splitlines(), [
            f"{file}:2: 日付の月 13 は 1 から 12 の範囲にありません。",
            f"{file}:3: 項目が足りません（4 個必要なところ 2 個）。半角のカンマ「,」で区切ってください。",
        ])

    # --- edit ---

    def edit(self, kind, action, extra_env=None):
        script = self.tmp / "editor.py"
        script.write_text(EDITOR, encoding="utf-8")
        env = dict(self.env, EDITOR=f"{sys.executable} {script}", NEMIRO_TEST_EDIT=action)
        env.update(extra_env or {})
        return self.run_cli("edit", kind, env=env)

    def test_edit_saves_the_change_as_cp932_with_crlf(self):
        self.write_samples()
        before = self.snapshot()
        result = self.edit("memorial", "append:2001, 1, 1,二十一世紀")
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        expected = before["MEMORIAL.DAT"] + "2001, 1, 1,二十一世紀\r\n".encode("cp932")
        self.assertEqual((self.data / "MEMORIAL.DAT").read_bytes(), expected)
        self.assertIn("保存しました", result.stdout.decode())
        # The other files, and no temporary text left behind.
        after = self.snapshot()
        del after["MEMORIAL.DAT"], before["MEMORIAL.DAT"]
        self.assertEqual(after, before)
        self.assertEqual(sorted(p.name for p in self.tmp.iterdir()), ["data", "editor.py"])

    def test_edit_reports_what_check_says_about_the_new_lines(self):
        self.write_samples()
        result = self.edit("SCHE2.dat", "append:1996, 2,30,ない日")
        self.assertEqual(result.returncode, 1)
        self.assertIn(f"{self.data / 'SCHE2.DAT'}:6: 日付の 1996 年 2 月 30 日 はありません。",
                      result.stdout.decode())

    def test_edit_without_change_writes_nothing(self):
        self.write_samples()
        before = self.snapshot()
        inode = (self.data / "EVENT2.DAT").stat().st_ino
        result = self.edit("EVENT2", "none")
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertIn("変更はありません", result.stdout.decode())
        self.assertEqual(self.snapshot(), before)
        self.assertEqual((self.data / "EVENT2.DAT").stat().st_ino, inode)

    def test_edit_refuses_a_character_cp932_lacks(self):
        self.write_samples()
        before = self.snapshot()
        result = self.edit("SCHE2", "replace:ボーリング大会=>ボーリング大会🎳")
        self.assertEqual(result.returncode, 1)
        message = result.stderr.decode()
        self.assertIn("SCHE2.DAT.txt:2: シフトJIS（CP932）にない文字「🎳」（U+1F3B3）", message)
        self.assertIn("標準入力が端末ではない", message)
        self.assertEqual(self.snapshot(), before)
        # The user's edit is kept, and named.
        kept = [p for p in self.tmp.glob("nemiro-edit-*/SCHE2.DAT.txt")]
        self.assertEqual(len(kept), 1)
        self.assertIn(str(kept[0]), message)

    def test_edit_refuses_when_the_file_changed_meanwhile(self):
        self.write_samples()
        data = self.data / "SCHE2.DAT"
        result = self.edit("SCHE2", f"meanwhile:{data}")
        self.assertEqual(result.returncode, 1)
        self.assertIn("ほかのプログラムに変更されたため、書き込んでいません", result.stderr.decode())
        text = data.read_bytes().decode("cp932")
        self.assertIn("よそでの変更", text)
        self.assertNotIn("ここでの変更", text)

    def test_edit_prefers_visual(self):
        self.write_samples()
        before = self.snapshot()
        result = self.edit("EVENT1", "append:1, 1, 1, 7,,松の内", {"VISUAL": "false"})
        self.assertEqual(result.returncode, 1)
        self.assertIn("エディタが終了状態 1", result.stderr.decode())
        self.assertEqual(self.snapshot(), before)

    # --- export-ics and import-ics ---

    def export(self, *args):
        result = self.run_cli("export-ics", *args)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        return result.stdout

    def test_export_parses_with_an_independent_parser(self):
        import icalendar
        from datetime import date
        self.write_samples()
        with open(self.data / "EVENT1.DAT", "ab") as f:
            f.write(sjis_file([" 2,29, 3, 1,,うるう日から"]))
        with open(self.data / "EVENT2.DAT", "ab") as f:
            f.write(sjis_file([" 2,29,うるう日", "13, 1,ない月"]))
        with open(self.data / "SCHE2.DAT", "ab") as f:
            f.write(sjis_file(["1996, 4, 1,辞令交付",  # a second identical line
                               "1996, 4, 2,"]))
        first_second = int(time.time())
        result = self.run_cli("export-ics")
        self.assertEqual(result.returncode, 1)  # the month 13 was left out
        self.assertIn("EVENT2.DAT:7: 日付にならないため書き出しません", result.stderr.decode())
        calendar = icalendar.Calendar.from_ical(result.stdout)
        events = {}
        for e in calendar.walk("VEVENT"):
            events.setdefault(str(e.get("SUMMARY", "")), []).append(e)

        def one(summary):
            self.assertEqual(len(events[summary]), 1, summary)
            return events[summary][0]

        winter = one("ほぼ冬の期間")
        self.assertEqual(winter["DTSTART"].dt, date(2000, 12, 5))
        self.assertEqual(winter["DTEND"].dt, date(2001, 3, 26))
        self.assertEqual(winter["RRULE"]["FREQ"], ["YEARLY"])
        self.assertEqual(str(winter["X-NEMIRO-FLAG"]), "頃")
        self.assertNotIn("DESCRIPTION", winter)
        self.assertNotIn("X-NEMIRO-FLAG", one("一番好きな季節"))
        self.assertNotIn("SUMMARY", one(""))
        # A calendar repeats the length: each yearly period ends on its own day in the years
        # after a common February, and 29 February starts are the last day of February.
        for e in calendar.walk("VEVENT"):
            if "RRULE" not in e or str(e["X-NEMIRO-KIND"]) != "EVENT1":
                continue
            first, length = e["DTSTART"].dt, e["DTEND"].dt - e["DTSTART"].dt
            for year in range(2001, 2013):
                start = first.replace(year=year) if (first.month, first.day) != (2, 29) else None
                if start is None:
                    continue
                last = start + length - timedelta(days=1)
                crosses = date(year, 3, 1) if start.month <= 2 else date(year + 1, 3, 1)
                if crosses <= last and calendar_is_leap(crosses.year):
                    continue  # a day early in leap years
                expected_end = (e["DTEND"].dt - timedelta(days=1))
                with self.subTest(str(e["SUMMARY"]), year=year):
                    self.assertEqual((last.month, last.day),
                                     (expected_end.month, expected_end.day))
        leap = one("うるう日")
        self.assertEqual(leap["DTSTART"].dt, date(2000, 2, 29))
        self.assertEqual(leap["RRULE"]["BYMONTH"], [2])
        self.assertEqual(leap["RRULE"]["BYMONTHDAY"], [-1])
        memorial = one("終戦記念日")
        self.assertEqual((memorial["DTSTART"].dt, memorial["DTEND"].dt),
                         (date(1945, 8, 15), date(1945, 8, 16)))
        self.assertEqual(str(memorial["X-NEMIRO-KIND"]), "MEMORIAL")
        piano = one("ピアノリサイタル前売")
        self.assertEqual((piano["DTSTART"].dt, piano["DTEND"].dt),
                         (date(1996, 1, 14), date(1996, 3, 15)))
        self.assertNotIn("RRULE", piano)
        self.assertEqual(len(events["辞令交付"]), 2)
        self.assertNotIn("ない月", events)

        uids = [str(e["UID"]) for e in calendar.walk("VEVENT")]
        self.assertEqual(len(uids), len(set(uids)))
        # Unchanged records, a later export: the same bytes, UIDs and stamps included. (The
        # clock is waited for, as libfaketime hangs a sanitizer build.)
        os.utime(self.data / "SCHE2.DAT")
        deadline = time.monotonic() + 5
        while int(time.time()) <= first_second and time.monotonic() < deadline:
            time.sleep(0.05)
        again = self.run_cli("export-ics")
        self.assertEqual(again.returncode, 1, again.stderr.decode())
        self.assertEqual(again.stdout, result.stdout)

    def test_export_to_a_file_and_round_trip_into_an_empty_folder(self):
        self.write_samples()
        # What libical alone would lose or refuse: a blank at the end, a far end, periods of
        # almost a year.
        with open(self.data / "EVENT1.DAT", "ab") as f:
            f.write(sjis_file([" 3, 2, 3, 1,,ほぼ一年", " 1, 1,12,31,頃,一年中 "]))
        with open(self.data / "SCHE1.DAT", "ab") as f:
            f.write(sjis_file(["1996, 4, 1,3599, 8,19,,遠い先まで"]))
        ics = self.tmp / "out.ics"
        ics.write_text("old")
        result = self.run_cli("export-ics", "--output", str(ics))
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertTrue(ics.read_bytes().startswith(b"BEGIN:VCALENDAR\r\n"))
        self.assertEqual(sorted(p.name for p in self.tmp.iterdir()), ["data", "out.ics"])

        source = self.data
        self.data = self.tmp / "empty"
        self.data.mkdir()
        result = self.run_cli("import-ics", str(ics))
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        for kind in KINDS:
            self.assertEqual(records(self.data, kind), records(source, kind), kind)

        # Again: nothing is added and nothing written.
        before = self.snapshot()
        result = self.run_cli("import-ics", str(ics))
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertIn("追加したもの 0 件、すでにあるもの 26 件", result.stdout.decode())
        self.assertEqual(self.snapshot(), before)

    def test_export_output_that_cannot_be_written(self):
        self.write_samples()
        result = self.run_cli("export-ics", "--output", str(self.tmp / "missing" / "out.ics"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("書き込めません", result.stderr.decode())

    ICS = ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n"
           "BEGIN:VEVENT\r\nUID:a\r\nDTSTAMP:20240101T000000Z\r\nDTSTART;VALUE=DATE:19960702\r\n"
           "SUMMARY:面談\r\nEND:VEVENT\r\n"
           "BEGIN:VEVENT\r\nUID:b\r\nDTSTAMP:20240101T000000Z\r\nDTSTART;VALUE=DATE:19960703\r\n"
           "RRULE:FREQ=WEEKLY\r\nSUMMARY:毎週\r\nEND:VEVENT\r\n"
           "BEGIN:VEVENT\r\nUID:c\r\nDTSTAMP:20240101T000000Z\r\nDTSTART;VALUE=DATE:19960704\r\n"
           "SUMMARY:寿司🍣\r\nEND:VEVENT\r\n"
           "END:VCALENDAR\r\n")

    def test_import_dry_run_and_skips(self):
        self.write_samples()
        ics = self.tmp / "in.ics"
        ics.write_text(self.ICS, encoding="utf-8")
        before = self.snapshot()
        result = self.run_cli("import-ics", str(ics), "--dry-run")
        self.assertEqual(result.returncode, 1)  # two events were skipped
        self.assertIn("追加する: SCHE2.DAT: 1996, 7, 2,面談", result.stdout.decode())
        errors = result.stderr.decode()
        self.assertIn("「毎週」（1996-07-03）: 毎年同じ日ではない繰り返し", errors)
        self.assertIn("「寿司🍣」（1996-07-04）: 件名にシフトJIS（CP932）にない文字「🍣」", errors)
        self.assertEqual(self.snapshot(), before)

        result = self.run_cli("import-ics", str(ics))
        self.assertEqual(result.returncode, 1)
        self.assertEqual((self.data / "SCHE2.DAT").read_bytes(),
                         before["SCHE2.DAT"] + "1996, 7, 2,面談\r\n".encode("cp932"))

    def test_import_refused_leaves_the_files_as_they_were(self):
        self.write_samples()
        (self.data / "SCHE2.DAT").unlink()
        (self.data / "SCHE2.DAT").mkdir()
        before = self.snapshot()
        ics = self.tmp / "in.ics"
        ics.write_text(self.ICS, encoding="utf-8")
        result = self.run_cli("import-ics", str(ics))
        self.assertEqual(result.returncode, 1)
        self.assertIn("SCHE2.DAT", result.stderr.decode())
        self.assertEqual(self.snapshot(), before)
        self.assertEqual(list((self.data / "SCHE2.DAT").iterdir()), [])

    def test_import_not_a_calendar(self):
        bad = self.tmp / "bad.ics"
        bad.write_text("hello\n")
        result = self.run_cli("import-ics", str(bad))
        self.assertEqual(result.returncode, 1)
        self.assertIn("iCalendar", result.stderr.decode())
        self.assertEqual(self.snapshot(), {})

    # --- import-holidays ---

    def test_import_holidays(self):
        self.write_samples()
        csv = self.tmp / "syukujitsu.csv"
        csv.write_bytes("国民の祝日・休日月日,国民の祝日・休日名称\r\n"
                        "2027/1/1,元日\r\n2027/1/11,成人の日\r\n1996/1/5,総務部、営業部合同新年会\r\n"
                        .encode("cp932"))
        before = self.snapshot()
        result = self.run_cli("import-holidays", str(csv), "--dry-run")
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertIn("追加するもの 2 件、すでにあるもの 1 件", result.stdout.decode())
        self.assertEqual(self.snapshot(), before)

        result = self.run_cli("import-holidays", str(csv))
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertTrue((self.data / "SCHE2.DAT").read_bytes().endswith(
            "2027, 1, 1,元日\r\n2027, 1,11,成人の日\r\n".encode("cp932")))
        after = self.snapshot()
        result = self.run_cli("import-holidays", str(csv))
        self.assertIn("追加したもの 0 件", result.stdout.decode())
        self.assertEqual(self.snapshot(), after)


if __name__ == "__main__":
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=1)
