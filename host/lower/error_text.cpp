// Meanings in words of every code a host can read from the thread's last
// error, made from the error tables of the headers.  Platform-neutral: no
// socket call, only the tables.
#include "brenvale.h"
#include "brenvale_host.h"
#include "route.h"
#include "varnex.h"

#define BV_ERROR_CASE(name, number, meaning) \
    case number: return meaning;

namespace {

// The statuses the library itself produces or gives a meaning; the toolkit's
// own come from its table.
const char *toolkitStatusText(int32_t status) {
    switch (status) {
        case TK_TRANSPORT_FAILED:
            return "the connection failed: the peer went away or did not answer in time";
        case TK_OUT_OF_MEMORY: return "out of memory";
        case TK_NAME_MISMATCH: return "the server's certificate is for another name";
        VARNEX_STATUSES(BV_ERROR_CASE)
        default: return "the TLS toolkit failed";
    }
}

constexpr int32_t TOOLKIT_STATUS_LIMIT = 100000;

}  // namespace

const char *brenvaleErrorText(int32_t code) {
    switch (code) {
        case 0: return "no error";
        BV_WINSOCK_ERRORS(BV_ERROR_CASE)
        BV_LIBRARY_ERRORS(BV_ERROR_CASE)
        BV_ROUTE_ERRORS(BV_ERROR_CASE)
        default: break;
    }
    if (code > ERR_TOOLKIT_BASE && code < ERR_TOOLKIT_BASE + TOOLKIT_STATUS_LIMIT)
        return toolkitStatusText(code - ERR_TOOLKIT_BASE);
    return "unexpected failure";
}
