// Records found by socket handle: a list, newest first, created by the first socket.
#pragma once

#include <stdint.h>

#include "brenvale.h"

struct SecureSocket;

typedef void (*RecordDestructor)(SecureSocket *record);

struct RegistryNode {
    RegistryNode *next;
    SocketHandle key;
    SecureSocket *record;
    RecordDestructor destructor;
};

struct SocketRegistry {
    RegistryNode *head;
    int32_t count;
};

SocketRegistry *registryCreate();
int32_t registryAdd(SocketRegistry *registry, SocketHandle key, SecureSocket *record,
                    RecordDestructor destructor);
int32_t registryFind(SocketRegistry *registry, SocketHandle key, SecureSocket **record);
int32_t registryRemove(SocketRegistry *registry, SocketHandle key);
// Takes the newest node for key out without running its destructor: the
// record then belongs to the caller.  0, or -1 when there is none.
int32_t registryDetach(SocketRegistry *registry, SocketHandle key);
int32_t registryRekey(SocketRegistry *registry, SocketHandle oldKey, SocketHandle newKey);
