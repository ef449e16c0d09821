"""Mailing an "Email" job page by page: a signed-in person asks for it, and a mail server on
loopback receives one mail per addressed page, each carrying that page alone as a sound PDF."""
import email
import json
import socket
import subprocess
import threading
import time
import uuid
import zlib
from email import policy

from aiosmtpd.controller import Controller
from conftest import database, pdf_file, signed_in
from test_job_list import add_blob
from test_submit import access_token


class Inbox:
    def __init__(self):
        self.mails = []
        self.lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.mails.append((envelope.rcpt_tos, envelope.original_content))
        return "250 OK"

    def wait(self, count, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                if len(self.mails) >= count:
                    return list(self.mails)
            time.sleep(0.05)
        return list(self.mails)


def job_pdf(tmp_path, labels):
    """Three pages in a font of their own, "Shelf one" to "Shelf three", with the job metadata."""
    objects = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R 6 0 R 8 0 R] /Count 3 >>",
               "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"]
    for number, word in enumerate(("one", "two", "three")):
        content = f"BT /F1 18 Tf 20 40 Td (Shelf {word}) Tj ET".encode()
        objects.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] /Contents {6 + 2 * number - 1} 0 R"
                       " /Resources << /Font << /F1 3 0 R >> >> >>")
        objects.append(f"<< /Length {len(content)} >>\nstream\n{content.decode()}\nendstream")
    body = pdf_file(objects)
    plain, meta, out = tmp_path / "plain.pdf", tmp_path / "esl.json.gz", tmp_path / "job.pdf"
    plain.write_bytes(body)
    meta.write_bytes(zlib.compress(json.dumps({"type": "Email", "labels": labels}).encode()))
    subprocess.run(["qpdf", str(plain), "--add-attachment", str(meta), "--key=esl.json.gz", "--", str(out)],
                   check=True)
    return out.read_bytes()


def test_the_pages_of_an_email_job_reach_their_addresses(start_server, site, dravo_bin, tmp_path):
    inbox = Inbox()
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    sink = Controller(inbox, hostname="127.0.0.1", port=port)
    sink.start()
    try:
        server = start_server(extra={
            "email": {"smtpServer": "127.0.0.1", "smtpPort": port, "smtpUser": "", "smtpPassword": "",
                      "sender": "dravo@example.com", "requireAuthentication": False,
                      "requireTransportSecurity": False},
            "mail": {"welcomeMail": False, "fromAddr": "", "splitFromAddr": "Labels for %s <labels@example.com>", "splitReplaceFrom": "@",
                     "splitReplaceTo": " at "}})
        url = server.wait_listening()[0]
        access_token(url, site, dravo_bin)  # makes the operator "ops@x"

        pdf = job_pdf(tmp_path, {"3": {"target": "store-b@example.com"}, "1": {"target": "store-a@example.com"},
                                 "2": {"target": "not mailed"}})
        key = str(uuid.uuid4())
        href = add_blob(site, key, pdf, "application/pdf")
        job = str(uuid.uuid4())
        with database(site) as db:
            db.execute("insert into JobQueue (key_name, id, href, storage, description, size, timestamp, status,"
                       " updated) values (?, ?, ?, ?, 'Shelf labels', 3, '2026-03-01 08:00:00', 'Email',"
                       " '2026-03-01 08:00:00')", (job, job, href, key))

        person = signed_in(url, "ops@x", "ops-Pass")
        page = person.post(url + "/splitMail", data={"id": job, "subject": "Preise für Filiale",
                                                     "body": "Neue Etiketten", "filename": "Etikett ä.pdf"},
                           timeout=10)
        assert page.status_code == 200 and "</html>" in page.text

        mails = inbox.wait(2)
        time.sleep(0.5)  # nothing more comes: the third page names no address
        assert [rcpt for rcpt, _ in inbox.mails] == [["store-b@example.com"], ["store-a@example.com"]]
        for (_, raw), text in zip(mails, ("Shelf three", "Shelf one")):
            mail = email.message_from_bytes(raw, policy=policy.default)
            assert mail["Subject"] == "Preise für Filiale"
            assert mail["Reply-To"] == "ops@x"
            assert mail["From"].addresses[0].display_name == "Labels for ops at x"
            parts = [p for p in mail.walk() if not p.is_multipart()]
            assert parts[0].get_content().strip() == "Neue Etiketten"
            assert parts[1].get_filename() == "Etikett ä.pdf"
            attached = tmp_path / "page.pdf"
            attached.write_bytes(parts[1].get_payload(decode=True))
            subprocess.run(["qpdf", "--check", str(attached)], check=True, capture_output=True)
            pages = subprocess.run(["qpdf", "--show-npages", str(attached)], check=True, capture_output=True,
                                   text=True).stdout
            assert pages.strip() == "1"
            shown = subprocess.run(["pdftotext", str(attached), "-"], check=True, capture_output=True,
                                   text=True).stdout
            assert shown.strip() == text
        with database(site) as db:
            assert db.execute("select status from JobQueue where key_name = ?", (job,)).fetchone()[0] == "Email"
    finally:
        sink.stop()
