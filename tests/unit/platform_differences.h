// Where the platform the tests run on behaves otherwise than the one the
// library is made for, a test says so, once, and checks what can be checked;
// it never fakes the platform's answer.  The one such platform is Wine, which
// runs the Windows build's tests here:
//
//   if (runningOnWine()) noteWineDifference("a refused connect fails at once");
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>

#include <set>
#include <string>

#if defined(_WIN32)
#include <winsock2.h>  // before any windows.h, as Winsock asks
#endif

// Wine's ntdll has an export of its own that Windows' lacks.
inline bool runningOnWine() {
#if defined(_WIN32)
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// Whether a pending error stored with setsockopt(SO_ERROR) reads back through
// getsockopt: on Windows and on the POSIX stand-in, not on Wine.
inline bool pendingErrorsAreKept() { return !runningOnWine(); }

// Prints "Wine differs here: <test>: <what>" once per test and difference.
inline void noteWineDifference(const std::string &what) {
    static std::set<std::string> noted;
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test == nullptr ? "" : std::string(test->test_suite_name()) + "." + test->name();
    if (!noted.insert(name + "\n" + what).second) return;
    printf("Wine differs here: %s: %s\n", name.c_str(), what.c_str());
    fflush(stdout);
}
