"""Relay gateways on 127.0.0.1 that speak TLS and answer CONNECT in ways the
real ones do not show on demand, for the client's tests.
Usage: relay_gateway_peers.py BEHAVIOUR PORT CERT KEY LOG

  never-answers      completes the handshake, reads the CONNECT request and
                     never answers it, holding the connection
  digest-then-close  answers a CONNECT without Digest credentials with a 407
                     Digest challenge and closes the connection, as a
                     gateway may; one with them opens the tunnel and says
                     "through the gateway"

Every connection that completes its handshake adds a line to LOG:
"connection N resumed=yes|no authorization=none|basic|digest".  A
connection that fails its handshake (the readiness probe) is dropped and the
server goes on accepting.  It stops by itself after 60 seconds.
"""
import socket
import ssl
import sys
import threading
import time

LIFETIME = 60.0
CHALLENGE = (b"HTTP/1.1 407 Proxy Authentication Required\r\n"
             b'Proxy-Authenticate: Digest realm="relay", nonce="n1", qop="auth", algorithm=MD5\r\n'
             b"Content-Length: 0\r\nConnection: close\r\n\r\n")


def read_header(tls):
    header = b""
    while b"\r\n\r\n" not in header and len(header) < 65536:
        chunk = tls.recv(4096)
        if not chunk:
            break
        header += chunk
    return header


def authorization_of(header):
    for line in header.split(b"\r\n"):
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"proxy-authorization":
            return value.split()[0].decode("ascii", "replace").lower() if value.split() else "none"
    return "none"


def never_answers(tls, header):
    deadline = time.time() + LIFETIME
    tls.settimeout(1)
    while time.time() < deadline:
        try:
            if not tls.recv(4096):
                return
        except socket.timeout:
            pass


def digest_then_close(tls, header):
    if authorization_of(header) != "digest":
        tls.sendall(CHALLENGE)
        return
    tls.sendall(b"HTTP/1.1 200 Connection established\r\n\r\nthrough the gateway\n")


BEHAVIOURS = {"never-answers": never_answers, "digest-then-close": digest_then_close}


def serve(raw, context, behaviour, log, number):
    try:
        tls = context.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError):
        raw.close()
        return
    try:
        header = read_header(tls)
        with open(log, "a") as out:
            out.write("connection %d resumed=%s authorization=%s\n" %
                      (number, "yes" if tls.session_reused else "no", authorization_of(header)))
        behaviour(tls, header)
        tls.unwrap()
    except (ssl.SSLError, OSError):
        pass
    finally:
        tls.close()


def main():
    name, port, cert, key, log = sys.argv[1:6]
    behaviour = BEHAVIOURS[name]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", int(port)))
    listener.listen(8)
    listener.settimeout(1)
    deadline = time.time() + LIFETIME
    number = 0
    while time.time() < deadline:
        try:
            raw, _ = listener.accept()
        except socket.timeout:
            continue
        raw.settimeout(None)
        number += 1
        threading.Thread(target=serve, args=(raw, context, behaviour, log, number),
                         daemon=True).start()


if __name__ == "__main__":
    main()
