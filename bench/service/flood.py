#!/usr/bin/env python3
"""How much memory a mirror holds, and how long a good client waits, under floods of chunked
framing that never ends a request.

    bench/service/flood.py [path/to/orvanel-service] [--connections 100] [--seconds 5]

For each of two option sets (the defaults, and --max-pending-per-address 1000 so the bound per
address does not hide the bound per connection) and each of two floods, starts a fresh mirror on
a free port and opens --connections connections from 127.0.0.1, each sending as fast as loopback
takes it:
  trailers    a chunked POST whose last chunk is followed by trailer lines of 4,000 bytes,
              without end;
  extensions  a chunked POST of 1-byte chunks each carrying a 1,000-byte chunk extension.
A connection the mirror answers or closes is opened again at once. The flooding process runs at
nice 10, standing in for an attacker whose processor is not the mirror's. Meanwhile a client on
127.0.0.2 sends GET /ver.txt on a fresh connection every 50 ms. Prints the mirror's peak resident
memory (VmHWM) and the good client's latencies per run; exits 1 when a run misses the target
(peak at most 64 MB, good client p99 at most 50 ms, none failed). A mirror whose resident memory
passes --rss-cap-mb is stopped early so the machine survives a front without bounds.

The figures are latencies, so the mirror needs the processor when it wants it. On a machine busy
with other work, nice alone does not give it that where the kernel shares the processor between
sessions first (autogroup); run the script in a session of its own raised as a whole, as root:
    setsid sh -c 'echo -10 > /proc/self/autogroup; exec nice -n -10 bench/service/flood.py'
"""
import argparse
import multiprocessing
import os
import resource
import selectors
import signal
import socket
import subprocess
import sys
import time

# The good client is the slow-client benchmark's: the two figures measure the same request.
from slow_clients import good_request

HERE = os.path.dirname(os.path.abspath(__file__))
HEAD = (b"POST /webservice/server.php HTTP/1.1\r\nHost: x\r\nContent-Type: text/xml\r\n"
        b"Transfer-Encoding: chunked\r\n\r\n")
