#pragma once
// A pseudo-terminal for an emulated chip, and the rate the tool set on its slave side.
#include <string>

namespace zn417::test {

struct Pty {
    int master = -1;
    std::string slavePath;
};

// A new pseudo-terminal pair; the master is non-blocking. Throws std::runtime_error.
Pty openPty();

// The output rate of the terminal behind `fd` (a pty master reports its slave's), any
// rate the kernel takes, not only the standard ones; 0 when it cannot be read.
unsigned terminalRate(int fd);

}  // namespace zn417::test
