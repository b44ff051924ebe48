// poll and its flags.
#pragma once

#include <netinet/in.h>
#include <poll.h>
