#!/usr/bin/env python3
"""brenvale-connect --listen against stunnel in client mode: the same plain
client (this script) through each forwarder to the same TLS server (nginx),
side by side.  Started by scripts/bench-forwarder.sh, which starts the servers
and passes their ports and process ids:

  forwarder_bench.py RUNS BRENVALE_PORT BRENVALE_PID STUNNEL_PORT STUNNEL_PID RESTART_COMMAND

Figures, each the median of RUNS runs:
  throughput   MiB/s of a 64 MiB answer read 16 KiB at a time
  connections  new connections per second, each one request and its answer
  round trip   microseconds per 64-byte request and answer on one connection
               (the median of 2000 in each run)
  busy beside idle
               the same round trip with 1000 other connections open and idle
               beside it (each past one request), opened once per forwarder;
               what each event costs the loop as the connection count grows
  memory       KiB of resident memory the forwarder grows by per idle open
               connection (200 connections, each past one request), each run
               on a freshly started forwarder
  bulk beside a probe
               4 and then 16 downloads of a 16 MiB answer at once, each on
               its own connection and read 16 KiB at a time, and a 64-byte
               request and answer asked over and over on another connection
               meanwhile: the probe's median and worst round trip, the
               slowest download's share of an even one (its rate over the
               mean rate; 1 is even, 0 a download that stalled for the whole
               minute allowed), and all downloads' MiB/s together
"""
import socket
import statistics
import subprocess
import sys
import threading
import time

BIG = 64 * 1024 * 1024
CHUNK = 16 * 1024
SMALL_REQUEST = b"GET /small HTTP/1.1\r\nHost: bench\r\n\r\n"
CLOSE_REQUEST = b"GET /small HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n"
IDLE_CONNECTIONS = 200
IDLE_BESIDE_BUSY = 1000
BULK = 16 * 1024 * 1024
BULK_COUNTS = (4, 16)
BULK_LIMIT_S = 60


def connect(port):
    sock = socket.create_connection(("127.0.0.1", port))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def read_answer(sock, buffer, progress=None, deadline=None):
    """One HTTP answer with a Content-Length; its body size.  progress[0],
    when given, holds the body bytes received so far, kept when it fails;
    past the deadline, when given, the body is left unread."""
    head = b""
    while b"\r\n\r\n" not in head:
        data = sock.recv(CHUNK)
        if not data:
            raise EOFError("the answer's header was cut")
        head += data
    header, _, body = head.partition(b"\r\n\r\n")
    length = int([line.split(b":")[1] for line in header.split(b"\r\n")
                  if line.lower().startswith(b"content-length:")][0])
    got = len(body)
    view = memoryview(buffer)
    while got < length:
        n = sock.recv_into(view, min(CHUNK, length - got))
        if n == 0:
            raise EOFError("the answer's body was cut")
        got += n
        if progress is not None:
            progress[0] = got
        if deadline is not None and time.perf_counter() > deadline:
            break
    return length


def throughput(port):
    buffer = bytearray(CHUNK)
    sock = connect(port)
    sock.sendall(SMALL_REQUEST)
    read_answer(sock, buffer)  # the handshake and the first answer are not timed
    started = time.perf_counter()
    sock.sendall(b"GET /big HTTP/1.1\r\nHost: bench\r\n\r\n")
    size = read_answer(sock, buffer)
    took = time.perf_counter() - started
    sock.close()
    return size / took / 1048576


def connections(port, seconds=2.0):
    buffer = bytearray(CHUNK)
    count = 0
    started = time.perf_counter()
    while time.perf_counter() - started < seconds:
        sock = connect(port)
        sock.sendall(CLOSE_REQUEST)
        read_answer(sock, buffer)
        sock.close()
        count += 1
    return count / (time.perf_counter() - started)


def open_idle(port, count):
    """count connections, each past one request and its answer, left open."""
    buffer = bytearray(CHUNK)
    socks = []
    for _ in range(count):
        sock = connect(port)
        sock.sendall(SMALL_REQUEST)
        read_answer(sock, buffer)
        socks.append(sock)
    return socks


def round_trip(port, count=2000):
    buffer = bytearray(CHUNK)
    sock = connect(port)
    sock.sendall(SMALL_REQUEST)
    read_answer(sock, buffer)
    times = []
    for _ in range(count):
        started = time.perf_counter()
        sock.sendall(SMALL_REQUEST)
        read_answer(sock, buffer)
        times.append(time.perf_counter() - started)
    sock.close()
    return statistics.median(times) * 1e6


