// The descriptors the forwarder's fibers wait on, watched by the system's
// readiness interface: epoll on Linux (forwarder_readiness_epoll.cpp), where
// a wait costs what is ready and not what is watched, and poll over the
// watched set elsewhere (forwarder_readiness_poll.cpp).  The build takes both
// files; each compiles to nothing on the other's systems.  Defining
// BRENVALE_FORWARDER_POLL takes the poll one on Linux too, to test it there.
#pragma once

#include "forwarder_poll.h"

// Starts watching fd for events (poll's flags; POLLERR and POLLHUP are
// always reported).  False when the system refuses it; errno then says why
// (EEXIST: it is watched already).
bool readinessWatch(int fd, short events);

// Watches an fd already watched for other events.
bool readinessChange(int fd, short events);

// Marks fd, before it is watched, as one that other processes wait on too
// (a listener their workers share): a readiness then wakes one waiting
// process, not all of them.  Where the system cannot, all are woken.
void readinessShare(int fd);

// Stops watching fd.  Must come before fd is closed: a closed descriptor's
// number may come back at once for another socket.
void readinessForget(int fd);

typedef void (*ReadyHandler)(int fd, short revents);

// Waits at most timeoutMs (-1: no limit) until a watched descriptor is
// ready, and calls ready(fd, revents) for each one that is (ready may forget
// it).  Returns how many were, 0 also when a signal cut the wait short, or
// -1 with errno when the wait failed.
int readinessWait(int timeoutMs, ReadyHandler ready);
