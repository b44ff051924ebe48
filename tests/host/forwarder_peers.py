#!/usr/bin/env python3
"""The two ends around brenvale-connect --listen in its tests.

  forwarder_peers.py server PORT CERT KEY
      A TLS server on 127.0.0.1:PORT, one thread per connection, that reads
      lines and answers each: "echo X" with "X", "slow X" with "X" after
      3 s, "big N" with N bytes of "b", "reset" by resetting the connection.
      At the end of the client's stream it answers "end N" (N: the bytes it
      received) when the stream ended with a close alert, "cut N" when it
      ended without one, and closes.

  forwarder_peers.py SCENARIO PORT
      Runs one scenario against the forwarder on 127.0.0.1:PORT; prints
      "ok" or what went wrong, and exits 0 or 1.
"""
import os
import socket
import socketserver
import ssl
import struct
import sys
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
            tls.sendall(b"b" * int(rest))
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


SCENARIOS = {"many": many, "slow": slow, "failing": failing, "half-close": half_close,
             "split": split, "limit": limit}


def main():
    if sys.argv[1] == "server":
        serve(int(sys.argv[2]), sys.argv[3], sys.argv[4])
        return 0
    try:
        SCENARIOS[sys.argv[1]](int(sys.argv[2]))
    except Exception as error:  # noqa: BLE001 - every failure is reported the same way
        print("%s: %s: %s" % (sys.argv[1], type(error).__name__, error))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
