"""Release to a real server: a second Quellpost (--esmtp --smtps, a certificate made for the test)
is the target. Usage: release_test.py QUELLPOST_BINARY [unittest args]"""
import json
import os
import re
import smtplib
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "api"))
from fixture import Quellpost  # noqa: E402

BINARY = None
#A dot at the start of a line, a long line, 8 - bit text and a bare CR : each must arrive as it was kept.
MESSAGE = (b"From: App <app@example.com>\r\nTo: user@example.com\r\nSubject: release me\r\n"
           b"MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
           b".a line that starts with a dot\r\n..two dots\r\n" + b"x" * 990 + b"\r\n"
           b"caf\xc3\xa9 cr\rin the middle\r\n\r\nend\r\n")


def certificate(directory, name):
    cert, key = os.path.join(directory, name + ".pem"), os.path.join(directory, name + ".key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    return cert, key


class ReleaseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.TemporaryDirectory()
        cls.cert, cls.key = certificate(cls.directory.name, "target")
        cls.other, _ = certificate(cls.directory.name, "other")
        cls.login = os.path.join(cls.directory.name, "login")
        with open(cls.login, "w", encoding="ascii") as f:
            f.write("relay-user:s3cret:with colon\n")

    @classmethod
    def tearDownClass(cls):
        cls.directory.cleanup()

    def start(self, *options):
        server = Quellpost(BINARY, *options)
        self.addCleanup(self.stopped, server)
        return server

    def stopped(self, server):
        if server.process.poll() is None:
            code, stderr = server.stop()
            self.assertEqual(code, 0, stderr[-4000:])  # a sanitizer's report says why

    def target(self, *options):
        server = self.start("--esmtp", "--smtps", "127.0.0.1:0", "--tls-cert", self.cert, "--tls-key", self.key,
                            *options)
        server.smtps_port = int(re.search(rb"first byte on 127\.0\.0\.1 port (\d+)", server.output[0]).group(1))
        return server

    def source(self, url, *options):
        server = self.start("--relay", url, "--relay-allow", r".*@example\.(com|org)", "--relay-timeout", "5",
                            *options)
        with smtplib.SMTP("127.0.0.1", server.smtp_port, timeout=30) as smtp:
            smtp.sendmail("app@example.com", ["user@example.com"], MESSAGE)
        server.id = json.loads(server.request("/api/v1/messages")[2])["messages"][0]["ID"]
        return server

    def release(self, server, *to):
        status, _, body = server.request(f"/api/v1/message/{server.id}/release", "POST",
                                         json.dumps({"To": list(to)}).encode())
        return status, body.decode()

    def messages(self, server):
        return json.loads(server.request("/api/v1/messages")[2])["messages"]

    def test_arrives_byte_for_byte_over_starttls_and_implicit_tls_with_a_login(self):
        target = self.target()
        for scheme, port in (("smtp", target.smtp_port), ("smtps", target.smtps_port)):
            with self.subTest(scheme=scheme):
                source = self.source(f"{scheme}://127.0.0.1:{port}", "--relay-ca", self.cert,
                                     "--relay-auth", self.login)
                self.assertEqual(self.release(source, "ann@example.com", "bob@example.org"), (200, "ok"))
                arrived = self.messages(target)[0]["ID"]
                sent = source.request(f"/api/v1/message/{source.id}/raw")[2]
                self.assertEqual(sent, MESSAGE)
                self.assertEqual(target.request(f"/api/v1/message/{arrived}/raw")[2], sent)
                envelope = json.loads(target.request(f"/api/v1/message/{arrived}/envelope")[2])
                self.assertEqual((envelope["From"], envelope["To"], envelope["Username"]),
                                 ("<app@example.com>", ["<ann@example.com>", "<bob@example.org>"], "relay-user"))
                source.stop()
                self.assertRegex(source.log, rf"Release of message {source.id} to ann@example.com, bob@example.org: "
                                             rf"sent to 127\.0\.0\.1:{port}\.")
        target.stop()
        self.assertEqual(target.log.count("Logged in as relay-user ("), 2)

    def test_refusals_are_reported_once_and_send_nothing(self):
        refusing = self.target("--chaos-triggers", "recipient:550:100")
        source = self.source(f"smtp://127.0.0.1:{refusing.smtp_port}", "--relay-ca", self.cert)
        rows = [
            (("eve@evil.net",), 400, "not allowed by --relay-allow: eve@evil.net"),
            (("ann@example.com", "ann@example.com.evil.net"), 400, "not allowed by --relay-allow: ann@example.com.evil.net"),
            (("Ann <ann@example.com>",), 400, "not an address: Ann <ann@example.com>"),
            ((), 400, "no recipient given"),
            (("ann@example.com",), 502, "the relay refused: 550 Chaos recipient error"),
        ]
        for to, status, text in rows:
            with self.subTest(to=to):
                code, body = self.release(source, *to)
                self.assertEqual(code, status, body)
                self.assertEqual(json.loads(body)["Error"], text)
        self.assertEqual(source.request("/api/v1/message/999/release", "POST", b'{"To":["a@example.com"]}')[0], 404)
        self.assertEqual(source.request(f"/api/v1/message/{source.id}/release", "POST", b'{"To":"a@example.com"}')[0],
                         400)
        self.assertEqual(self.messages(refusing), [])
        source.stop()
        self.assertEqual(source.log.count("550 Chaos recipient error"), 1)
        self.assertEqual(source.log.count("refused: not allowed"), 2)

    def test_a_certificate_that_does_not_verify_is_refused_unless_insecure(self):
        target = self.target()
        for options, status in ((("--relay-ca", self.other), 502), ((), 502), (("--relay-insecure",), 200)):
            with self.subTest(options=options):
                source = self.source(f"smtps://127.0.0.1:{target.smtps_port}", *options)
                code, body = self.release(source, "ann@example.com")
                self.assertEqual(code, status, body)
                if status == 502:
                    self.assertIn("the relay's certificate does not verify", json.loads(body)["Error"])
        self.assertEqual(len(self.messages(target)), 1)

    def test_plain_relay_without_starttls_is_refused_unless_asked_for(self):
        plain = self.start()  # the plain dialogue offers no STARTTLS
        source = self.source(f"smtp://127.0.0.1:{plain.smtp_port}")
        code, body = self.release(source, "ann@example.com")
        self.assertEqual((code, json.loads(body)["Error"]),
                         (502, "the relay does not offer STARTTLS (--relay-plain sends in the clear)"))
        source = self.source(f"smtp://127.0.0.1:{plain.smtp_port}", "--relay-plain")
        self.assertEqual(self.release(source, "ann@example.com"), (200, "ok"))
        self.assertEqual(plain.request(f"/api/v1/message/{self.messages(plain)[0]['ID']}/raw")[2], MESSAGE)

    def test_a_server_that_never_answers_times_out_and_the_program_goes_on(self):
        silent = socket.socket()
        silent.bind(("127.0.0.1", 0))
        silent.listen(8)
        self.addCleanup(silent.close)
        held = []
        threading.Thread(target=lambda: held.append(silent.accept()[0]), daemon=True).start()
        self.addCleanup(lambda: [connection.close() for connection in held])
        source = self.source(f"smtp://127.0.0.1:{silent.getsockname()[1]}", "--relay-timeout", "2")
        outcome = []
        started = time.monotonic()
        releasing = threading.Thread(target=lambda: outcome.append(self.release(source, "ann@example.com")))
        releasing.start()
        while not held and time.monotonic() - started < 5:
            time.sleep(0.01)
        asked = time.monotonic()
        self.assertEqual(source.request("/api/v1/messages")[0], 200)
        self.assertLess(time.monotonic() - asked, 1.0, "the event loop waited for the relay")
        releasing.join(timeout=20)
        self.assertLess(time.monotonic() - started, 10)
        code, body = outcome[0]
        self.assertEqual((code, json.loads(body)["Error"]), (502, "the relay did not answer within 2 seconds"))

    def test_a_relay_url_that_does_not_parse_ends_the_start(self):
        for url in ("smtp://user:password@mail.example.com", "mail.example.com:25", "smtp://[::1:25", "smtp://h:99999"):
            with self.subTest(url=url):
                run = subprocess.run([BINARY, "--headless", "--relay", url, "--relay-allow", "x"],
                                     capture_output=True, text=True, timeout=30)
                self.assertEqual(run.returncode, 2)
                self.assertIn("--relay takes smtp://HOST[:PORT] or smtps://HOST[:PORT]", run.stderr)


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main(verbosity=2)
