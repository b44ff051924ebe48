// How much longer than a plain build the tests allow themselves.  Limits that
// only prove the code is not hung are multiplied by it: the sanitizer and
// memcheck stages run several times slower and set BRENVALE_TIME_SCALE (a
// whole number, 1 when unset).  Waits for an event (a server starting, a line
// in a log) are polls with a generous bound instead, and need no scaling.
#pragma once

#include <stdlib.h>

inline int timeScale() {
    static const int scale = [] {
        const char *text = getenv("BRENVALE_TIME_SCALE");
        int value = text != nullptr ? atoi(text) : 1;
        return value >= 1 ? value : 1;
    }();
    return scale;
}
inline int scaledMilliseconds(int milliseconds) { return milliseconds * timeScale(); }
inline double scaledSeconds(double seconds) { return seconds * timeScale(); }
