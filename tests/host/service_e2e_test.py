#!/usr/bin/env python3
"""The helpers of service_e2e_test.sh around brenvale-connect --config.

  service_e2e_test.py notify SOCKET OUTPUT
      Listens for notify datagrams on the unix socket SOCKET (a path, or an
      abstract name after '@') and appends each to OUTPUT as one line (its
      fields joined by spaces), after a first line "listening", until it is
      stopped.
  service_e2e_test.py download PORT PATH [READY GO]
      GET /PATH over HTTP/1.0 on 127.0.0.1:PORT; prints the body's size and
      SHA-256.  With READY and GO: once the first MiB of the body has come,
      writes the file READY and reads no more until the file GO exists.
"""
import hashlib
import os
import socket
import sys
import time

SCALE = int(os.environ.get("BRENVALE_TIME_SCALE", "1"))
TIMEOUT = 60 * SCALE


def notify(path, output):
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    listener.bind("\0" + path[1:] if path.startswith("@") else path)
    with open(output, "a", buffering=1) as out:
        out.write("listening\n")
        while True:
            datagram = listener.recv(4096).decode(errors="replace")
            out.write(" ".join(datagram.split("\n")).strip() + "\n")


def wait_for_file(path):
    deadline = time.monotonic() + 120 * SCALE
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise AssertionError("%s never came" % path)
        time.sleep(0.02)


def download(port, path, ready=None, go=None):
    sock = socket.create_connection(("127.0.0.1", int(port)), timeout=TIMEOUT)
    sock.sendall(b"GET /%s HTTP/1.0\r\n\r\n" % path.encode())
    received = b""
    while b"\r\n\r\n" not in received:
        chunk = sock.recv(65536)
        if not chunk:
            raise AssertionError("the answer ended in its head: %r" % received[:200])
        received += chunk
    head, body = received.split(b"\r\n\r\n", 1)
    if not head.startswith(b"HTTP/1.0 200"):
        raise AssertionError("answer %r" % head[:80])
    digest = hashlib.sha256(body)
    size = len(body)
    waiting = ready is not None
    while True:
        if waiting and size >= 1 << 20:
            open(ready, "w").close()
            wait_for_file(go)
            waiting = False
        try:
            chunk = sock.recv(1 << 20)
        except ConnectionResetError:
            break
        if not chunk:
            break
        digest.update(chunk)
        size += len(chunk)
    if waiting:  # a short answer: whoever waits on READY may go on
        open(ready, "w").close()
    print(size, digest.hexdigest())


def main():
    try:
        {"notify": notify, "download": download}[sys.argv[1]](*sys.argv[2:])
    except Exception as error:  # the failure is the answer
        print("%s: %s: %s" % (sys.argv[1], type(error).__name__, error))
        sys.exit(1)


if __name__ == "__main__":
    main()
