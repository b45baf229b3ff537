#!/usr/bin/env python3
"""nemiro-cli sync with a calendar over TLS whose certificate no public CA has signed.

Usage: tls_programs.py PATH_TO_NEMIRO_CLI

Each test starts Debian's radicale with TLS on 127.0.0.1 with a free port and a temporary
storage folder, and stops it by its PID. The certificates are made with the openssl command in
the test's folder: a CA and a certificate from it for 127.0.0.1 and localhost, another CA, a
self-signed certificate, and one from the first CA for another host name.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path
from sync_support import free_port, listens, start_server, stop_server

CLI = None
USER, PASSWORD = "tanaka", "kasumi-ga-seki 7"
KINDS = ["MEMORIAL", "EVENT1", "EVENT2", "SCHE1", "SCHE2"]
SAMPLE = {
    "MEMORIAL": ["1945, 8,15,終戦記念日"],
    "EVENT2": [" 1,11,鏡開き、蔵開き"],
    "SCHE2": ["2027, 1, 5,総務部、営業部合同新年会", "2027, 1,21,ボーリング大会"],
}
EVENTS = sum(len(lines) for lines in SAMPLE.values())
UNCHANGED = "送信 0 件、受信 0 件、削除 0 件、競合 0 件"


def openssl(folder, *args):
    subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True)


def fingerprint(path):
    """The SHA-256 fingerprint as `openssl x509 -noout -fingerprint -sha256` prints it."""
    out = subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", str(path)],
                         check=True, capture_output=True, text=True).stdout
    return out.strip().split("=", 1)[1]


class Pki:
    """The test's certificates, each NAME.pem with its NAME.key, in `folder`."""

    EC = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "30"]
    HERE = "subjectAltName=IP:127.0.0.1,DNS:localhost"

    def __init__(self, folder):
        self.folder = Path(folder)
        self.folder.mkdir()
        self.ca("ca", "Nemiro Test CA")
        self.ca("other-ca", "Another Test CA")
        self.issued("server", "127.0.0.1", self.HERE)
        self.issued("elsewhere", "calendar.example", "subjectAltName=DNS:calendar.example")
        openssl(self.folder, "req", "-x509", *self.EC, "-keyout", "self.key", "-out", "self.pem",
                "-subj", "/CN=127.0.0.1", "-addext", self.HERE)

    def ca(self, name, common_name):
        openssl(self.folder, "req", "-x509", *self.EC, "-keyout", f"{name}.key",
                "-out", f"{name}.pem", "-subj", f"/CN={common_name}")

    def issued(self, name, common_name, names):
        (self.folder / f"{name}.ext").write_text(names + "\n")
        openssl(self.folder, "req", "-new", *self.EC, "-keyout", f"{name}.key",
                "-out", f"{name}.csr", "-subj", f"/CN={common_name}")
        openssl(self.folder, "x509", "-req", "-in", f"{name}.csr", "-CA", "ca.pem",
                "-CAkey", "ca.key", "-CAcreateserial", "-days", "30", "-extfile", f"{name}.ext",
                "-out", f"{name}.pem")

    def __getitem__(self, name):
        return self.folder / name


