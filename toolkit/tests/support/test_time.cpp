#include "test_time.h"

#include <stdlib.h>

int timeScale() {
    static const int scale = [] {
        const char *text = getenv("BRENVALE_TIME_SCALE");
        int value = text != nullptr ? atoi(text) : 1;
        return value >= 1 ? value : 1;
    }();
    return scale;
}