def bulk_beside_probe(port, count):
    """(probe median us, probe worst ms, slowest share, MiB/s together)."""
    finished = [None] * count
    started = time.perf_counter()

    def download(number):
        buffer = bytearray(CHUNK)
        sock = connect(port)
        sock.settimeout(BULK_LIMIT_S)
        try:
            sock.sendall(b"GET /bulk HTTP/1.1\r\nHost: bench\r\n\r\n")
            read_answer(sock, buffer)
            finished[number] = time.perf_counter() - started
        except OSError:
            pass
        sock.close()

    buffer = bytearray(CHUNK)
    probe = connect(port)
    probe.sendall(SMALL_REQUEST)
    read_answer(probe, buffer)
    threads = [threading.Thread(target=download, args=(n,)) for n in range(count)]
    for thread in threads:
        thread.start()
    times = []
    while any(thread.is_alive() for thread in threads):
        asked = time.perf_counter()
        probe.sendall(SMALL_REQUEST)
        read_answer(probe, buffer)
        times.append(time.perf_counter() - asked)
        time.sleep(0.01)
    probe.close()
    rates = [BULK / took if took else 0.0 for took in finished]
    together = count * BULK / max(took or BULK_LIMIT_S for took in finished) / 1048576
    mean = sum(rates) / count
    return (statistics.median(times) * 1e6, max(times) * 1e3,
            min(rates) / mean if mean else 0.0, together)


def resident_kib(pid):
    """pid's resident memory and that of the processes below it (the
    forwarder serves in a worker process of its own)."""
    with open("/proc/%d/status" % pid) as status:
        own = [int(line.split()[1]) for line in status if line.startswith("VmRSS:")]
    if not own:
        raise RuntimeError("no VmRSS for %d" % pid)
    with open("/proc/%d/task/%d/children" % (pid, pid)) as children:
        return own[0] + sum(resident_kib(int(child)) for child in children.read().split())


def memory(port, pid):
    before = resident_kib(pid)
    socks = open_idle(port, IDLE_CONNECTIONS)
    time.sleep(0.5)
    after = resident_kib(pid)
    for sock in socks:
        sock.close()
    return (after - before) / IDLE_CONNECTIONS


def print_row(name, medians):
    ratio = medians["brenvale"] / medians["stunnel"] if medians["stunnel"] else float("inf")
    print("%-50s %12.1f %12.1f %8.2f" % (name, medians["brenvale"], medians["stunnel"], ratio))


def interleaved(runs, sides, measure):
    """Each side's median of runs, the sides taking turns in alternating
    order, so a drift of the machine's load weighs on both alike."""
    figures = {side: [] for side in sides}
    order = list(sides)
    for run in range(runs):
        for side in order if run % 2 == 0 else reversed(order):
            figures[side].append(measure(sides[side][0]))
    return {side: statistics.median(values) for side, values in figures.items()}


def main():
    runs = int(sys.argv[1])
    sides = {"brenvale": (int(sys.argv[2]), int(sys.argv[3])),
             "stunnel": (int(sys.argv[4]), int(sys.argv[5]))}
    restart = sys.argv[6]
    figures = [("throughput, MiB/s (higher is better)", throughput),
               ("connections per second (higher is better)", connections),
               ("round trip, us (lower is better)", round_trip)]
    print("%-50s %12s %12s %8s" % ("figure (median of %d runs)" % runs, "brenvale", "stunnel",
                                   "ratio"))
    for name, measure in figures:
        print_row(name, interleaved(runs, sides, measure))
    # Opened once per forwarder: opening them costs a handshake each.
    idle = {side: open_idle(port, IDLE_BESIDE_BUSY) for side, (port, _) in sides.items()}
    medians = interleaved(runs, sides, round_trip)
    for socks in idle.values():
        for sock in socks:
            sock.close()
    print_row("round trip, %d idle open, us (lower is better)" % IDLE_BESIDE_BUSY, medians)
    names = ("probe round trip, us (lower)", "probe's worst, ms (lower)",
             "slowest download's share (higher)", "all downloads, MiB/s (higher)")
    for count in BULK_COUNTS:
        figures = {side: [] for side in sides}
        for run in range(runs):
            for side in sides if run % 2 == 0 else reversed(list(sides)):
                figures[side].append(bulk_beside_probe(sides[side][0], count))
        for index, name in enumerate(names):
            print_row("%d bulk: %s" % (count, name),
                      {side: statistics.median(values[index] for values in runs_of)
                       for side, runs_of in figures.items()})

    growth = {"brenvale": [], "stunnel": []}
    for _ in range(runs):
        # A fresh pair of forwarders for every run: memory once taken is kept.
        ports = subprocess.run(restart, shell=True, check=True, capture_output=True,
                               text=True).stdout.split()
        fresh = {"brenvale": (int(ports[0]), int(ports[1])), "stunnel": (int(ports[2]), int(ports[3]))}
        time.sleep(0.3)
        for side, (port, pid) in fresh.items():
            growth[side].append(memory(port, pid))
    print_row("memory per idle connection, KiB (lower is better)",
              {side: statistics.median(values) for side, values in growth.items()})


if __name__ == "__main__":
    main()
