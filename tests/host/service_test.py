#!/usr/bin/env python3
"""The clients of service_test.sh, against forwarder_peers.py's TLS server
through the service.

  service_test.py echo PORT TEXT
      One connection: "echo TEXT", its answer, then the end; prints "ok".
  service_test.py hold PORT TEXT READY GO
      As echo, but after the answer writes the file READY and waits until
      the file GO exists before it ends the connection.
  service_test.py refused PORT
      "ok" once a connect to PORT is refused (within 20 s).
  service_test.py metrics PORT NAME{LABELS}=VALUE...
      Reads /metrics with Prometheus's own parser; "ok" when every sample
      named has the value given (labels sorted by name, comma between them).
"""
import os
import socket
import sys
import time
import urllib.request

SCALE = int(os.environ.get("BRENVALE_TIME_SCALE", "1"))
TIMEOUT = 20 * SCALE


def connect(port):
    return socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)


def read_line(sock):
    line = b""
    while not line.endswith(b"\n"):
        chunk = sock.recv(1)
        if not chunk:
            break
        line += chunk
    return line.rstrip(b"\n")


def expect(what, got, wanted):
    if got != wanted:
        raise AssertionError("%s: got %r, wanted %r" % (what, got, wanted))


def converse(port, text, between=None):
    sock = connect(port)
    question = b"echo " + text.encode() + b"\n"
    sock.sendall(question)
    expect("answer", read_line(sock), text.encode())
    if between:
        between()
    sock.shutdown(socket.SHUT_WR)
    expect("end", read_line(sock), b"end %d" % len(question))
    sock.close()


def wait_for_file(path):
    deadline = time.monotonic() + 120 * SCALE
    while not os.path.exists(path):
        if time.monotonic() > deadline:
            raise AssertionError("%s never came" % path)
        time.sleep(0.02)


def hold(port, text, ready, go):
    def between():
        open(ready, "w").close()
        wait_for_file(go)
    converse(port, text, between)


def refused(port):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        try:
            sock = connect(port)
        except ConnectionRefusedError:
            return
        sock.close()
        time.sleep(0.02)
    raise AssertionError("port %d still accepts" % port)


def metrics(port, *wanted):
    from prometheus_client.parser import text_string_to_metric_families
    page = urllib.request.urlopen("http://127.0.0.1:%d/metrics" % port, timeout=TIMEOUT).read()
    samples = {}
    for family in text_string_to_metric_families(page.decode()):
        for sample in family.samples:
            labels = ",".join('%s="%s"' % item for item in sorted(sample.labels.items()))
            samples[sample.name + ("{%s}" % labels if labels else "")] = sample.value
    for item in wanted:
        name, _, value = item.rpartition("=")
        got = samples.get(name)
        if got is None or got != float(value):
            raise AssertionError("%s is %s, wanted %s" % (name, got, value))


def main():
    command, port = sys.argv[1], int(sys.argv[2])
    try:
        {"echo": converse, "hold": hold, "refused": refused, "metrics": metrics}[command](
            port, *sys.argv[3:])
    except Exception as error:  # every failure is the scenario's answer
        print("%s: %s: %s" % (command, type(error).__name__, error))
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
