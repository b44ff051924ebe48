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
#include "gateways.h"

static bool verified(const GatewayIdentity *gateway) { return gateway->name[0] != 0; }

bool storeMayAnswer(const CredentialOwner *owner, const GatewayIdentity *gateway) {
    if (!verified(gateway)) return false;
    if (!owner->claimed) return true;
    return !owner->refused && sameGateway(&owner->gateway, gateway);
}

void credentialsHandedTo(CredentialOwner *owner, const GatewayIdentity *gateway) {
    owner->claimed = true;
    owner->refused = false;
    owner->gateway = *gateway;
}

void credentialsRefusedBy(CredentialOwner *owner, const GatewayIdentity *gateway) {
    if (owner->claimed && sameGateway(&owner->gateway, gateway)) owner->refused = true;
}
