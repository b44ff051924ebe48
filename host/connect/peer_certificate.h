// What -v shows of the certificate the TLS peer presented (the relay
// gateway's when there is one) and of what was negotiated, as the toolkit
// recorded them for this thread's last handshake.
#pragma once

// Prints nothing when the handshake got no certificate.
void reportPeerCertificate();
