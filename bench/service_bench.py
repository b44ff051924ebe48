#!/usr/bin/env python3
"""brenvale-connect --config (workers = auto) against stunnel in client mode,
with 1, 4 and 8 client processes at once (processes, so that no interpreter
lock serialises the clients), through each to the same TLS server (nginx).
Started by scripts/bench-service.sh, which starts the servers and passes
their ports and process ids:

  service_bench.py RUNS|--smoke BRENVALE_PORT BRENVALE_PID STUNNEL_PORT STUNNEL_PID
                   RESTART_COMMAND BRENVALE_LOG

Figures, each the median of RUNS runs, the two sides taking turns:
  throughput   MiB/s of all clients together, each reading 64 MiB answers
               16 KiB at a time on its own connection for 3 s; beside it the
               slowest client's share of the mean rate (1 is even), which
               shows two connections that share one worker process, and the
               most connections one process held midway (stunnel: all, its
               threads share one process)
  connections  new connections per second of all clients together, each
               connection one request and its answer
  round trip   microseconds per 64-byte request and answer, each client on
               its own connection (the median of all clients' samples)
  memory       KiB of resident memory per idle open connection, summed over
               every process of a side: the growth from 100 to 1000
               connections open (each past one request), so what a worker
               sets up on its first connection is not counted; each run on
               freshly started services
  reload       4 clients for 30 s, each fetching 16 MiB answers on one kept
               connection and opening a short connection after each, while
               the side is sent SIGHUP every second: connections that failed
               and bytes that did not arrive
"""
import multiprocessing
import os
import re
import signal
import socket
import statistics
import subprocess
import sys
import time

from forwarder_bench import read_answer  # one HTTP answer, shared with the forwarder bench

CHUNK = 16 * 1024
SMALL_REQUEST = b"GET /small HTTP/1.1\r\nHost: bench\r\n\r\n"
CLOSE_REQUEST = b"GET /small HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n"
SMALL = 64
BULK = 16 * 1024 * 1024
TIMEOUT_S = 60

FULL = {"levels": (1, 4, 8), "big_path": "/big", "seconds": 2.0, "bulk_seconds": 3.0,
        "round_trips": 2000,
        "memory": (100, 1000), "reload_clients": 4, "reload_seconds": 30}
SMOKE = {"levels": (1, 2), "big_path": "/bulk", "seconds": 0.5, "bulk_seconds": 0.5,
         "round_trips": 200,
         "memory": (10, 60), "reload_clients": 2, "reload_seconds": 3}


def connect(port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT_S)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def opened(port):
    """A connection past its handshake and a first answer."""
    sock = connect(port)
    sock.sendall(SMALL_REQUEST)
    read_answer(sock, bytearray(CHUNK))
    return sock


# Each client process: set up, wait for the others, measure, answer.
def throughput_client(port, config, barrier, answers):
    buffer = bytearray(CHUNK)
    sock = opened(port)
    request = b"GET %s HTTP/1.1\r\nHost: bench\r\n\r\n" % config["big_path"].encode()
    received = 0
    barrier.wait()
    started = time.perf_counter()
    deadline = started + config["bulk_seconds"]
    while time.perf_counter() < deadline:
        progress = [0]
        sock.sendall(request)
        read_answer(sock, buffer, progress, deadline)
        received += progress[0]
    answers.put(received / (time.perf_counter() - started) / 1048576)
    sock.close()


def connections_client(port, config, barrier, answers):
    buffer = bytearray(CHUNK)
    count = 0
    barrier.wait()
    started = time.perf_counter()
    while time.perf_counter() - started < config["seconds"]:
        sock = connect(port)
        sock.sendall(CLOSE_REQUEST)
        read_answer(sock, buffer)
        sock.close()
        count += 1
    answers.put((count, started, time.perf_counter()))


def round_trip_client(port, config, barrier, answers):
    buffer = bytearray(CHUNK)
    sock = opened(port)
    barrier.wait()
    times = []
    for _ in range(config["round_trips"]):
        asked = time.perf_counter()
        sock.sendall(SMALL_REQUEST)
        read_answer(sock, buffer)
        times.append(time.perf_counter() - asked)
    sock.close()
    answers.put(times)


