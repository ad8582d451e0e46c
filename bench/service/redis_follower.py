#!/usr/bin/env python3
"""What a hostile Redis costs a following mirror.

    bench/service/redis_follower.py [path/to/orvanel-service] [--case big|trickle|both]
                                    [--mib 400]

A stand-in for Redis on a free loopback port speaks just enough of its protocol for a follower
(SUBSCRIBE, GET), and orvanel-service runs as `--follow redis://127.0.0.1:PORT/orvanel:bench`.

big:     GET answers a value of --mib MiB (default 400) and the subscription then carries a
         message of the same size. Prints the service's peak resident size (VmHWM) and its
         resident size once both were sent or refused (VmRSS).
trickle: the answer to SUBSCRIBE (and to GET) comes one byte every 300 ms, for ever. SIGTERM
         goes to the service once the first byte is out; prints how long the service took to
         exit (given up, and the service killed, after 60 s).
"""
import argparse
import os
import signal
import socket
import subprocess
import sys
import threading
import time

KEY = b"orvanel:bench"
CHUNK = b"x" * (1024 * 1024)


def bulk_header(size):
    return b"$%d\r\n" % size


def subscribe_confirmation():
    return (b"*3\r\n$9\r\nsubscribe\r\n" + bulk_header(len(KEY)) + KEY + b"\r\n:1\r\n")


def read_command(conn, buffered):
    """One RESP array of bulk strings from conn (the commands hiredis sends); None at the end."""
    while True:
        parts = parse_command(buffered)
        if parts is not None:
            return parts
        data = conn.recv(65536)
        if not data:
            return None
        buffered.extend(data)


def parse_command(buffered):
    if not buffered.startswith(b"*") or b"\r\n" not in buffered:
        return None
    at = buffered.index(b"\r\n")
    count = int(buffered[1:at])
    pos = at + 2
    words = []
    for _ in range(count):
        end = buffered.find(b"\r\n", pos)
        if end < 0:
            return None
        size = int(buffered[pos + 1:end])
        if len(buffered) < end + 2 + size + 2:
            return None
        words.append(bytes(buffered[end + 2:end + 2 + size]))
        pos = end + 2 + size + 2
    del buffered[:pos]
    return words


def send_big(conn, header, size):
    """Sends header, then size bytes and CR LF; False once the follower stopped taking them."""
    try:
        conn.sendall(header)
        left = size
        while left > 0:
            piece = CHUNK[:min(left, len(CHUNK))]
            conn.sendall(piece)
            left -= len(piece)
        conn.sendall(b"\r\n")
        return True
    except OSError:
        return False


class StandIn:
    def __init__(self, case, size):
        self.case = case
        self.size = size
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.first_byte = threading.Event()
        self.big_done = {"get": threading.Event(), "message": threading.Event()}
        self.big_taken = {}
        self.stop = False
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while not self.stop:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def trickle(self, conn, data):
        try:
            while not self.stop:
                for byte in data:
                    conn.sendall(bytes([byte]))
                    self.first_byte.set()
                    time.sleep(0.3)
                # Never finished: the same bytes again, so the answer never completes.
        except OSError:
            pass

    def serve(self, conn):
        buffered = bytearray()
        with conn:
            while not self.stop:
                words = read_command(conn, buffered)
                if words is None:
                    return
                name = words[0].upper()
                if name == b"SUBSCRIBE":
                    if self.case == "trickle":
                        self.trickle(conn, subscribe_confirmation())
                        return
                    conn.sendall(subscribe_confirmation())
                    # The message waits until the stored value was answered.
                    self.big_done["get"].wait(120)
                    header = (b"*3\r\n$7\r\nmessage\r\n" + bulk_header(len(KEY)) + KEY + b"\r\n" +
                              bulk_header(self.size))
                    self.big_taken["message"] = send_big(conn, header, self.size)
                    self.big_done["message"].set()
                    # Hold the subscription open, as Redis does.
                    while not self.stop and conn.recv(65536):
                        pass
                    return
                if name == b"GET":
                    if self.case == "trickle":
                        self.trickle(conn, bulk_header(16) + b"0123456789abcdef\r\n")
                        return
                    self.big_taken["get"] = send_big(conn, bulk_header(self.size), self.size)
                    self.big_done["get"].set()
                    continue
                conn.sendall(b"-ERR unknown command\r\n")

    def close(self):
        self.stop = True
        self.listener.close()


def status_kb(pid, field):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


def start_service(service, port):
    return subprocess.Popen(
        [service, "--listen", "127.0.0.1:0", "--follow",
         "redis://127.0.0.1:%d/%s" % (port, KEY.decode())],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def run_big(service, mib):
    stand_in = StandIn("big", mib * 1024 * 1024)
    process = start_service(service, stand_in.port)
    try:
        done = all(event.wait(180) for event in stand_in.big_done.values())
        # Whatever the follower does with the values, it has them (or refused them) by now.
        time.sleep(1)
        peak = status_kb(process.pid, "VmHWM")
        resident = status_kb(process.pid, "VmRSS")
        print("case=big value_mib=%d peak_rss_mb=%.1f rss_after_mb=%.1f get_sent_whole=%s "
              "message_sent_whole=%s status=%s" %
              (mib, peak / 1024.0, resident / 1024.0, stand_in.big_taken.get("get"),
               stand_in.big_taken.get("message"), "ok" if done else "timeout"))
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(60)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
        stand_in.close()


def run_trickle(service):
    stand_in = StandIn("trickle", 0)
    process = start_service(service, stand_in.port)
    try:
        started = stand_in.first_byte.wait(30)
        time.sleep(0.5)
        sent = time.monotonic()
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(60)
            exited = "%.2f" % (time.monotonic() - sent)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            exited = "over-60"
        print("case=trickle exit_after_sigterm_s=%s exit_status=%s status=%s" %
              (exited, process.returncode, "ok" if started else "no-subscribe"))
    finally:
        stand_in.close()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("service", nargs="?",
                        default=os.path.join(here, "..", "..", "build", "bin", "orvanel-service"))
    parser.add_argument("--case", choices=["big", "trickle", "both"], default="both")
    parser.add_argument("--mib", type=int, default=400)
    args = parser.parse_args()
    if not os.access(args.service, os.X_OK):
        sys.exit("redis_follower.py: no executable at %s (build first)" % args.service)
    if args.case in ("big", "both"):
        run_big(args.service, args.mib)
    if args.case in ("trickle", "both"):
        run_trickle(args.service)


if __name__ == "__main__":
    main()
