#!/usr/bin/env python3
"""orvanel.exe under Wine as a Windows user runs it.

Arguments: the runnable folder (build-windows/bin), the Linux orvanel-service, then the command
that runs a Windows program (the cross build's emulator). The folder is copied into a temporary
directory, so the client keeps its files beside the executable there (the folder holds the
`portable` marker), polls a mirror on loopback and feeds a terminal folder of the Windows layout.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def wait_for(what, condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.2)
    fail("gave up waiting for " + what)


def windows_path(path):
    # Wine's drive Z: is the Unix root.
    return "Z:" + path


def main():
    bin_dir, service, *wine = sys.argv[1:]
    if not os.path.exists(os.path.join(bin_dir, "orvanel.exe")):
        fail("no orvanel.exe in " + bin_dir)
    if not os.access(service, os.X_OK):
        fail(service + " is missing: the Linux build comes first")
    work = tempfile.mkdtemp(prefix="orvanel-windows-client-")
    procs = []
    xvfb = None
    try:
        app = os.path.join(work, "Orvanel")
        shutil.copytree(bin_dir, app)
        for name in ("orvanel.INI", "ord.bin", "log.txt", "error_log.txt", "history.db",
                     "history.db-wal", "history.db-shm", "signal_files.txt", "outbox.db"):
            path = os.path.join(app, name)
            if os.path.exists(path):
                os.remove(path)

        mirror = subprocess.Popen([service, "--listen", "127.0.0.1:0"], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True)
        procs.append(mirror)
        line = mirror.stdout.readline()
        found = re.search(r"on (http://127\.0\.0\.1:\d+)", line)
        if not found:
            fail("the mirror did not say where it listens: " + line)
        with open(os.path.join(app, "server.txt"), "wb") as f:
            f.write(found.group(1).encode() + b"\r\n")

        # A terminal installed as Windows installs one: terminal.exe with MQL4\Files beside it.
        terminal = os.path.join(work, "MetaTrader 4")
        files = os.path.join(terminal, "MQL4", "Files")
        os.makedirs(files)
        open(os.path.join(terminal, "terminal.exe"), "wb").close()
        # The trader chose it: row 0 of the terminal list, with the path as Windows writes it.
        with open(os.path.join(app, "orvanel.INI"), "wb") as f:
            f.write(b"[Form]\r\nmt4-path=" + windows_path(terminal).replace("/", "\\").encode()
                    + b"\r\n")
        stranger = os.path.join(files, "notes.txt")
        with open(stranger, "wb") as f:
            f.write(b"not the client's\r\n")

        # A display of its own, so the client has real windows that WM_CLOSE can reach.
        display = ":%d" % (90 + os.getpid() % 100)
        xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten",
                                 "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        # Wine runs PCRE2's JIT code badly on worker threads (a page fault in Qt6Core); the
        # interpreter gives the same matches.
        env = dict(os.environ, DISPLAY=display, WINEQT_QPA_PLATFORM="windows",
                   WINEQT_ENABLE_REGEXP_JIT="0")
        env.pop("QT_QPA_PLATFORM", None)
        log = open(os.path.join(work, "client.log"), "w")
        first = subprocess.Popen(wine + [os.path.join(app, "orvanel.exe")], cwd=app, env=env, stdout=log, stderr=subprocess.STDOUT)
        procs.append(first)

        def written():
            return sorted(n for n in os.listdir(files) if n != "notes.txt")

        # The first poll's records reach the terminal's folder; the files the client keeps lie
        # beside the executable.
        wait_for("the signal files in MQL4\\Files", lambda: written(), 120)
        wait_for("signal_files.txt beside orvanel.exe",
                 lambda: os.path.exists(os.path.join(app, "signal_files.txt")), 60)
        if first.poll() is not None:
            fail("the client ended by itself with %s" % first.returncode)
        record = open(os.path.join(files, written()[0]), "rb").read()
        if not record or any(b > 127 for b in record):
            fail("a signal file is not the ASCII record: %r" % record[:80])

        # A second start finds the first (the named mutex), asks it to come forward and ends
        # with status 0; the first goes on.
        second = subprocess.run(wine + [os.path.join(app, "orvanel.exe")], cwd=app, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
        if second.returncode != 0:
            fail("the second start ended with %d: %s" % (second.returncode, second.stdout[-400:]))
        time.sleep(1)
        if first.poll() is not None:
            fail("the first copy ended when the second started")

        # taskkill without /F sends WM_CLOSE: the client shuts down as on a stop request, writes
        # its ledger and takes its signal files away, and leaves the stranger's file.
        kill = subprocess.run(wine + ["taskkill", "/IM", "orvanel.exe"], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
        try:
            code = first.wait(90)
        except subprocess.TimeoutExpired:
            fail("the client is still running 90 s after WM_CLOSE (taskkill said: %s)"
                 % kill.stdout.strip())
        if code != 0:
            fail("the client ended with %d after WM_CLOSE" % code)
        for name in ("ord.bin", "orvanel.INI"):
            if not os.path.exists(os.path.join(app, name)):
                fail(name + " is missing beside orvanel.exe after the stop")
        if b"mt4-path=" not in open(os.path.join(app, "orvanel.INI"), "rb").read():
            fail("the settings lost the terminal at the stop")
        if written():
            fail("signal files left after the stop: %s" % written())
        if not os.path.exists(stranger):
            fail("a file the client did not write was removed")
        print("ok: polled, fed MQL4\\Files, kept one copy, stopped through WM_CLOSE", flush=True)
    finally:
        for proc in procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        if xvfb is not None:
            xvfb.kill()
            xvfb.wait()
        client_log = os.path.join(work, "client.log")
        if os.path.exists(client_log):
            tail = open(client_log, errors="replace").read()[-2000:]
            if tail.strip():
                print("client output:\n" + tail)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
