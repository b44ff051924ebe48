// What -v shows of the certificate the TLS peer presented (the relay
// gateway's when there is one), as the toolkit recorded it for this thread's
// last handshake; the protocol and suite it negotiated are in the session
// report (session_report.h).
#pragma once

// Prints nothing when the handshake got no certificate.
void reportPeerCertificate();
