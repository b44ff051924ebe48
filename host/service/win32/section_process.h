// The service on Windows runs each section in a child process of its own
// (service_runtime.cpp starts them): the same program and command line, told
// its section and the parent's stop event through its environment.
#pragma once

#include <string>

#include "service_settings.h"

// The section this process is to run, or null in the parent.
const char *sectionOfThisProcess();

// For the next child the parent starts (null name: none after it).  The
// event must be inheritable.
void setSectionOfChild(const char *name, void *stopEvent);

// In the child: listens for its section and forwards until the stop; never
// returns once it listens (the process ends with the worker's status).
int runSectionHere(const ServiceSettings &settings, const std::string &name);
