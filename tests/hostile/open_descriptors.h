// The number of descriptors this process holds, to show a fault leaves none behind.
#pragma once

#include <dirent.h>

inline int openDescriptors() {
    int count = 0;
    DIR *directory = opendir("/proc/self/fd");
    if (directory == nullptr) return -1;
    while (readdir(directory) != nullptr) ++count;
    closedir(directory);
    return count;
}