def reload_client(port, config, barrier, answers):
    """(connections, lost connections, bytes asked, bytes lost, first errors)."""
    buffer = bytearray(CHUNK)
    tally = {"connections": 0, "lost": 0, "asked": 0, "missing": 0, "errors": []}

    def lose(error, size, progress):
        tally["lost"] += 1
        tally["missing"] += size - progress[0]
        if len(tally["errors"]) < 3:
            tally["errors"].append(repr(error))

    def fetch(sock, request, size):
        progress = [0]
        tally["asked"] += size
        try:
            sock.sendall(request)
            read_answer(sock, buffer, progress)
            return True
        except OSError as error:
            lose(error, size, progress)
        except EOFError as error:
            lose(error, size, progress)
        return False

    def fresh():
        tally["connections"] += 1
        try:
            return connect(port)
        except OSError as error:
            lose(error, 0, [0])
            return None

    barrier.wait()
    ends = time.perf_counter() + config["reload_seconds"]
    kept = fresh()
    while time.perf_counter() < ends:
        if kept is None or not fetch(kept, b"GET /bulk HTTP/1.1\r\nHost: bench\r\n\r\n", BULK):
            if kept is not None:
                kept.close()
            kept = fresh()
        short = fresh()
        if short is not None:
            fetch(short, CLOSE_REQUEST, SMALL)
            short.close()
    if kept is not None:
        kept.close()
    answers.put(tally)


def clients(count, client, port, config, during=None):
    """count client processes at once; their answers.  during(), if given,
    runs in this process while they do."""
    context = multiprocessing.get_context("fork")
    barrier = context.Barrier(count + 1)
    answers = context.Queue()
    processes = [context.Process(target=client, args=(port, config, barrier, answers))
                 for _ in range(count)]
    for process in processes:
        process.start()
    barrier.wait()
    if during is not None:
        during()
    results = [answers.get(timeout=600) for _ in processes]
    for process in processes:
        process.join()
        if process.exitcode != 0:
            raise RuntimeError("a client process ended with %d" % process.exitcode)
    return results


def connections_per_process(port):
    """How many established connections each process holds on port, most first."""
    table = subprocess.run(["ss", "-tnpH", "state", "established", "( sport = :%d )" % port],
                           capture_output=True, text=True, check=True).stdout
    held = {}
    for pid in re.findall(r"pid=(\d+)", table):
        held[pid] = held.get(pid, 0) + 1
    return sorted(held.values(), reverse=True)


def throughput(port, count, config):
    """(MiB/s together, the slowest client's rate over the mean rate, the
    most connections one process served, midway)."""
    spread = []

    def look_midway():
        time.sleep(config["bulk_seconds"] / 2)
        spread.extend(connections_per_process(port))

    rates = clients(count, throughput_client, port, config, look_midway)
    return sum(rates), min(rates) / (sum(rates) / count), spread[0] if spread else 0


def connections(port, count, config):
    results = clients(count, connections_client, port, config)
    took = max(end for _, _, end in results) - min(start for _, start, _ in results)
    return sum(done for done, _, _ in results) / took


def round_trip(port, count, config):
    results = clients(count, round_trip_client, port, config)
    return statistics.median(sample for times in results for sample in times) * 1e6


