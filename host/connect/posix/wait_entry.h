#pragma once

#include <poll.h>

using WaitEntry = pollfd;