FLOODS = {
    "trailers": (HEAD + b"0\r\n", b"X-Flood: " + b"a" * 4000 + b"\r\n"),
    "extensions": (HEAD, b"1;flood=" + b"e" * 1000 + b"\r\nx\r\n"),
}
TARGET_PEAK_MB = 64
TARGET_P99_MS = 50


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def flood(port, kind, connections, seconds, counts):
    """Runs in its own process so the flood never holds up the good client's timing, and at a
    lower priority: a real flood spends some other machine's processor, not the mirror's."""
    os.nice(10)
    start, repeat = FLOODS[kind]
    block = repeat * max(1, 65536 // len(repeat))
    selector = selectors.DefaultSelector()
    statuses = {}
    opened = 0

    def open_one():
        nonlocal opened
        sock = socket.socket()
        sock.setblocking(False)
        sock.bind(("127.0.0.1", 0))
        try:
            sock.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        except OSError:
            sock.close()
            return
        opened += 1
        selector.register(sock, selectors.EVENT_READ | selectors.EVENT_WRITE, [start, b""])

    for _ in range(connections):
        open_one()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for key, events in selector.select(timeout=0.05):
            sock, state = key.fileobj, key.data
            done = False
            if events & selectors.EVENT_READ:
                try:
                    got = sock.recv(65536)
                except OSError:
                    got = b""
                if got:
                    state[1] += got
                    if len(state[1]) >= 12 and state[1][:5] == b"HTTP/":
                        status = state[1][9:12].decode(errors="replace")
                        statuses[status] = statuses.get(status, 0) + 1
                        state[1] = b"-"  # one reply counted per connection
                else:
                    done = True
            if not done and events & selectors.EVENT_WRITE:
                try:
                    pending = state[0] if state[0] else block
                    sent = sock.send(pending)
                    state[0] = pending[sent:] if state[0] else b""
                except BlockingIOError:
                    pass
                except OSError:
                    done = True
            if done:
                selector.unregister(sock)
                sock.close()
                if len(selector.get_map()) < connections:
                    open_one()
        while len(selector.get_map()) < connections and time.monotonic() < end:
            before = opened
            open_one()
            if opened == before:
                break
    for key in list(selector.get_map().values()):
        key.fileobj.close()
    counts.update(statuses)
    counts["opened"] = opened


def memory_kb(pid, field):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def run(service, options, kind, args):
    port = free_port()
    proc = subprocess.Popen([service, "--listen", "127.0.0.1:%d" % port, "--seed", "1",
                             "--tick-ms", "1000"] + options,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            took, ok = good_request(port)
            if ok:
                break
            time.sleep(0.05)
        else:
            raise SystemExit("flood.py: the mirror did not start")
        idle_mb = memory_kb(proc.pid, "VmRSS") / 1024
        manager = multiprocessing.Manager()
        counts = manager.dict()
        flooder = multiprocessing.Process(
            target=flood, args=(port, kind, args.connections, args.seconds, counts))
        flooder.start()
        time.sleep(0.2)  # the flood under way before the first good request
        timings = []
        failures = 0
        capped = False
        end = time.monotonic() + args.seconds - 0.2
        while time.monotonic() < end:
            took, ok = good_request(port)
            timings.append(took)
            failures += 0 if ok else 1
            if memory_kb(proc.pid, "VmRSS") > args.rss_cap_mb * 1024:
                capped = True
                break
            time.sleep(0.05)
        peak_mb = memory_kb(proc.pid, "VmHWM") / 1024
        if capped:
            proc.kill()
        flooder.join()
        statuses = dict(counts)
        manager.shutdown()
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
    timings.sort()
    p50 = timings[len(timings) // 2] * 1000 if timings else float("nan")
    p99 = timings[min(len(timings) - 1, int(len(timings) * 0.99))] * 1000 if timings else float("nan")
    worst = timings[-1] * 1000 if timings else float("nan")
    answers = ", ".join("%s %d" % (k, v) for k, v in sorted(statuses.items()) if k != "opened")
    met = (not capped and peak_mb <= TARGET_PEAK_MB and p99 <= TARGET_P99_MS and failures == 0
           and timings)
    print("%-34s %-10s %6.1f %6s %6d %6.1f %6.1f %7.1f %6d  %s; %d connections opened"
          % (" ".join(options) or "(defaults)", kind, idle_mb,
             "%.1f" % peak_mb if not capped else ">%d" % args.rss_cap_mb,
             len(timings), p50, p99, worst, failures, answers or "no answers",
             statuses.get("opened", 0)))
    sys.stdout.flush()
    return met


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("service", nargs="?",
                        default=os.path.join(HERE, "..", "..", "build", "bin", "orvanel-service"))
    parser.add_argument("--connections", type=int, default=100)
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--rss-cap-mb", type=int, default=1500)
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if not os.access(args.service, os.X_OK):
        raise SystemExit("flood.py: no executable at %s (build first)" % args.service)
    print("%d flooding connections from 127.0.0.1 for %gs per run; good client on 127.0.0.2; "
          "%d cores" % (args.connections, args.seconds, os.cpu_count()))
    print("%-34s %-10s %6s %6s %6s %6s %6s %7s %6s  %s"
          % ("options", "flood", "idleMB", "peakMB", "good", "p50ms", "p99ms", "maxms",
             "failed", "answers to the flood"))
    all_met = True
    for options in ([], ["--max-pending-per-address", "1000"]):
        for kind in ("trailers", "extensions"):
            all_met = run(args.service, options, kind, args) and all_met
    print("target: peak at most %d MB, good client p99 at most %d ms, none failed: %s"
          % (TARGET_PEAK_MB, TARGET_P99_MS, "met" if all_met else "MISSED"))
    return 0 if all_met else 1


if __name__ == "__main__":
    raise SystemExit(main())
