"""A TLS server on 127.0.0.1 for one bulk exchange both ways.
Usage: bulk_tls_server.py PORT CERT KEY BYTES OUTDIR

The first connection whose handshake succeeds is read until BYTES bytes have
arrived; the SHA-256 of what arrived goes to OUTDIR/received.sha256.  Then
BYTES random bytes are sent, their SHA-256 in OUTDIR/sent.sha256, and the
connection is ended with the close alert.  Connections whose handshake fails
(a readiness probe) are dropped.  It stops after one exchange, or after 120
seconds.
"""
import hashlib
import os
import socket
import ssl
import sys

port, cert, key, total, outdir = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(port)))
server.listen(4)
server.settimeout(120)


def exchange(tls):
    received = hashlib.sha256()
    left = total
    while left > 0:
        chunk = tls.recv(min(left, 65536))
        if not chunk:
            raise ConnectionError("the client ended after %d bytes" % (total - left))
        received.update(chunk)
        left -= len(chunk)
    with open(os.path.join(outdir, "received.sha256"), "w") as out:
        out.write(received.hexdigest() + "\n")
    sent = hashlib.sha256()
    left = total
    while left > 0:
        chunk = os.urandom(min(left, 65536))
        sent.update(chunk)
        tls.sendall(chunk)
        left -= len(chunk)
    with open(os.path.join(outdir, "sent.sha256"), "w") as out:
        out.write(sent.hexdigest() + "\n")
    tls.unwrap()


while True:
    raw, _ = server.accept()
    raw.settimeout(60)
    try:
        tls = context.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError):
        raw.close()
        continue
    try:
        exchange(tls)
    finally:
        tls.close()
    break
