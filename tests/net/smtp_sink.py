"""A mail server on loopback for the SMTP tests.

Usage: smtp_sink.py PORT OUTFILE [USER PASSWORD]

Takes every mail, parses it with the standard library's MIME parser and appends one JSON line
to OUTFILE: the envelope, the decoded headers and every leaf part (its type, file name and
base64 content). With USER and PASSWORD it requires AUTH and refuses other credentials.
Prints "ready" once it listens; runs until it is terminated.
"""

import base64
import json
import os
import signal
import sys
import threading
from email import policy
from email.parser import BytesParser

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult


class Sink:
    def __init__(self, out):
        self.out = out

    async def handle_DATA(self, server, session, envelope):
        msg = BytesParser(policy=policy.default).parsebytes(envelope.original_content)
        parts = []
        for part in msg.walk():
            if part.is_multipart():
                continue
            parts.append({
                "type": part.get_content_type(),
                "filename": part.get_filename(),
                "content": base64.b64encode(part.get_payload(decode=True)).decode(),
            })
        record = {
            "from": envelope.mail_from,
            "rcpt": envelope.rcpt_tos,
            "login": session.auth_data.login.decode() if session.auth_data else None,
            "headers": {k: str(v) for k, v in msg.items()},
            "parts": parts,
        }
        with open(self.out, "a", encoding="utf-8") as f:
            f.write(json.dumps(record) + "\n")
        return "250 OK"


def main():
    port, out = int(sys.argv[1]), sys.argv[2]
    kwargs = {}
    if len(sys.argv) > 4:
        user, password = sys.argv[3].encode(), sys.argv[4].encode()

        def authenticator(server, session, envelope, mechanism, auth_data):
            ok = auth_data.login == user and auth_data.password == password
            return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

        kwargs = {"authenticator": authenticator, "auth_required": True,
                  "auth_require_tls": False}
    controller = Controller(Sink(out), hostname="127.0.0.1", port=port, **kwargs)
    controller.start()
    print("ready", flush=True)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    # A test that dies without ending the sink (a sanitizer abort) must not leave it behind:
    # it would hold the test's output open and keep the test runner waiting.
    parent = os.getppid()
    while not stop.wait(0.5):
        if os.getppid() != parent:
            break
    controller.stop()


if __name__ == "__main__":
    main()
