#!/usr/bin/python3
# A real SMTP server (aiosmtpd) on 127.0.0.1 for the alert tests. Usage:
#   smtp_server.py PORT MAILDIR MODE
# MODE: "accept" takes every message; "defer2" answers the first two DATA commands with 451 and
# then accepts; "refuse" refuses every recipient with 550. Each accepted message is written to
# MAILDIR/mail-N.eml (its raw bytes) with its envelope in MAILDIR/mail-N.env; every DATA attempt
# adds a line to MAILDIR/attempts. Prints "ready" once it listens; stops when stdin closes.
import os
import sys

from aiosmtpd.controller import Controller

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
        n = len([f for f in os.listdir(maildir) if f.endswith(".eml")])
        with open(os.path.join(maildir, "mail-%d.env" % n), "w") as env:
            env.write(envelope.mail_from + "\n" + "\n".join(envelope.rcpt_tos) + "\n")
        path = os.path.join(maildir, "mail-%d.eml" % n)
        with open(path + ".part", "wb") as mail:
            mail.write(envelope.original_content)
        os.rename(path + ".part", path)
        return "250 Message accepted"


controller = Controller(Handler(), hostname="127.0.0.1", port=port, decode_data=False)
controller.start()
print("ready", flush=True)
sys.stdin.read()
controller.stop()
