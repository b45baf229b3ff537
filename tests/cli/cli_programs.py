#!/usr/bin/env python3
"""Runs the built nemiro-cli as a whole: exit statuses, messages, files byte for byte.

Usage: cli_programs.py PATH_TO_NEMIRO_CLI

Each check runs in a fresh temporary folder; the iCalendar output is parsed back with
Debian's python3-icalendar, a parser of its own.
"""

import os
import re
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
elif action == "crlf":
    # An editor that writes CR LF and a byte order mark, changing nothing else.
    text = "\ufeff" + text.replace("\n", "\r\n")
elif action.startswith("meanwhile:"):
    # Another program saves the data file while the editor is open.
    data = action[len("meanwhile:"):]
    with open(data, "ab") as f:
        f.write("1999, 9, 9,よそでの変更\r\n".encode("cp932"))
    text += "2000, 1, 1,ここでの変更\n"
with open(path, "w", encoding="utf-8", newline="") as f:
    f.write(text)
# An editor that fails after writing: an exit status, or a signal.
failure = os.environ.get("NEMIRO_TEST_FAIL", "")
if failure == "kill":
    import signal
    os.kill(os.getpid(), signal.SIGKILL)
elif failure:
    sys.exit(int(failure))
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
            "month without its zero": ["month", "2027-1"],
            "month 13": ["month", "2027-13"],
            "no months": ["month", "--months", "0"],
            "too many months": ["month", "--months", "121"],
            "months not a number": ["month", "--months", "2x"],
            "month with two months": ["month", "2027-01", "2027-02"],
            "months for another command": ["today", "--months", "2"],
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
                     ["import-holidays", "--help"], ["month", "--help"]):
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

    def test_edit_reports_only_the_lines_it_wrote(self):
        # Lines that check finds wrong before the edit stay as they were and are not the edit's.
        wrong = ["1996, 2,30,前からない日", "1996,13, 1,前から月が変"]
        cases = {
            "a correct change": ("replace:1996, 4, 1,辞令=>1996, 4, 2,辞令", 0, []),
            "a correct line added": ("append:1996, 5, 1,追加", 0, []),
            "a wrong line added": ("append:1997, 2,29,ない日", 1,
                                   ["5: 日付の 1997 年 2 月 29 日 はありません。"]),
            "a wrong line corrected": ("replace:1996, 2,30,=>1996, 2,29,", 0, []),
            "a copy of a wrong line": ("append:1996,13, 1,前から月が変", 1,
                                       ["5: 日付の月 13 は 1 から 12 の範囲にありません。"]),
            "a wrong line changed": ("replace:前から月が変=>まだ月が変", 1,
                                     ["3: 日付の月 13 は 1 から 12 の範囲にありません。"]),
        }
        for name, (action, status, said) in cases.items():
            with self.subTest(name):
                data = self.data / "SCHE2.DAT"
                data.write_bytes(sjis_file([wrong[0], "1996, 4, 1,辞令", wrong[1], "x"]))
                result = self.edit("SCHE2", action)
                self.assertEqual(result.returncode, status, result.stdout.decode())
                self.assertIn("保存しました", result.stdout.decode(), result.stderr.decode())
                problems = [line.removeprefix(f"{data}:") for line in
                            result.stdout.decode().splitlines() if line.startswith(f"{data}:")]
                # "x" is no record: check names it, but the edit left it alone.
                self.assertEqual(problems, said)

    def test_edit_without_change_writes_nothing(self):
        self.write_samples()
        before = self.snapshot()
        inode = (self.data / "EVENT2.DAT").stat().st_ino
        for action in ("none", "crlf"):
            with self.subTest(action):
                result = self.edit("EVENT2", action)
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

    def test_edit_keeps_the_bytes_of_every_line_it_did_not_change(self):
        # NEC and IBM codes of one character, a CR before the CR LF, a lone LF, no last end.
        hand_kept = (b"1996, 1, 5,\xee\xe0\r\n1996, 1, 6,\xed\x95\r\nx\r\r\n"
                     b"1996, 1, 7,\x87\x90\n1996, 1, 8,\xee\xf9\r\n1996, 1, 9,last")
        (self.data / "SCHE2.DAT").write_bytes(hand_kept)
        result = self.edit("SCHE2", "replace:1996, 1, 6,=>1996, 1,16,")
        self.assertIn("保存しました", result.stdout.decode(), result.stderr.decode())
        self.assertEqual((self.data / "SCHE2.DAT").read_bytes(),
                         hand_kept.replace(b"1996, 1, 6,\xed\x95", b"1996, 1,16,\xfa\xb1"))

    def test_half_width_kana_that_are_also_utf8_stay_cp932(self):
        # ﾐｽ is D0 BD and ﾃｽ C3 BD: each pair is also one UTF-8 character.
        original = sjis_file(["1996, 1, 5,ﾐｽ", "1996, 1, 6,ﾃｽ"])
        (self.data / "SCHE2.DAT").write_bytes(original)
        for kind in KINDS[:4]:
            (self.data / f"{kind}.DAT").write_bytes(b"")
        result = self.run_cli("check")
        self.assertEqual(result.returncode, 0, result.stdout.decode())
        result = self.edit("SCHE2", "append:1996, 1, 7,ﾃｽﾄ")
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertEqual((self.data / "SCHE2.DAT").read_bytes(),
                         original + sjis_file(["1996, 1, 7,ﾃｽﾄ"]))

    def test_edit_keeps_the_text_of_an_editor_that_failed_after_writing(self):
        self.write_samples()
        before = self.snapshot()
        for failure, said in (("3", "エディタが終了状態 3 で終わりました"),
                              ("kill", "エディタがシグナル 9 で止められました")):
            with self.subTest(failure):
                result = self.edit("MEMORIAL", "append:2001, 1, 1,二十一世紀",
                                   {"NEMIRO_TEST_FAIL": failure})
                self.assertEqual(result.returncode, 1)
                message = result.stderr.decode()
                self.assertIn(said, message)
                self.assertEqual(self.snapshot(), before)
                kept = [p for p in self.tmp.glob("nemiro-edit-*/MEMORIAL.DAT.txt")
                        if str(p) in message]
                self.assertEqual(len(kept), 1, message)
                self.assertIn("2001, 1, 1,二十一世紀", kept[0].read_text(encoding="utf-8"))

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

    def test_export_refuses_when_a_data_file_cannot_be_read(self):
        # A mistyped folder, one that holds no data files, and one file unreadable.
        self.write_samples()
        ics = self.tmp / "good.ics"
        ics.write_bytes(b"the user's good calendar")
        (self.tmp / "other").mkdir()
        (self.tmp / "half").mkdir()
        (self.tmp / "half" / "MEMORIAL.DAT").write_bytes(sjis_file(["1945, 8,15,終戦記念日"]))
        for name in ("dtaa", "other", "half"):
            with self.subTest(name):
                self.data = self.tmp / name
                for output in ([], ["-o", str(ics)]):
                    result = self.run_cli("export-ics", *output)
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stdout, b"")
                    # A folder that is not there at all is named as such before anything is read.
                    expected = (f"フォルダー「{self.data}」がありません" if name == "dtaa" else
                                f"フォルダー「{self.data}」のデータファイルを読めないため、"
                                "何も書き出していません")
                    self.assertIn(expected, result.stderr.decode())
                    self.assertEqual(ics.read_bytes(), b"the user's good calendar")
        self.assertEqual(sorted(p.name for p in self.tmp.iterdir()),
                         ["data", "good.ics", "half", "other"])

    def test_export_onto_a_pipe_writes_a_stream(self):
        self.write_samples()
        fifo = self.tmp / "pipe"
        os.mkfifo(fifo)
        # The reading end is open before the export, without waiting, so that a replaced
        # FIFO fails the test instead of hanging it.
        # The calendar of the samples fits in the pipe's buffer.
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        received = b""
        try:
            result = self.run_cli("export-ics", "-o", str(fifo))
            self.assertEqual(result.returncode, 0, result.stderr.decode())
            while chunk := os.read(reader, 65536):
                received += chunk
        except BlockingIOError:
            pass
        finally:
            os.close(reader)
        self.assertTrue(received.startswith(b"BEGIN:VCALENDAR\r\n"))
        self.assertTrue(received.endswith(b"END:VCALENDAR\r\n"))
        self.assertTrue(stat.S_ISFIFO(fifo.lstat().st_mode))
        # Standard output named as a file, here a pipe to this test.
        result = self.run_cli("export-ics", "-o", "/dev/stdout")
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertTrue(result.stdout.startswith(b"BEGIN:VCALENDAR\r\n"))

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

    def test_import_into_a_file_saved_as_utf8_is_refused(self):
        self.write_samples()
        utf8 = "1996, 1, 5,新年会\r\n".encode("utf-8")
        (self.data / "SCHE2.DAT").write_bytes(utf8)
        ics = self.tmp / "in.ics"
        ics.write_text(self.ICS, encoding="utf-8", newline="")
        said = self.run_cli("check").stdout.decode().splitlines()[0]
        self.assertTrue(said.startswith(f"{self.data / 'SCHE2.DAT'}: UTF-8 で保存されています。"))
        before = self.snapshot()
        for dry_run in ([], ["--dry-run"]):
            with self.subTest(dry_run=dry_run):
                result = self.run_cli("import-ics", *dry_run, str(ics))
                self.assertEqual(result.returncode, 1)
                self.assertIn(said.split(": ", 1)[1], result.stderr.decode())
                self.assertEqual(self.snapshot(), before)

    def test_import_not_a_calendar(self):
        bad = self.tmp / "bad.ics"
        bad.write_text("hello\n")
        result = self.run_cli("import-ics", str(bad))
        self.assertEqual(result.returncode, 1)
        self.assertIn("iCalendar", result.stderr.decode())
        self.assertEqual(self.snapshot(), {})

    def test_import_messages_show_the_files_controls_escaped(self):
        ics = self.tmp / "in.ics"
        ics.write_bytes(("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
                         "BEGIN:VEVENT\r\nUID:a\r\nDTSTART;VALUE=DATE:19960702\r\n"
                         "RRULE:FREQ=DAILY\r\nSUMMARY:\x1b]0;title\x07\x1b[2J\r\nEND:VEVENT\r\n"
                         "BEGIN:VEVENT\r\nUID:b\r\nDTSTART;TZID=\x1b[31m:19960702T090000\r\n"
                         "SUMMARY:bad \xff\xfe\r\nEND:VEVENT\r\n"
                         "END:VCALENDAR\r\n").encode("latin-1"))
        result = self.run_cli("import-ics", str(ics), "--dry-run")
        self.assertEqual(result.returncode, 1)
        errors = result.stderr.decode("utf-8")  # valid UTF-8 throughout
        self.assertNotIn("\x1b", errors)
        self.assertNotIn("\x07", errors)
        self.assertIn("in.ics:3: 「\\x1b]0;title\\x07\\x1b[2J」（1996-07-02）", errors)
        self.assertIn("時間帯「\\x1b[31m」", errors)
        self.assertIn("「bad \ufffd\ufffd」", errors)

        # A file that is no calendar names its line.
        ics.write_bytes(b"BEGIN:VCALENDAR\r\nBEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n")
        result = self.run_cli("import-ics", str(ics))
        self.assertEqual(result.returncode, 1)
        self.assertIn("in.ics:2: VCALENDAR の中に BEGIN:VCALENDAR があります。",
                      result.stderr.decode())

    def test_imports_refuse_files_over_the_limit_before_reading_them(self):
        self.write_samples()
        before = self.snapshot()
        huge = self.tmp / "huge"
        with open(huge, "wb") as f:
            f.truncate(50 << 30)  # sparse: no disk taken, and nothing to read in a test
        for command in ("import-ics", "import-holidays"):
            result = self.run_cli(command, str(huge))
            self.assertEqual(result.returncode, 1, command)
            self.assertIn("大きすぎます", result.stderr.decode(), command)
            self.assertIn("128 MiB", result.stderr.decode(), command)
            self.assertEqual(self.snapshot(), before, command)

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

    # --- month ---

    def month_blocks(self, text):
        """Each month's block: its title, grid rows and listed lines."""
        blocks = []
        for block in text.split("\n\n"):
            lines = block.split("\n")
            if lines[0].strip().endswith("月") and "年" in lines[0]:
                blocks.append({"title": lines[0], "header": lines[1], "rows": lines[2:],
                               "lines": []})
            else:
                blocks[-1]["lines"] = [line for line in lines if line]
        return blocks

    def test_month_grid_and_marks_agree_with_an_independent_calendar(self):
        import calendar
        import random
        rng = random.Random(5)

        def day():
            return rng.randint(1, 12), rng.randint(1, 28)
        files = {kind: [] for kind in KINDS}
        for i in range(8):
            (m, d), (m2, d2) = day(), day()
            y = rng.randint(1998, 2000)
            files["MEMORIAL"].append(f"{y - 30},{m:2},{d:2},記念{i}")
            files["EVENT1"].append(f"{m:2},{d:2},{m:2},{min(28, d + 3):2},頃,期間{i}")
            files["EVENT2"].append(f"{m2:2},{d2:2},毎年{i}")
            files["SCHE1"].append(f"{y},{m:2},{d:2},{y},{m:2},{min(28, d + 5):2},  ,予定{i}")
            files["SCHE2"].append(f"{y},{m2:2},{d2:2},一日{i}")
        files["EVENT1"].append("12,30, 1, 2,  ,年越し")
        for kind, lines in files.items():
            (self.data / f"{kind}.DAT").write_bytes(sjis_file(lines))

        result = self.run_cli("month", "1998-01", "--months", "36")
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        blocks = self.month_blocks(result.stdout.decode())
        self.assertEqual(len(blocks), 36)
        weeks = calendar.Calendar(firstweekday=6)
        for index, block in enumerate(blocks):
            year, month = 1998 + index // 12, index % 12 + 1
            with self.subTest(f"{year}-{month:02}"):
                self.assertEqual(block["title"].strip(), f"{year}年{month:2}月")
                self.assertEqual(block["header"], "日  月  火  水  木  金  土")
                grid = [[int(row[i:i + 2]) if row[i:i + 2].strip() else 0
                         for i in range(0, 28, 4)] for row in block["rows"]]
                self.assertEqual(grid, [list(w) for w in weeks.monthdayscalendar(year, month)])
                starred = {int(row[i:i + 2]) for row in block["rows"]
                           for i in range(0, len(row), 4) if row[i + 2:i + 3] == "*"}
                # The days the listed lines cover within the month.
                covered = set()
                last = calendar.monthrange(year, month)[1]
                for line in block["lines"]:
                    period = re.match(r"(..)\.(..)\(.\)から(..)\.(..)\(.\)", line)
                    start_month, start_day = int(line[0:2]), int(line[3:5])
                    first = start_day if start_month == month else 1
                    final = first
                    if period:
                        end_month, end_day = int(period[3]), int(period[4])
                        final = end_day if end_month == month else last
                    covered |= set(range(first, final + 1))
                self.assertEqual(starred, covered, block)
        # The period over the new year shows in both its months.
        self.assertIn("12.30(木)から 1. 2(日)まで  年越し", blocks[23]["lines"])
        self.assertIn("12.30(木)から 1. 2(日)まで  年越し", blocks[24]["lines"])

    def test_month_refused_says_what_is_wrong(self):
        cases = {
            "month 13": ("2026-13", "月「2026-13」の月 13 は 1 から 12 の範囲にありません。"),
            "month 00": ("2026-00", "月「2026-00」の月 0 は 1 から 12 の範囲にありません。"),
            "year 0": ("0000-05", "月「0000-05」の年 0 は 1 から 9999 の範囲にありません。"),
            "without its zero": ("2026-1", "月「2026-1」は YYYY-MM の形の月ではありません。"),
            "a date": ("2026-01-01", "月「2026-01-01」は YYYY-MM の形の月ではありません。"),
            "five digits": ("10000-01", "月「10000-01」は YYYY-MM の形の月ではありません。"),
            "a sign": ("2026-+1", "月「2026-+1」は YYYY-MM の形の月ではありません。"),
        }
        for name, (month, said) in cases.items():
            with self.subTest(name):
                result = self.run_cli("month", month)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stderr.decode().splitlines()[0], f"nemiro-cli: {said}")

    def test_months_stop_at_the_last_month_there_is(self):
        self.write_samples()
        cases = {
            "over the end": ("9999-11", "3", ["9999年11月", "9999年12月"],
                             "9999年12月までの 2 か月を表示しました"),
            "the last month alone": ("9999-12", "120", ["9999年12月"],
                                     "9999年12月までの 1 か月を表示しました"),
            "up to the end": ("9999-10", "3", ["9999年10月", "9999年11月", "9999年12月"], None),
        }
        for name, (month, count, titles, note) in cases.items():
            with self.subTest(name):
                result = self.run_cli("month", month, "--months", count)
                # What exists of what was asked is shown: no trouble, a note.
                self.assertEqual(result.returncode, 0, result.stderr.decode())
                blocks = self.month_blocks(result.stdout.decode())
                self.assertEqual([b["title"].strip() for b in blocks], titles)
                self.assertNotIn("10000", result.stdout.decode())
                if note:
                    self.assertEqual(len(result.stderr.decode().splitlines()), 1)
                    self.assertIn(note, result.stderr.decode())
                else:
                    self.assertEqual(result.stderr, b"")

    def test_month_missing_file_counts_as_empty_and_creates_nothing(self):
        self.write_samples()
        (self.data / "EVENT1.DAT").unlink()
        before = self.snapshot()
        result = self.run_cli("month", "1996-08")
        self.assertEqual(result.returncode, 1)
        errors = result.stderr.decode().splitlines()
        self.assertEqual(len(errors), 1, errors)
        self.assertIn("EVENT1.DAT", errors[0])
        self.assertEqual(self.month_blocks(result.stdout.decode())[0]["lines"], [
            " 8. 4(日)から 8.20(火)まで  研修",
            " 8.14(水)  阿賀野川の三尺玉花火",
            " 8.15(木)  終戦記念日（1945年から51年）",
        ])
        self.assertEqual(self.snapshot(), before)

    def test_month_on_a_terminal_and_this_month_by_default(self):
        import datetime
        import pty
        import zoneinfo
        self.write_samples()
        today = datetime.datetime.now(zoneinfo.ZoneInfo("Asia/Tokyo")).date()
        main, terminal = pty.openpty()
        try:
            process = subprocess.run([CLI, "month", "--folder", str(self.data)],
                                     env=dict(self.env, TERM="xterm"), stdin=subprocess.DEVNULL,
                                     stdout=terminal, stderr=subprocess.PIPE, timeout=30)
            os.close(terminal)
            terminal = None
            output = b""
            while True:
                try:
                    chunk = os.read(main, 65536)
                except OSError:  # the other end is closed
                    break
                if not chunk:
                    break
                output += chunk
        finally:
            if terminal is not None:
                os.close(terminal)
            os.close(main)
        self.assertEqual(process.returncode, 0, process.stderr.decode())
        text = output.decode().replace("\r\n", "\n")
        self.assertEqual(text.split("\n")[0].strip(), f"{today.year}年{today.month:2}月")
        self.assertEqual(text.split("\n")[1], "日 月 火 水 木 金 土")
        self.assertRegex(text, f"\x1b\\[(1;)?7m{today.day:2}\x1b\\[0m")
        self.assertNotIn("*", text)

        piped = self.run_cli("month")
        self.assertEqual(piped.returncode, 0)
        self.assertNotIn(b"\x1b", piped.stdout)
        self.assertEqual(piped.stdout.decode().split("\n")[0].strip(),
                         f"{today.year}年{today.month:2}月")

    def test_month_lists_holidays_once_imported_or_not(self):
        self.write_samples()
        with open(self.data / "SCHE2.DAT", "ab") as f:
            f.write("2027, 1,11,成人式\r\n".encode("cp932"))
        before = self.run_cli("month", "2027-01")
        self.assertEqual((before.returncode, before.stderr), (0, b""))
        block = self.month_blocks(before.stdout.decode())[0]
        # In date order with the records, each holiday first on its day.
        self.assertEqual(block["lines"], [
            "12. 5(土)から 3.25(木)頃まで  ほぼ冬の期間",
            " 1. 1(金)  元日（祝日）",
            " 1. 7(木)  平成最初の日（1989年から38年）",
            " 1.11(月)  成人の日（祝日）",
            " 1.11(月)  鏡開き、蔵開き",
            " 1.11(月)  成人式",
        ])

        csv = self.tmp / "holidays.csv"
        csv.write_bytes(f"{self.HOLIDAYS_HEADER}\r\n2027/1/1,元日\r\n2027/1/11,成人の日\r\n"
                        .encode("cp932"))
        imported = self.run_cli("import-holidays", str(csv))
        self.assertEqual(imported.returncode, 0, imported.stderr.decode())
        self.assertIn("成人の日".encode("cp932"), (self.data / "SCHE2.DAT").read_bytes())
        # The imported copies add nothing: the same bytes as before the import.
        after = self.run_cli("month", "2027-01")
        self.assertEqual((after.returncode, after.stderr, after.stdout),
                         (0, b"", before.stdout))


    HOLIDAYS_HEADER = "国民の祝日・休日月日,国民の祝日・休日名称"

    def test_import_holidays_refuses_what_is_not_the_list(self):
        self.write_samples()
        before = self.snapshot()
        ics = self.tmp / "in.ics"
        ics.write_text(self.ICS, encoding="utf-8")
        headerless = self.tmp / "headerless.csv"
        headerless.write_bytes("2027/1/1,元日\r\n2027/1/11,成人の日\r\n".encode("cp932"))
        utf16 = self.tmp / "utf16.csv"
        utf16.write_bytes(f"{self.HOLIDAYS_HEADER}\r\n2027/1/1,元日\r\n".encode("utf-16"))
        cases = {ics: "国民の祝日の CSV ではありません", headerless: "国民の祝日の CSV ではありません",
                 utf16: "UTF-16 には対応していません"}
        for file, message in cases.items():
            with self.subTest(file.name):
                result = self.run_cli("import-holidays", str(file))
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stdout, b"")
                errors = result.stderr.decode().splitlines()
                self.assertEqual(len(errors), 1, errors)
                self.assertTrue(errors[0].startswith(f"{file}: {message}"), errors[0])
                self.assertEqual(self.snapshot(), before)

    def test_import_holidays_counts_past_days_and_reads_lone_cr(self):
        csv = self.tmp / "cr.csv"
        csv.write_bytes(f"{self.HOLIDAYS_HEADER}\r1990/1/1,元日\r2999/1/1,元日\r2999/5/5,こども,の日\r"
                        .encode("cp932"))
        result = self.run_cli("import-holidays", str(csv))
        self.assertEqual(result.returncode, 1)  # the line with three fields was skipped
        self.assertIn(f"{csv}:4: 項目が 3 個あります", result.stderr.decode())
        self.assertIn("追加したもの 2 件（うち今日より前の日付 1 件）、すでにあるもの 0 件、"
                      "飛ばしたもの 1 件。", result.stdout.decode())
        self.assertEqual((self.data / "SCHE2.DAT").read_bytes(),
                         sjis_file(["1990, 1, 1,元日", "2999, 1, 1,元日"]))

    # --- failures the whole command line shares ---

    def test_missing_folder_is_one_line_before_anything_else(self):
        ics = self.tmp / "in.ics"
        ics.write_text(self.ICS, encoding="utf-8")
        script = self.tmp / "editor.py"
        script.write_text("open(__file__ + '.ran', 'w')\n", encoding="utf-8")
        env = dict(self.env, EDITOR=f"{sys.executable} {script}")
        missing = self.tmp / "missing"
        not_a_folder = self.tmp / "file"
        not_a_folder.write_text("x")
        commands = [["today"], ["check"], ["edit", "MEMORIAL"], ["export-ics"],
                    ["import-ics", str(ics)], ["import-holidays", str(ics)]]
        for folder, message in ((missing, f"フォルダー「{missing}」がありません。"),
                                (not_a_folder, f"「{not_a_folder}」はフォルダーではありません。")):
            for args in commands:
                with self.subTest(f"{folder.name} {args[0]}"):
                    result = self.run_cli(*args, "--folder", str(folder), env=env, folder=False)
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stdout, b"")
                    self.assertEqual(result.stderr.decode(), f"nemiro-cli: {message}\n")
        self.assertFalse(missing.exists())
        self.assertFalse(Path(f"{script}.ran").exists())

    def test_output_that_cannot_be_written_is_a_failure(self):
        self.write_samples()
        with open(self.data / "SCHE2.DAT", "ab") as f:
            f.write(sjis_file(["1996,13, 1,月が変"]))
        for args in (["--help"], ["--version"], ["today", "--help"], ["today"], ["check"],
                     ["export-ics"]):
            with self.subTest(" ".join(args)), open("/dev/full", "wb") as full:
                result = subprocess.run([CLI, *args, "--folder", str(self.data)], env=self.env,
                                        stdout=full, stderr=subprocess.PIPE, timeout=30)
                self.assertEqual(result.returncode, 1, result.stderr.decode())
                self.assertIn("nemiro-cli: 標準出力に書き込めません。", result.stderr.decode())

    def test_a_save_refused_by_a_held_lock_counts_the_records_it_could_not_write(self):
        import fcntl
        self.write_samples()
        before = self.snapshot()
        ics = self.tmp / "three.ics"
        events = "".join(
            f"BEGIN:VEVENT\r\nUID:{n}\r\nDTSTAMP:20240101T000000Z\r\n"
            f"DTSTART;VALUE=DATE:1996070{n}\r\nSUMMARY:予定{n}\r\nEND:VEVENT\r\n" for n in (1, 2, 3))
        ics.write_text("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n" + events +
                       "END:VCALENDAR\r\n", encoding="utf-8")
        with open(self.data / ".SCHE2.DAT.lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            result = self.run_cli("import-ics", str(ics))
        self.assertEqual(result.returncode, 1)
        self.assertIn("SCHE2.DAT", result.stderr.decode())
        self.assertIn("追加したもの 0 件、すでにあるもの 0 件、飛ばしたもの 0 件、"
                      "書き込めなかったもの 3 件。", result.stdout.decode())
        self.assertEqual(self.snapshot(), before)

    def test_export_and_check_give_the_same_reason(self):
        self.write_samples()
        with open(self.data / "MEMORIAL.DAT", "ab") as f:
            f.write(sjis_file(["   0, 1, 1,年がない"]))
        reason = "日付の年 0 は 1 から 9999 の範囲にありません"
        memorial = self.data / "MEMORIAL.DAT"
        check = self.run_cli("check")
        self.assertIn(f"{memorial}:5: {reason}。\n", check.stdout.decode())
        export = self.run_cli("export-ics")
        self.assertEqual(export.returncode, 1)
        self.assertIn(f"{memorial}:5: 日付にならないため書き出しません（{reason}）。\n",
                      export.stderr.decode())

    def test_options_are_named_as_typed(self):
        cases = {("export-ics", "-o"): "オプション「-o」には値が必要です。",
                 ("export-ics", "--output"): "オプション「--output」には値が必要です。",
                 ("check", "-n"): "オプション「-n」は check では使えません。",
                 ("check", "--dry-run"): "オプション「--dry-run」は check では使えません。"}
        for args, message in cases.items():
            with self.subTest(" ".join(args)):
                result = self.run_cli("--folder", str(self.data), *args, folder=False)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stderr.decode().splitlines()[0], f"nemiro-cli: {message}")

    def test_man_page_has_no_warnings_and_fits_80_columns(self):
        import unicodedata
        groff = shutil.which("groff")
        if groff is None:
            self.skipTest("groff is not installed")
        page = Path(CLI).parent / "nemiro-cli.1"
        result = subprocess.run([groff, "-k", "-ww", "-man", "-Tutf8", "-rLL=80n", str(page)],
                                capture_output=True, env=dict(self.env, LANG="C.UTF-8"),
                                timeout=30)
        self.assertEqual(result.stderr.decode(), "")
        text = re.sub(".\b", "", result.stdout.decode())  # overstriking for bold and underline
        for line in text.splitlines():
            width = sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in line)
            self.assertLessEqual(width, 80, line)
        self.assertIn("-V, --version", text)
        version = self.run_cli("--version", folder=False).stdout.decode().split()[-1]
        self.assertIn(f'"nemiro {version}"', page.read_text(encoding="utf-8").splitlines()[0])

if __name__ == "__main__":
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=1)