def process_tree(root):
    """root and every process below it."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    # The parent's id follows the command name, which may hold spaces.
                    parents[int(entry)] = int(stat.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                pass
    tree, grown = {root}, True
    while grown:
        below = {pid for pid, parent in parents.items() if parent in tree} - tree
        grown = bool(below)
        tree |= below
    return tree


def resident_kib(root):
    total = 0
    for pid in process_tree(root):
        try:
            with open("/proc/%d/status" % pid) as status:
                total += sum(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
        except OSError:
            pass
    return total


def memory(port, pid, config):
    """(KiB per idle connection between the two counts, KiB in all at the larger)."""
    fewer, more = config["memory"]
    socks = [opened(port) for _ in range(fewer)]
    time.sleep(0.5)
    before = resident_kib(pid)
    socks += [opened(port) for _ in range(more - fewer)]
    time.sleep(0.5)
    after = resident_kib(pid)
    for sock in socks:
        sock.close()
    return (after - before) / (more - fewer), after


def reload_under_load(port, pid, config):
    sent = [0]

    def signal_every_second():
        ends = time.perf_counter() + config["reload_seconds"]
        while time.perf_counter() < ends:
            time.sleep(1.0)
            os.kill(pid, signal.SIGHUP)
            sent[0] += 1

    tallies = clients(config["reload_clients"], reload_client, port, config, signal_every_second)
    os.kill(pid, 0)  # raises if the side did not survive its reloads
    total = {key: sum(t[key] for t in tallies) for key in ("connections", "lost", "asked", "missing")}
    total["errors"] = [error for t in tallies for error in t["errors"]][:3]
    total["signals"] = sent[0]
    return total


def print_row(name, medians):
    ratio = medians["brenvale"] / medians["stunnel"] if medians["stunnel"] else float("inf")
    print("%-60s %12.1f %12.1f %8.2f" % (name, medians["brenvale"], medians["stunnel"], ratio),
          flush=True)


def interleaved(runs, sides, measure, figures=1):
    """Each side's median of runs, the sides taking turns in alternating
    order, so a drift of the machine's load weighs on both alike.  With
    figures > 1 measure answers that many at once: a tuple of medians."""
    values = {side: [] for side in sides}
    order = list(sides)
    for run in range(runs):
        for side in order if run % 2 == 0 else reversed(order):
            values[side].append(measure(*sides[side]))
    if figures == 1:
        return {side: statistics.median(got) for side, got in values.items()}
    return {side: tuple(statistics.median(one[index] for one in got) for index in range(figures))
            for side, got in values.items()}


def fresh_sides(restart):
    ports = subprocess.run(restart, shell=True, check=True, capture_output=True,
                           text=True).stdout.split()
    time.sleep(0.5)
    return {"brenvale": (int(ports[0]), int(ports[1])), "stunnel": (int(ports[2]), int(ports[3]))}


def count_lines(path, pattern):
    with open(path, errors="replace") as log:
        return sum(1 for line in log if re.search(pattern, line))


def main():
    smoke = sys.argv[1] == "--smoke"
    runs, config = (1, SMOKE) if smoke else (int(sys.argv[1]), FULL)
    sides = {"brenvale": (int(sys.argv[2]), int(sys.argv[3])),
             "stunnel": (int(sys.argv[4]), int(sys.argv[5]))}
    restart, log = sys.argv[6], sys.argv[7]
    print("%-60s %12s %12s %8s" % ("figure (median of %d runs)" % runs, "brenvale", "stunnel",
                                   "ratio"))
    by_level = {}
    for count in config["levels"]:
        pairs = interleaved(runs, sides, lambda port, pid: throughput(port, count, config),
                            figures=3)
        by_level[count] = {side: pair[0] for side, pair in pairs.items()}
        print_row("%d clients: throughput, MiB/s all together (higher)" % count, by_level[count])
        print_row("%d clients: the slowest one's share (1 is even)" % count,
                  {side: pair[1] for side, pair in pairs.items()})
        print_row("%d clients: most of them on one process" % count,
                  {side: pair[2] for side, pair in pairs.items()})
    top, one = config["levels"][-1], config["levels"][0]
    print_row("throughput at %d clients over at %d" % (top, one),
              {side: by_level[top][side] / by_level[one][side] for side in sides})
    figures = [("connections per second all together (higher)", connections),
               ("round trip, us (lower is better)", round_trip)]
    for name, measure in figures:
        for count in config["levels"]:
            print_row("%d clients: %s" % (count, name),
                      interleaved(runs, sides, lambda port, pid: measure(port, count, config)))

    growth = {side: [] for side in sides}
    whole = {side: [] for side in sides}
    for run in range(runs):
        sides = fresh_sides(restart)
        for side in sides if run % 2 == 0 else reversed(list(sides)):
            per, total = memory(*sides[side], config)
            growth[side].append(per)
            whole[side].append(total)
    print_row("memory per idle connection at %d, KiB (lower)" % config["memory"][1],
              {side: statistics.median(values) for side, values in growth.items()})
    print_row("resident at %d connections, all processes, KiB" % config["memory"][1],
              {side: statistics.median(values) for side, values in whole.items()})

    sides = fresh_sides(restart)
    reloads_before = count_lines(log, r"reload: .* read again")
    for side in sides:
        total = reload_under_load(*sides[side], config)
        print("reload under load, %s: %d SIGHUP in %d s, %d clients; %d connections, %d lost; "
              "%.1f MiB asked, %d bytes lost%s" %
              (side, total["signals"], config["reload_seconds"], config["reload_clients"],
               total["connections"], total["lost"], total["asked"] / 1048576, total["missing"],
               "; " + ", ".join(total["errors"]) if total["errors"] else ""), flush=True)
        if side == "brenvale":
            print("  the service logged %d reloads done" %
                  (count_lines(log, r"reload: .* read again") - reloads_before))


if __name__ == "__main__":
    main()
