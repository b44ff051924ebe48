#!/usr/bin/env python3
"""The two ends around brenvale-connect --listen in its tests.

  forwarder_peers.py server PORT CERT KEY
      A TLS server on 127.0.0.1:PORT, one thread per connection, that reads
      lines and answers each: "echo X" with "X", "slow X" with "X" after
      3 s, "big N" with N bytes of "b", "reset" by resetting the connection,
      "flood" with bytes until the connection fails, "cutoff N" with N bytes
      and then the end of the TCP stream without a close alert.  At the end
      of the client's stream it answers "end N" (N: the bytes it received)
      when the stream ended with a close alert, "cut N" when it ended without
      one, and closes.

  forwarder_peers.py unanswering PORT
      A TCP port on 127.0.0.1 whose queue is full, so a connect to it is
      never answered.

  forwarder_peers.py terminal OUTPUT PROGRAM ARGS...
      Runs PROGRAM (in this process, by exec) in a session of its own whose
      controlling terminal is a new pseudo-terminal; what it writes there
      goes to the file OUTPUT.

  forwarder_peers.py SCENARIO PORT [ARGS...]
      Runs one scenario against the forwarder on 127.0.0.1:PORT; prints
      "ok" or what went wrong, and exits 0 or 1.
"""
import fcntl
import os
import resource
import socket
import socketserver
import ssl
import statistics
import struct
import sys
import termios
import threading
import time

# Limits that only prove the forwarder is not hung, and the slow answer they
# are measured against, stretch in the sanitizer stage (BRENVALE_TIME_SCALE).
SCALE = int(os.environ.get("BRENVALE_TIME_SCALE", "1"))
TIMEOUT = 20 * SCALE


# --- the TLS server ----------------------------------------------------------

class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        tls = self.server.context.wrap_socket(self.request, server_side=True,
                                              suppress_ragged_eofs=False)
        received = 0
        pending = b""
        while True:
            try:
                data = tls.recv(65536)  # b"" after the close alert
            except ssl.SSLEOFError:  # the end of the stream without one
                tls.sendall(b"cut %d\n" % received)
                tls.close()
                return
            if not data:
                tls.sendall(b"end %d\n" % received)
                tls.close()
                return
            received += len(data)
            pending += data
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                if not self.answer(tls, line):
                    return

    def answer(self, tls, line):
        word, _, rest = line.partition(b" ")
        if word == b"echo":
            tls.sendall(rest + b"\n")
        elif word == b"slow":
            time.sleep(3 * SCALE)
            tls.sendall(rest + b"\n")
        elif word == b"big":
            left = int(rest)
            while left > 0:
                tls.sendall(b"b" * min(left, 1 << 20))
                left -= 1 << 20
        elif word == b"flood":
            chunk = b"f" * 16384
            try:
                while True:
                    tls.sendall(chunk)
            except OSError:
                return False
        elif word == b"cutoff":
            tls.sendall(b"c" * int(rest))
            tls.shutdown(socket.SHUT_RDWR)  # the TCP stream alone: no close alert
            tls.close()
            return False
        elif word == b"reset":
            tls.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            tls.close()
            return False
        return True


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 512


def serve(port, cert, key):
    server = Server(("127.0.0.1", port), Handler)
    server.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    server.context.load_cert_chain(cert, key)
    server.serve_forever()


def unanswering(port):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(0)
    # Connections nobody accepts fill the queue; later ones get no answer.
    fillers = []
    for _ in range(4):
        filler = socket.socket()
        filler.setblocking(False)
        filler.connect_ex(("127.0.0.1", port))
        fillers.append(filler)
    threading.Event().wait()


def terminal(output, argv):
    master, follower = os.openpty()
    if os.fork() == 0:  # keeps what is shown on the terminal until it closes
        os.close(follower)
        with open(output, "wb") as shown:
            while True:
                try:
                    data = os.read(master, 4096)
                except OSError:
                    break
                if not data:
                    break
                shown.write(data)
                shown.flush()
        os._exit(0)
    os.close(master)
    os.setsid()
    fcntl.ioctl(follower, termios.TIOCSCTTY, 0)
    os.dup2(follower, 0)
    os.close(follower)
    os.execvp(argv[0], argv)