class Radicale:
    """radicale over TLS with `certificate` (a Pki name), htpasswd authentication, and the
    calendar `nemiro` made in its storage before it starts."""

    def __init__(self, folder, pki, certificate):
        self.folder = Path(folder)
        self.folder.mkdir()
        self.port = free_port()
        self.log = self.folder / "log"
        users = self.folder / "users"
        subprocess.run(["htpasswd", "-B", "-b", "-c", str(users), USER, PASSWORD], check=True,
                       capture_output=True)
        self.calendars = self.folder / "collections" / "collection-root" / USER
        calendar = self.calendars / "nemiro"
        calendar.mkdir(parents=True)
        (calendar / ".Radicale.props").write_text('{"tag": "VCALENDAR"}')
        config = self.folder / "config"
        config.write_text(
            f"[server]\nhosts = 127.0.0.1:{self.port}\nssl = True\n"
            f"certificate = {pki[certificate + '.pem']}\nkey = {pki[certificate + '.key']}\n"
            f"[auth]\ntype = htpasswd\nhtpasswd_filename = {users}\nhtpasswd_encryption = bcrypt\n"
            f"[storage]\nfilesystem_folder = {self.folder / 'collections'}\n"
            "[rights]\ntype = owner_only\n[logging]\nlevel = info\n")
        self.process = start_server(["radicale", "--config", str(config)], self.log, "radicale",
                                    lambda: listens(self.port))

    def stop(self):
        stop_server(self.process)
        self.process = None

    def url(self, host="127.0.0.1"):
        return f"https://{host}:{self.port}/{USER}/nemiro/"

    def requests(self):
        return re.findall(r"\] ([A-Z]+) request for ", self.log.read_text())

    def stored(self):
        return len(list((self.calendars / "nemiro").glob("*.ics")))


class TlsCase(unittest.TestCase):
    def setUp(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="nemiro-tls-test-"))
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.pki = Pki(self.tmp / "pki")
        self.home = self.tmp / "home"
        self.home.mkdir()
        self.secret = self.tmp / "secret"
        self.secret.write_text(PASSWORD + "\n")
        self.folders = 0

    def server(self, certificate):
        server = Radicale(self.tmp / f"server-{certificate}", self.pki, certificate)
        self.addCleanup(server.stop)
        return server

    def folder(self):
        self.folders += 1
        folder = self.tmp / f"desk{self.folders}"
        folder.mkdir()
        for kind in KINDS:
            lines = SAMPLE.get(kind, [])
            (folder / f"{kind}.DAT").write_bytes("".join(l + "\r\n" for l in lines).encode("cp932"))
        return folder

    def files(self, folder):
        """The data files and the state, byte for byte (the lock file is made by any run)."""
        names = [f"{kind}.DAT" for kind in KINDS] + [".nemiro-sync"]
        return {name: (folder / name).read_bytes() for name in names if (folder / name).exists()}

    def sync(self, folder, server, ca_cert=None, *args, status=0, host="127.0.0.1", wrap=()):
        command = [*wrap, CLI, "-d", str(folder), "sync", "--url", server.url(host), "--user",
                   USER, "--password-command", f"cat '{self.secret}'", *args]
        if ca_cert is not None:
            command += ["--ca-cert", str(ca_cert)]
        env = dict(os.environ, HOME=str(self.home), TZ="Asia/Tokyo", LC_ALL="C.UTF-8")
        result = subprocess.run(command, capture_output=True, env=env, stdin=subprocess.DEVNULL,
                                timeout=120)
        out, err = result.stdout.decode(), result.stderr.decode()
        self.assertNotIn("Sanitizer", err)  # a sanitizer's own exit status can look like ours
        self.assertEqual(result.returncode, status, f"stdout:\n{out}\nstderr:\n{err}")
        return out, err

    def assert_refused(self, folder, server, ca_cert, says, **kwargs):
        """A refused run: the message, nothing changed here, nothing reached the server."""
        before, requests = self.files(folder), server.requests()
        _, err = self.sync(folder, server, ca_cert, status=1, **kwargs)
        for part in says:
            self.assertIn(part, err)
        self.assertEqual(self.files(folder), before)
        self.assertEqual(server.requests(), requests)
        return err


