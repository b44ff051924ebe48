// Included by a toolkit after its public header: its documented status
// numbers must be the ones the shared code returns.
#pragma once

#include "expected_name.h"
#include "relay_status.h"

static_assert(VARNEX_REFUSED_ARGUMENT == RELAY_REFUSED_ARGUMENT && VARNEX_RELAY_REFUSED == RELAY_REFUSED &&
                  VARNEX_RELAY_CREDENTIALS_NEXT == RELAY_CREDENTIALS_NEXT &&
                  VARNEX_RELAY_NO_CREDENTIALS == RELAY_NO_CREDENTIALS &&
                  VARNEX_RELAY_BAD_ANSWER == RELAY_BAD_ANSWER &&
                  VARNEX_PROTOCOL_ERROR == RELAY_PROTOCOL_ERROR &&
                  VARNEX_RELAY_CREDENTIALS_REFUSED == RELAY_CREDENTIALS_REFUSED &&
                  VARNEX_RELAY_NO_ANSWER == RELAY_NO_ANSWER &&
                  VARNEX_RELAY_HEADER_LIMIT == RELAY_HEADER_LIMIT &&
                  VARNEX_UNUSABLE_SERVER_NAME == UNUSABLE_SERVER_NAME,
              "the documented statuses are the shared code's");
