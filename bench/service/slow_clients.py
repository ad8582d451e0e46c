#!/usr/bin/env python3
"""How long a well-behaved client waits while many connections drip their requests.

    bench/service/slow_clients.py PORT [--slow 1000] [--per-address 10] [--seconds 20]

Opens --slow connections to 127.0.0.1:PORT from 127.0.1.x source addresses (--per-address of
them per address, so they stay under the service's per-address bound and are all held), each
sending one byte of a request head per second; a connection the service closes is opened again.
Meanwhile a client on 127.0.0.2 sends GET /ver.txt on a fresh connection every 100 ms and the
script prints how long those took.
"""
import argparse
import resource
import selectors
import socket
import time

HEAD = b"GET /ver.txt HTTP/1.1\r\nHost: x\r\n" + b"X-Pad: " + b"a" * 200 + b"\r\n\r\n"


def open_slow(index, port, per_address):
    source = "127.0.1.%d" % (1 + index // per_address)
    sock = socket.socket()
    sock.setblocking(False)
    sock.bind((source, 0))
    try:
        sock.connect(("127.0.0.1", port))
    except BlockingIOError:
        pass
    return sock


def good_request(port):
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=10,
                                      source_address=("127.0.0.2", 0)) as sock:
            sock.sendall(b"GET /ver.txt HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
            reply = b""
            while True:
                got = sock.recv(4096)
                if not got:
                    break
                reply += got
        ok = reply.startswith(b"HTTP/1.1 200")
    except OSError:
        ok = False
    return time.monotonic() - start, ok


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("--slow", type=int, default=1000)
    parser.add_argument("--per-address", type=int, default=10)
    parser.add_argument("--seconds", type=float, default=20)
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    selector = selectors.DefaultSelector()
    slow = {}
    for i in range(args.slow):
        sock = open_slow(i, args.port, args.per_address)
        slow[i] = [sock, 0]
        selector.register(sock, selectors.EVENT_READ, i)
    reopened = 0
    timings = []
    failures = 0
    end = time.monotonic() + args.seconds
    next_drip = time.monotonic() + 1
    next_good = time.monotonic() + 2  # let the slow connections settle in first
    while time.monotonic() < end:
        now = time.monotonic()
        if now >= next_drip:
            for entry in slow.values():
                sock, sent = entry
                try:
                    sock.send(HEAD[sent % len(HEAD):sent % len(HEAD) + 1])
                    entry[1] += 1
                except OSError:
                    pass
            next_drip += 1
        if now >= next_good:
            took, ok = good_request(args.port)
            timings.append(took)
            failures += 0 if ok else 1
            next_good = time.monotonic() + 0.1
        for key, _ in selector.select(timeout=0.02):
            i = key.data
            sock = slow[i][0]
            try:
                data = sock.recv(4096)
            except OSError:
                data = b""
            if not data:
                selector.unregister(sock)
                sock.close()
                sock = open_slow(i, args.port, args.per_address)
                slow[i] = [sock, 0]
                selector.register(sock, selectors.EVENT_READ, i)
                reopened += 1
    for sock, _ in slow.values():
        sock.close()
    timings.sort()
    if not timings:
        print("no good requests made")
        return 1
    p50 = timings[len(timings) // 2]
    p99 = timings[min(len(timings) - 1, int(len(timings) * 0.99))]
    print("slow connections %d (%d per address), reopened after refusal or time-out %d"
          % (args.slow, args.per_address, reopened))
    print("good client: %d requests, %d failed, p50 %.1f ms, p99 %.1f ms, max %.1f ms"
          % (len(timings), failures, p50 * 1000, p99 * 1000, timings[-1] * 1000))
    return 0 if failures == 0 else 1


if __name__ == "__main__":
    raise SystemExit(main())