class TrustTest(TlsCase):
    def test_a_house_ca(self):
        server = self.server("server")
        desk = self.folder()
        shown = fingerprint(self.pki["server.pem"])
        with self.subTest("not trusted without --ca-cert"):
            self.assert_refused(desk, server, None, [
                "サーバーの証明書を信頼できません", "発行先: CN = 127.0.0.1",
                f"SHA-256 フィンガープリント: {shown}", "--ca-cert FILE"])
        with self.subTest("another CA's certificate given"):
            self.assert_refused(desk, server, self.pki["other-ca.pem"], [
                "--ca-cert で指定した証明書では確かめられません", shown, "--ca-cert FILE"])
        with self.subTest("the CA's certificate given"):
            self.sync(desk, server, self.pki["ca.pem"])
            self.assertEqual(server.stored(), EVENTS)
            self.assertIn(b"BEGIN CERTIFICATE", (desk / ".nemiro-sync").read_bytes())
        with self.subTest("kept for the next run"):
            out, _ = self.sync(desk, server)
            self.assertIn(UNCHANGED, out)
        with self.subTest("another file given later is used in its place"):
            self.assert_refused(desk, server, self.pki["other-ca.pem"],
                                ["--ca-cert で指定した証明書では確かめられません"])
        both = self.pki["both.pem"]
        both.write_bytes(self.pki["other-ca.pem"].read_bytes() + self.pki["ca.pem"].read_bytes())
        for name, file, host in [
            ("the server's own certificate given", "server.pem", "127.0.0.1"),
            ("the CA among other certificates", "both.pem", "127.0.0.1"),
            ("the server by its DNS name", "ca.pem", "localhost"),
        ]:
            with self.subTest(name):
                out, _ = self.sync(self.folder(), server, self.pki[file], host=host)
                self.assertIn(UNCHANGED, out)  # the same records found on the server

    def test_a_self_signed_certificate(self):
        server = self.server("self")
        desk = self.folder()
        self.assert_refused(desk, server, None, [
            "サーバーの証明書を信頼できません",
            f"SHA-256 フィンガープリント: {fingerprint(self.pki['self.pem'])}", "--ca-cert FILE"])
        self.sync(desk, server, self.pki["self.pem"])
        self.assertEqual(server.stored(), EVENTS)

    def test_a_certificate_for_another_name(self):
        server = self.server("elsewhere")
        self.assert_refused(self.folder(), server, self.pki["ca.pem"], [
            "サーバーの証明書は別の名前のためのものです", "発行先: CN = calendar.example",
            "DNS:calendar.example", "「127.0.0.1」"])

    def test_what_is_no_certificate_is_refused_before_any_request(self):
        server = self.server("server")
        der = self.pki["ca.der"]
        openssl(self.pki.folder, "x509", "-in", "ca.pem", "-outform", "der", "-out", "ca.der")
        for name, file, says in [
            ("the server's key", self.pki["server.key"], "秘密鍵が含まれています"),
            ("a request", self.pki["server.csr"], "証明書ではないもの"),
            ("a certificate in DER", der, "DER 形式"),
        ]:
            with self.subTest(name):
                desk = self.folder()
                self.assert_refused(desk, server, file, [says])
                self.assertFalse((desk / ".nemiro-sync").exists())

    def test_the_systems_cas_are_set_aside(self):
        """The CA made here stands in for one the system trusts, in a private mount namespace
        with a folder of our own on /etc/ssl/certs: once in the bundle file, once in the hashed
        folder beside it. Trusted there without --ca-cert; with another CA's file, refused."""
        if subprocess.run(["unshare", "--mount", "true"], capture_output=True).returncode != 0:
            self.skipTest("no mount namespace here (unshare --mount)")
        server = self.server("server")
        for number, (where, bundle, hashed) in enumerate([
            ("in the bundle file", "ca.pem", None),
            ("in the hashed folder", "other-ca.pem", "ca.pem"),
        ]):
            with self.subTest(where):
                system = self.tmp / f"system{number}"
                system.mkdir()
                shutil.copy(self.pki[bundle], system / "ca-certificates.crt")
                if hashed:
                    shutil.copy(self.pki[hashed], system / "trusted.pem")
                    subprocess.run(["openssl", "rehash", str(system)], check=True,
                                   capture_output=True)
                wrap = ["unshare", "--mount", "sh", "-c",
                        'mount --bind "$0" /etc/ssl/certs && exec "$@"', str(system)]
                self.sync(self.folder(), server, None, "--dry-run", wrap=wrap)
                self.assert_refused(self.folder(), server, self.pki["other-ca.pem"],
                                    ["--ca-cert で指定した証明書では確かめられません"], wrap=wrap)


def main():
    global CLI
    CLI = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
