#!/usr/bin/python3
"""Reads the mails that smtp_service.py stored and decodes them.

    from mail_reader import read_mails
    for m in read_mails(maildir):
        m.subject      the Subject decoded (RFC 2047 encoded words)
        m.body         the body decoded (base64 or quoted-printable) as text;
                       of a multipart message, its first part
        m.raw          the message bytes exactly as received
        m.headers      [(name, value), ...] as received, unfolded
        m.content_type the Content-Type value of the body (the first part)
        m.top_content_type  the message's own Content-Type
        m.attachments  [(file name, content type, bytes), ...] after the body
        m.envelope     {"mail_from", "rcpt_tos", "ehlo", "tls", "login", "peer", "time"}

Run alone (for the demo): mail_reader.py MAILDIR prints every mail decoded.
"""

import email
import email.header
import email.policy
import json
import os
import sys


class Mail:
    def __init__(self, path_eml, envelope):
        self.path = path_eml
        with open(path_eml, "rb") as f:
            self.raw = f.read()
        self.envelope = envelope
        self.message = email.message_from_bytes(self.raw, policy=email.policy.compat32)
        self.headers = [(k, v) for k, v in self.message.items()]
        self.top_content_type = self.message.get("Content-Type")
        self.raw_subject = self.message.get("Subject", "")
        self.subject = decode_words(self.raw_subject)
        body_part = self.message
        self.attachments = []
        if self.message.is_multipart():
            parts = self.message.get_payload()
            body_part = parts[0]
            for p in parts[1:]:
                self.attachments.append((p.get_filename(), p.get_content_type(), p.get_payload(decode=True) or b""))
        self.body_part = body_part
        self.content_type = body_part.get("Content-Type")
        payload = body_part.get_payload(decode=True) or b""
        charset = body_part.get_content_charset() or "utf-8"
        self.body_bytes = payload
        self.body = payload.decode(charset, errors="replace")

    @property
    def mail_from(self):
        return self.envelope.get("mail_from")

    @property
    def rcpt_tos(self):
        return self.envelope.get("rcpt_tos", [])

    def header(self, name):
        return self.message.get(name)

    def body_lines(self):
        """The encoded body lines as sent (for line-length checks); of a
        multipart message, those of its first part."""
        head, _, body = self.raw.partition(b"\r\n\r\n")
        if self.message.is_multipart():
            boundary = self.message.get_boundary().encode()
            first = body.split(b"--" + boundary)[1]
            _, _, body = first.partition(b"\r\n\r\n")
            body = body.rstrip(b"\r\n")
        return body.split(b"\r\n") if body else []

    def __repr__(self):
        return f"Mail(subject={self.subject!r}, from={self.mail_from!r}, to={self.rcpt_tos!r})"


def decode_words(value):
    parts = []
    for text, charset in email.header.decode_header(value):
        if isinstance(text, bytes):
            parts.append(text.decode(charset or "ascii", errors="replace"))
        else:
            parts.append(text)
    return "".join(parts)


def read_mails(maildir):
    """Every complete stored mail, oldest first."""
    out = []
    if not os.path.isdir(maildir):
        return out
    for name in sorted(os.listdir(maildir)):
        # A mail is NNNN.eml with NNNN.json beside it; auth.jsonl and
        # sessions.json are the stand-in's own logs.
        if not name.endswith(".json") or not name[:-5].isdigit():
            continue
        base = os.path.join(maildir, name[:-5])
        with open(base + ".json", encoding="utf-8") as f:
            env = json.load(f)
        out.append(Mail(base + ".eml", env))
    return out


def read_auth_attempts(maildir):
    path = os.path.join(maildir, "auth.jsonl")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def main():
    if len(sys.argv) != 2:
        print("usage: mail_reader.py MAILDIR", file=sys.stderr)
        return 2
    mails = read_mails(sys.argv[1])
    if not mails:
        print("(no mail)")
    for m in mails:
        print(f"From: {m.mail_from}")
        print(f"To: {', '.join(m.rcpt_tos)}")
        print(f"Subject: {m.subject}")
        print(f"TLS: {'yes' if m.envelope.get('tls') else 'no'}, login: {m.envelope.get('login')}")
        print()
        print(m.body)
        print("-" * 72)
    return 0


if __name__ == "__main__":
    sys.exit(main())
