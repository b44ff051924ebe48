// The addresses a name is connected to by happy eyeballs (RFC 8305): both
// families, in the order the race tries them.
#pragma once

#include <stdint.h>

#include "socket_api.h"

constexpr int RACE_ADDRESS_MAX = 16;

struct RaceAddress {
    sockaddr_storage address;
    socklen_t length;
};

struct RaceAddresses {
    RaceAddress items[RACE_ADDRESS_MAX];
    int count;
};

// Whether this platform's lower connect races a name token's addresses; where
// it does not, the lookup answers IPv4 addresses alone, as it always did.
bool lowerRacesNames();

// The system resolver's addresses for name in family (AF_UNSPEC for both),
// without repeats, port 0.  False with a Winsock number in the thread's last
// error when there is none.
bool resolveAddresses(const char *name, int family, RaceAddresses *out);

// Keeps the addresses the lookup found for name, for its connect: the
// connect then races what the lookup saw, and a host that looked the name up
// off its event loop does not have the connect look it up again on it.
void rememberRaceAddresses(const char *name, const RaceAddresses &addresses);

// name's addresses for port (network order), in the race's order: the
// resolve map's one when name is mapped, else those the last lookup kept,
// else the system resolver's.  False with a Winsock number in the thread's
// last error when there is none.
bool raceAddressesOf(const char *name, uint16_t networkPort, RaceAddresses *out);

// Puts the addresses in the race's order: IPv6 first, then alternating
// families, each family keeping its own order (RFC 8305's interleaving
// with one address of each family at a time).
void interleaveFamilies(RaceAddresses *addresses);
