// Which gateway the stored credentials belong to.  Answering every 407 from
// the store would hand them to whichever peer asks (in "*" mode any server
// with a valid certificate for its own name), and replaying refused ones
// locks accounts.  So the store answers only the gateway it last gave them
// to, or before that the first gateway that asks; every other peer, a
// gateway that refused them, and any peer whose name was not checked, are
// asked through the dialog.
//
// What is typed into the dialog goes into the store, so after a dialog the
// store holds what was typed for the gateway that asked: it becomes the
// owner, and an earlier owner is asked again rather than sent text typed for
// another peer.
//
// The host may store new credentials at any time, and the toolkit cannot see
// the store: it learns of new ones by comparing what the store answers with
// the print of what it handed out.  Credentials it has not handed out belong
// to no gateway yet, so the first that asks gets them, and the gateway that
// had the earlier ones is not sent them unasked.
#include <string.h>

#include "gateways.h"

static bool verified(const GatewayIdentity *gateway) { return gateway->name[0] != 0; }

bool storeMayAnswer(const CredentialOwner *owner, const GatewayIdentity *gateway) {
    if (!verified(gateway)) return false;
    if (!owner->claimed) return true;
    return !owner->refused && sameGateway(&owner->gateway, gateway);
}

bool storeMayBeCompared(const CredentialOwner *owner, const GatewayIdentity *gateway) {
    return verified(gateway) && owner->claimed && owner->print.made && owner->print.userNamed &&
           !storeMayAnswer(owner, gateway);
}

bool sameAsHandedOut(const CredentialOwner *owner, const CredentialPrint *print) {
    if (!owner->print.made || !print->made) return true;
    return memcmp(owner->print.digest, print->digest, sizeof print->digest) == 0;
}

void credentialsHandedTo(CredentialOwner *owner, const GatewayIdentity *gateway,
                         const CredentialPrint *print) {
    owner->claimed = true;
    owner->refused = false;
    owner->gateway = *gateway;
    owner->print = *print;
}

void credentialsRefusedBy(CredentialOwner *owner, const GatewayIdentity *gateway) {
    if (owner->claimed && sameGateway(&owner->gateway, gateway)) owner->refused = true;
}
