"""A TLS server on 127.0.0.1 that misbehaves after the handshake, for the
client's tests.  Usage: misbehaving_tls_server.py BEHAVIOUR PORT CERT KEY [tls1.2]
(tls1.2: no later version, so no session tickets follow the handshake)

Every connection gets the handshake, then the behaviour:
  reset-after-data   reads the request, sends a reply of about 260 kB and
                     resets the connection (no close alert, no FIN)
  reset-on-upload    reads 100000 bytes of what the client sends and resets
  close-without-alert  sends a reply and closes the TCP connection without
                     its close alert
  silent-after-record  reads the request, sends one record, then stays silent
  half-record        reads the request, sends one whole record and the first
                     half of the next, then stays silent
  stop-reading       reads nothing after the handshake and stays silent, so
                     what the client sends piles up until its send waits
  greet              sends a greeting at once, then answers each line
  echo               says nothing until a line comes, then answers each line

A connection that fails its handshake (the readiness probe) is dropped and
the server goes on accepting.  It stops by itself after 60 seconds.
"""
import socket
import ssl
import struct
import sys
import threading
import time

REPLY = b"HTTP/1.0 200 ok\r\n\r\n" + b"".join(b"reply line %d\n" % k for k in range(16000))
LIFETIME = 60.0


def read_request(tls):
    request = b""
    while b"\r\n\r\n" not in request and len(request) < 65536:
        chunk = tls.recv(4096)
        if not chunk:
            break
        request += chunk


def reset(raw):
    raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    raw.close()


def wait_until_sent(connection):
    # SIOCOUTQ: what the kernel has not yet had acknowledged.
    import fcntl
    for _ in range(400):
        unsent = struct.unpack("i", fcntl.ioctl(connection, 0x5411, b"\0\0\0\0"))[0]
        if unsent == 0:
            return
        time.sleep(0.005)


def reset_after_data(raw, context):
    tls = context.wrap_socket(raw, server_side=True)
    read_request(tls)
    tls.sendall(REPLY)
    wait_until_sent(tls)
    reset(tls)


def reset_on_upload(raw, context):
    tls = context.wrap_socket(raw, server_side=True)
    taken = 0
    while taken < 100000:
        chunk = tls.recv(65536)
        if not chunk:
            return
        taken += len(chunk)
    reset(tls)


def close_without_alert(raw, context):
    tls = context.wrap_socket(raw, server_side=True)
    read_request(tls)
    tls.sendall(REPLY)
    # Closing the socket under the TLS layer sends a FIN and no close alert.
    raw_fd = socket.socket(fileno=tls.detach())
    raw_fd.shutdown(socket.SHUT_WR)
    time.sleep(2)
    raw_fd.close()


def silent_after_record(raw, context):
    tls = context.wrap_socket(raw, server_side=True)
    read_request(tls)
    tls.sendall(b"HTTP/1.0 200 ok\r\n\r\nfirst record\n")
    time.sleep(LIFETIME)


def stop_reading(raw, context):
    tls = context.wrap_socket(raw, server_side=True)
    time.sleep(LIFETIME)
    tls.close()


def half_record(raw, context):
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing, server_side=True)

    def flush():
        data = outgoing.read()
        if data:
            raw.sendall(data)

    def pump(operation):
        while True:
            try:
                return operation()
            except ssl.SSLWantReadError:
                flush()
                data = raw.recv(65536)
                if not data:
                    raise ConnectionError("closed")
                incoming.write(data)

    pump(tls.do_handshake)
    flush()
    request = b""
    while b"\r\n\r\n" not in request:
        request += pump(lambda: tls.read(4096))
    tls.write(b"HTTP/1.0 200 ok\r\n\r\nfirst record\n")
    flush()
    tls.write(b"x" * 4000)
    record = outgoing.read()
    raw.sendall(record[: len(record) // 2])
    time.sleep(LIFETIME)


def answer_lines(tls):
    pending = b""
    while True:
        chunk = tls.recv(4096)
        if not chunk:
            return
        pending += chunk
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            tls.sendall(b"echo: " + line.strip() + b"\n")


def greet(raw, context):
    tls = context.wrap_socket(raw, server_side=True)
    tls.sendall(b"hello from the server\n")
    answer_lines(tls)


def echo(raw, context):
    answer_lines(context.wrap_socket(raw, server_side=True))


BEHAVIOURS = {
    "greet": greet,
    "echo": echo,
    "reset-after-data": reset_after_data,
    "reset-on-upload": reset_on_upload,
    "close-without-alert": close_without_alert,
    "silent-after-record": silent_after_record,
    "half-record": half_record,
    "stop-reading": stop_reading,
}


def serve(behaviour, raw, context):
    try:
        behaviour(raw, context)
    except (OSError, ssl.SSLError, ConnectionError):
        pass


def main():
    behaviour = BEHAVIOURS[sys.argv[1]]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    if sys.argv[5:] == ["tls1.2"]:
        context.maximum_version = ssl.TLSVersion.TLSv1_2
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", int(sys.argv[2])))
    server.listen(8)
    server.settimeout(1)
    deadline = time.time() + LIFETIME
    while time.time() < deadline:
        try:
            raw, _ = server.accept()
        except socket.timeout:
            continue
        threading.Thread(target=serve, args=(behaviour, raw, context), daemon=True).start()


if __name__ == "__main__":
    main()
