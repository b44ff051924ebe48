#!/usr/bin/env python3
"""Exit 0 when the certificate's ECDSA signature has r and s of the curve's
full size (32 bytes for P-256, leading zeros aside), else 1.  Wine 8.0's
chain engine finds a signature whose r or s is shorter invalid (about one
certificate in 128), so a throwaway PKI for the Windows build is made again
until every signature has full-size values.  The length of the DER integer
does not tell: a 31-byte value with its top bit set is 32 bytes long there.
  full_ecdsa_signature.py CERT.pem"""
import base64
import sys


def element(data, at):
    tag, length = data[at], data[at + 1]
    at += 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[at:at + count], "big")
        at += count
    return tag, data[at:at + length], at + length


text = open(sys.argv[1]).read()
body = "".join(line for line in text.splitlines() if line and not line.startswith("-----"))
der = base64.b64decode(body)
_, certificate, _ = element(der, 0)
_, _, at = element(certificate, 0)       # the signed part
_, _, at = element(certificate, at)      # the algorithm
_, bits, _ = element(certificate, at)    # the signature, behind its unused-bits byte
_, value, _ = element(bits[1:], 0)
_, r, after = element(value, 0)
_, s, _ = element(value, after)
sys.exit(0 if len(r.lstrip(b"\0")) == 32 and len(s.lstrip(b"\0")) == 32 else 1)
