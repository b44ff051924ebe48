// The words of a failed connection: the step that failed (a lookup, the TCP
// connection, the TLS handshake, the gateway's answer), the host and port and
// the gateway, the library's code with its meaning and the reason behind it.
#pragma once

#include <stdint.h>

#include <string>

#include "client_options.h"
#include "exit_status.h"

// Prints the failure of a connect with code on standard error; its exit status.
ExitStatus reportConnectFailure(const ClientOptions &options, int32_t code);

// Prints the failure of the established connection, while doing what (as
// "receiving from"), with code and the TLS engine's reason: reason when the
// caller read it as the failure came (a close since may have replaced the
// toolkit's own), else the toolkit's last.
void reportTransferFailure(const ClientOptions &options, const char *doing, int32_t code,
                           const char *reason = nullptr);

// The destination and the way to it, for messages: "HOST:PORT", with
// " through the relay gateway GATEWAY:GPORT" or the gateway on HOST.
std::string connectionName(const ClientOptions &options);
