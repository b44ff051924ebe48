#!/usr/bin/env python3
"""A relay gateway for one connection, for the SChannel toolkit's check:
TLS on 127.0.0.1, a CONNECT answered with 407 (Basic, or Digest with
SHA-256, connection kept), then with 200 and early bytes once alice's
credentials come, then "pong" for "ping".  Writes its port to the port file
once it listens; exits 0 when the exchange went as expected, 1 otherwise,
printing what it received.
  relay_gateway.py CERT KEY PORT-FILE basic|digest"""
import base64
import hashlib
import re
import socket
import ssl
import sys

certificate, key, port_file, scheme = sys.argv[1:5]
NONCE = "b2f0c1d9e8a7"


def digest_answer_is_right(request):
    line = re.search(r"Proxy-Authorization: Digest (.*)\r\n", request)
    if not line:
        return False
    pairs = re.findall(r'(\w+)=(?:"([^"]*)"|([^,\s]*))', line.group(1))
    fields = {name: quoted or bare for name, quoted, bare in pairs}
    h = lambda text: hashlib.sha256(text.encode()).hexdigest()
    first = h("alice:check:s3cret")
    second = h("CONNECT:" + fields.get("uri", ""))
    expected = h(":".join([first, NONCE, fields.get("nc", ""), fields.get("cnonce", ""), "auth", second]))
    print("digest fields:", sorted(fields))
    return (fields.get("username") == "alice" and fields.get("uri") == "dest.example:443" and
            fields.get("nonce") == NONCE and fields.get("response") == expected)

context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(certificate, key)
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1)
listener.settimeout(20)
with open(port_file, "w") as f:
    f.write(str(listener.getsockname()[1]))

def header(stream):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = stream.recv(4096)
        if not chunk:
            raise SystemExit("the client ended before a whole request")
        data += chunk
    return data.decode("latin-1")

connection, _ = listener.accept()
connection.settimeout(30)
stream = context.wrap_socket(connection, server_side=True)
first = header(stream)
print("request 1:", first.splitlines()[0])
if not first.startswith("CONNECT dest.example:443 HTTP/1.1\r\n") or "Proxy-Authorization" in first:
    raise SystemExit("unexpected first request: " + first)
if scheme == "digest":
    challenge = ('Digest realm="check", nonce="%s", qop="auth", algorithm=SHA-256' % NONCE).encode()
else:
    challenge = b'Basic realm="check"'
stream.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: " +
               challenge + b"\r\nContent-Length: 5\r\n\r\ndeny.")
second = header(stream)
if scheme == "digest":
    if not digest_answer_is_right(second):
        raise SystemExit("no right Digest answer in the second request: " + second)
elif "Proxy-Authorization: Basic " + base64.b64encode(b"alice:s3cret").decode() not in second:
    raise SystemExit("no credentials in the second request: " + second)
stream.sendall(b"HTTP/1.1 200 Connection established\r\n\r\nEARLY")
line = b""
while not line.endswith(b"\n"):
    chunk = stream.recv(100)
    if not chunk:
        raise SystemExit("the client ended before its line")
    line += chunk
if line != b"ping\n":
    raise SystemExit("unexpected line: %r" % line)
stream.sendall(b"pong\n")
try:
    stream.unwrap()
except (ssl.SSLError, OSError):
    pass
print("gateway: exchange complete")