# --- the plain clients -------------------------------------------------------

def connect(port):
    return socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)


def read_line(sock):
    line = b""
    while not line.endswith(b"\n"):
        data = sock.recv(1)
        if not data:
            raise EOFError("the stream ended after %r" % line)
        line += data
    return line[:-1]


def read_exactly(sock, count):
    got = 0
    while got < count:
        data = sock.recv(min(65536, count - got))
        if not data:
            raise EOFError("the stream ended after %d of %d bytes" % (got, count))
        got += len(data)


def ask(sock, question):
    sock.sendall(question + b"\n")
    return read_line(sock)


def expect(what, got, wanted):
    if got != wanted:
        raise AssertionError("%s: got %r, wanted %r" % (what, got, wanted))


def many(port, count=200):
    """count connections open at once, each asking for its own answer."""
    socks = [connect(port) for _ in range(count)]
    for number, sock in enumerate(socks):
        sock.sendall(b"echo answer-%d\n" % number)
    for number, sock in enumerate(socks):
        expect("connection %d" % number, read_line(sock), b"answer-%d" % number)
    for sock in socks:
        sock.shutdown(socket.SHUT_WR)
    for number, sock in enumerate(socks):
        expect("end of connection %d" % number, read_line(sock), b"end %d" % len(b"echo answer-%d\n" % number))
        sock.close()


def wait_until_holding(port, count):
    """Waits (60 s at most) until the forwarder listening on port holds at
    most count of the connections it accepted: their local port is its port,
    their state established (01), half-open (03) or ended by the peer (08)."""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        with open("/proc/net/tcp") as table:
            held = sum(1 for row in table.read().splitlines()[1:]
                       if row.split()[1].endswith(":%04X" % port) and row.split()[3] in ("01", "03", "08"))
        if held <= count:
            return
        time.sleep(0.05)
    raise AssertionError("the forwarder still holds more than %d connections" % count)


def timed_echo(port, text, limit):
    sock = connect(port)
    started = time.monotonic()
    expect("quick echo", ask(sock, b"echo " + text), text)
    took = time.monotonic() - started
    sock.close()
    if took > limit * SCALE:
        raise AssertionError("the quick echo took %.2f s beside the slow connection" % took)


def slow(port):
    """A server slow to answer and a client that does not read: neither
    delays another connection."""
    waiting = connect(port)
    waiting.sendall(b"slow late\n")
    hoarder = connect(port)
    hoarder.sendall(b"big 8000000\n")  # far more than the socket buffers hold
    time.sleep(0.5 * SCALE)
    timed_echo(port, b"meanwhile", 1.0)
    expect("the slow answer", read_line(waiting), b"late")
    read_exactly(hoarder, 8000000)
    for sock in (waiting, hoarder):
        sock.close()


def failing(port):
    """A connection the server resets is cut, and reset towards its client;
    the others go on."""
    other = connect(port)
    expect("before", ask(other, b"echo before"), b"before")
    doomed = connect(port)
    doomed.sendall(b"reset\n")
    try:
        data = doomed.recv(100)
        if data:
            raise AssertionError("the reset connection gave %r" % data)
        raise AssertionError("the reset connection ended cleanly instead of being reset")
    except ConnectionResetError:
        pass
    expect("after", ask(other, b"echo after"), b"after")
    timed_echo(port, b"new", 2.0)
    other.close()


def half_close(port):
    """The client's end reaches the server as a close alert, and the answer
    still comes back."""
    sock = connect(port)
    sock.sendall(b"12345")
    sock.shutdown(socket.SHUT_WR)
    expect("answer after the half-close", read_line(sock), b"end 5")
    expect("then the end", sock.recv(100), b"")
    sock.close()


