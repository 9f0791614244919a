#!/usr/bin/python3
"""A loopback SMTP server for the mail tests.

    smtp_server.py OUTDIR USER PASSWORD [tls]

Listens on a free 127.0.0.1 port with a required login (PLAIN or LOGIN) when
USER is not empty, prints "READY <port>" on stdout, and writes every accepted
message as OUTDIR/mail-<n>.txt: "name: value" lines (mail_from, rcpt_to,
login, helo, from, to, subject), an empty line, then the decoded body. Every
login attempt is appended to OUTDIR/logins.txt ("<login> tls" or
"<login> plain"). With "tls" the server offers STARTTLS with a certificate
made for 127.0.0.1 (OUTDIR/cert.pem, printed after the port) and takes a
login only over TLS. Runs until stdin closes or it is terminated.
"""
import asyncio
import warnings
import email
import email.policy
import os
import socket
import ssl
import subprocess
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

warnings.simplefilter("ignore")
outdir, user, password = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()
tls = len(sys.argv) > 4 and sys.argv[4] == "tls"
count = 0
lock = threading.Lock()


def authenticator(server, session, envelope, mechanism, auth_data):
    login = auth_data.login.decode(errors="replace") if isinstance(auth_data, LoginPassword) else "?"
    with lock:
        with open(os.path.join(outdir, "logins.txt"), "a") as f:
            f.write("%s %s\n" % (login, "tls" if session.ssl else "plain"))
    ok = isinstance(auth_data, LoginPassword) and auth_data.login == user and auth_data.password == password
    if ok:
        return AuthResult(success=True, auth_data=auth_data)
    return AuthResult(success=False, handled=False)  # the server answers 535


class Handler:
    async def handle_DATA(self, server, session, envelope):
        global count
        msg = email.message_from_bytes(envelope.original_content or envelope.content, policy=email.policy.default)
        body = msg.get_body(preferencelist=("plain",))
        login = session.auth_data.login.decode() if isinstance(session.auth_data, LoginPassword) else ""
        head = [
            ("mail_from", envelope.mail_from),
            ("rcpt_to", ",".join(envelope.rcpt_tos)),
            ("login", login),
            ("helo", session.host_name or ""),
            ("from", str(msg["From"])),
            ("to", str(msg["To"])),
            ("subject", str(msg["Subject"])),
        ]
        text = "".join("%s: %s\n" % (k, v.replace("\n", "\\n")) for k, v in head)
        text += "\n" + (body.get_content() if body is not None else "")
        with lock:
            count += 1
            path = os.path.join(outdir, "mail-%d.txt" % count)
        with open(path + ".tmp", "w", encoding="utf-8", newline="") as f:
            f.write(text)
        os.rename(path + ".tmp", path)
        return "250 OK"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


port = free_port()
params = dict(authenticator=authenticator, auth_required=bool(user), auth_require_tls=tls)
ready = "READY %d" % port
if tls:
    cert, key = os.path.join(outdir, "cert.pem"), os.path.join(outdir, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, capture_output=True)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    params.update(tls_context=context, require_starttls=True)
    ready += " " + cert
controller = Controller(Handler(), hostname="127.0.0.1", port=port, **params)
controller.start()
print(ready, flush=True)
try:
    sys.stdin.read()
finally:
    controller.stop()
