// The toolkit's half-close: the OpenSSL toolkit this build links has it.
#include "forwarder_system.h"

#include "varnex.h"

bool requestEndSending() {
    varnexEndSendingOnNextWrite();
    return true;
}
