#pragma once
// Descriptor-level access to the standard streams (dup, dup2, isatty, close, open of
// the null device), spelled the same on POSIX and Windows.
#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#ifndef STDOUT_FILENO
#define STDOUT_FILENO 1
#define STDERR_FILENO 2
#endif
#else
#include <unistd.h>
#endif

namespace zn417::cli {

#ifdef _WIN32
inline constexpr const char* kNullDevice = "NUL";
#else
inline constexpr const char* kNullDevice = "/dev/null";
#endif

}  // namespace zn417::cli