def split(port):
    """A request that arrives in parts, the server's session tickets between
    them, is forwarded whole at once: no receive holds the second part back."""
    sock = connect(port)
    sock.sendall(b"echo ab")
    time.sleep(0.5 * SCALE)  # the tickets are in, and the forwarder has seen the client speak
    started = time.monotonic()
    sock.sendall(b"c\n")
    expect("the answer to the whole request", read_line(sock), b"abc")
    took = time.monotonic() - started
    sock.close()
    if took > 1.0 * SCALE:
        raise AssertionError("the request's second part waited %.2f s" % took)


def limit(port):
    """With --max-connections 2 a third connection is closed at once, and a
    connection is taken again once one has ended."""
    first, second = connect(port), connect(port)
    expect("first", ask(first, b"echo 1"), b"1")
    expect("second", ask(second, b"echo 2"), b"2")
    third = connect(port)
    try:
        expect("the third connection", third.recv(100), b"")
    except ConnectionResetError:
        pass
    third.close()
    first.close()
    wait_until_holding(port, 1)
    timed_echo(port, b"again", 2.0)
    second.close()


def descriptors(pid):
    return len(os.listdir("/proc/%s/fd" % pid))


def wait_until(what, condition, limit):
    deadline = time.monotonic() + limit
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("%s: not within %.1f s" % (what, limit))
        time.sleep(0.02)


def cut(port):
    """An answer the server cuts (its TCP stream ends without the close
    alert) reaches the client as a reset, never as a clean end."""
    sock = connect(port)
    sock.sendall(b"cutoff 100000\n")
    got = 0
    try:
        while True:
            data = sock.recv(65536)
            if not data:
                raise AssertionError("the cut answer ended cleanly after %d bytes" % got)
            got += len(data)
    except ConnectionResetError:
        pass
    timed_echo(port, b"after", 2.0 * SCALE)


def client_gone(port, pid):
    """A client that leaves amid a flood: the forwarder lets go of the
    server's connection at once (its descriptors come back)."""
    before = descriptors(pid)
    sock = connect(port)
    sock.sendall(b"flood\n")
    read_exactly(sock, 1 << 20)
    wait_until("both descriptors held", lambda: descriptors(pid) >= before + 2, 5.0)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()
    wait_until("the server connection let go", lambda: descriptors(pid) <= before, 1.5 * SCALE)
    timed_echo(port, b"after", 2.0 * SCALE)


def bulk(port, count):
    """count bulk downloads at once (256 MiB in all) and a small probe on
    another connection meanwhile: every download completes, and the probe's
    typical round trip stays near what it is alone, never held back behind
    the downloads' bulk.  The bound is relative to the probe alone, so a slow
    build or a loaded machine moves both alike."""
    count = int(count)
    size = (256 << 20) // count
    done = [False] * count

    def download(number):
        sock = connect(port)
        sock.sendall(b"big %d\n" % size)
        read_exactly(sock, size)
        done[number] = True
        sock.close()

    def probe_round_trip(probe):
        asked = time.monotonic()
        expect("the probe", ask(probe, b"echo probe"), b"probe")
        return time.monotonic() - asked

    probe = connect(port)
    alone = statistics.median(probe_round_trip(probe) for _ in range(20))
    threads = [threading.Thread(target=download, args=(n,)) for n in range(count)]
    for thread in threads:
        thread.start()
    beside = []
    while True:
        beside.append(probe_round_trip(probe))
        if not any(thread.is_alive() for thread in threads):
            break
        time.sleep(0.01)
    probe.close()
    for thread in threads:
        thread.join(TIMEOUT * 3)
    if not all(done):
        raise AssertionError("downloads not completed: %s" % done)
    typical = statistics.median(beside)
    if typical > 10 * alone + 0.005:
        raise AssertionError("the probe took %.1f ms beside %d downloads, %.1f ms alone"
                             % (typical * 1e3, count, alone * 1e3))


