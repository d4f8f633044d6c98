#pragma once
// open(2) flags one system has and the other lacks mean nothing where they
// are missing: O_CLOEXEC, O_NOCTTY and O_NONBLOCK on Windows, O_BINARY (which
// keeps CR LF as it is) everywhere else.

#include <fcntl.h>

#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_BINARY
#define O_BINARY 0
#endif
