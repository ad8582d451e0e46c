#!/usr/bin/python3
# A real SMTP server (aiosmtpd) on 127.0.0.1 for the alert tests. Usage:
#   smtp_server.py PORT MAILDIR MODE
# MODE: "accept" takes every message; "defer2" answers the first two DATA commands with 451 and
# then accepts; "refuse" refuses every recipient with 550; "refusedata" refuses every message
# after DATA with 554; "badlogin2" refuses the first two logins with 535 and then takes them;
# "loginfirst" answers MAIL FROM with 530 until the client has logged in (any login is taken).
# Each accepted message is written to MAILDIR/mail-N.eml (its raw bytes) with its envelope in
# MAILDIR/mail-N.env; every DATA attempt adds a line to MAILDIR/attempts, every login attempt
# and every MAIL FROM refused for want of one a line to MAILDIR/logins. Logins are offered
# without TLS (loopback only). Prints "ready" once it listens; stops when stdin closes.
import os
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

port, maildir, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3]


class Handler:
    def __init__(self):
        self.data_calls = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if mode == "refuse":
            return "550 5.1.1 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.data_calls += 1
        with open(os.path.join(maildir, "attempts"), "a") as attempts:
            attempts.write("data\n")
        if mode == "defer2" and self.data_calls <= 2:
            return "451 4.3.0 Try again later"
        if mode == "refusedata":
            return "554 5.6.0 Message content rejected"
        n = len([f for f in os.listdir(maildir) if f.endswith(".eml")])
        with open(os.path.join(maildir, "mail-%d.env" % n), "w") as env:
            env.write(envelope.mail_from + "\n" + "\n".join(envelope.rcpt_tos) + "\n")
        path = os.path.join(maildir, "mail-%d.eml" % n)
        with open(path + ".part", "wb") as mail:
            mail.write(envelope.original_content)
        os.rename(path + ".part", path)
        return "250 Message accepted"


class Authenticator:
    def __init__(self):
        self.calls = 0

    def __call__(self, server, session, envelope, mechanism, auth_data):
        self.calls += 1
        with open(os.path.join(maildir, "logins"), "a") as logins:
            logins.write("login\n")
        if mode == "badlogin2" and self.calls <= 2:
            return AuthResult(success=False, handled=False)
        return AuthResult(success=True)


class LoginFirst(Handler):
    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if not session.authenticated:
            with open(os.path.join(maildir, "logins"), "a") as logins:
                logins.write("none\n")
            return "530 5.7.0 Authentication required"
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"


controller = Controller(LoginFirst() if mode == "loginfirst" else Handler(), hostname="127.0.0.1",
                        port=port, decode_data=False, auth_require_tls=False,
                        authenticator=Authenticator())
controller.start()
print("ready", flush=True)
sys.stdin.read()
controller.stop()