def idle(port, limit_ms):
    """--idle-timeout: a connection on which nothing moves is closed (reset)
    after the limit, one that keeps talking is not."""
    limit = int(limit_ms) / 1000.0
    quiet, busy = connect(port), connect(port)
    expect("quiet", ask(quiet, b"echo q"), b"q")
    started = time.monotonic()
    ends = time.monotonic() + 3 * limit
    while time.monotonic() < ends:
        expect("busy", ask(busy, b"echo b"), b"b")
        time.sleep(limit / 4)
    try:
        data = quiet.recv(100)
        if data:
            raise AssertionError("the idle connection gave %r" % data)
    except ConnectionResetError:
        pass
    took = time.monotonic() - started
    if took < limit:
        raise AssertionError("the idle connection ended after %.2f s, before its limit" % took)
    for sock in (quiet, busy):
        sock.close()


def cpu_seconds(pid):
    with open("/proc/%s/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def exhaust(port, pid):
    """Out of descriptors the forwarder rests instead of spinning, and takes
    connections again once one has ended."""
    # Room for about ten connections (two descriptors each).  It must be the
    # listener's accept that finds none left: when one is left over, a
    # connection is accepted and then fails alone, and one more makes it even.
    pid = int(pid)
    soft, hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)
    room = descriptors(pid) + 20
    resource.prlimit(pid, resource.RLIMIT_NOFILE, (room, hard))
    working, waiting = [], []
    for number in range(200):
        sock = connect(port)
        sock.settimeout(3)
        try:
            expect("connection %d" % number, ask(sock, b"echo %d" % number), b"%d" % number)
            working.append(sock)
        except (ConnectionResetError, EOFError):
            sock.close()
            room += 1
            resource.prlimit(pid, resource.RLIMIT_NOFILE, (room, hard))
        except OSError:
            waiting.append(sock)
            if len(waiting) >= 3:
                break
    if len(waiting) < 3 or not working:
        raise AssertionError("the descriptors never ran out (%d connections)" % len(working))
    for _ in range(3):
        waiting.append(connect(port))  # in the listener's queue
    used = cpu_seconds(pid)
    time.sleep(1.0)
    used = cpu_seconds(pid) - used
    if used > 0.3:
        raise AssertionError("the forwarder used %.2f s of processor in 1 s" % used)
    for sock in waiting + working[:2]:
        sock.close()
    sock = connect(port)
    expect("a connection after others ended", ask(sock, b"echo again"), b"again")
    for sock in working[2:] + [sock]:
        sock.close()


def lookup(port):
    """A new connection costs no name lookup on the loop: the answer on an
    open connection is not held back while another is made."""
    first = connect(port)
    expect("first", ask(first, b"echo 1"), b"1")
    second = connect(port)
    second.sendall(b"echo 2\n")
    started = time.monotonic()
    expect("first again", ask(first, b"echo 1"), b"1")
    took = time.monotonic() - started
    expect("second", read_line(second), b"2")
    if took > 1.0:
        raise AssertionError("the open connection's answer waited %.2f s" % took)
    first.close()
    second.close()


SCENARIOS = {"many": many, "slow": slow, "failing": failing, "half-close": half_close,
             "split": split, "limit": limit, "cut": cut, "client-gone": client_gone,
             "bulk": bulk, "idle": idle, "exhaust": exhaust, "lookup": lookup}


def main():
    if sys.argv[1] == "server":
        serve(int(sys.argv[2]), sys.argv[3], sys.argv[4])
        return 0
    if sys.argv[1] == "unanswering":
        unanswering(int(sys.argv[2]))
        return 0
    if sys.argv[1] == "terminal":
        terminal(sys.argv[2], sys.argv[3:])
        return 1
    try:
        SCENARIOS[sys.argv[1]](int(sys.argv[2]), *sys.argv[3:])
    except Exception as error:  # noqa: BLE001 - every failure is reported the same way
        print("%s: %s: %s" % (sys.argv[1], type(error).__name__, error))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
