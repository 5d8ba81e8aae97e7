// termios2 (asm/termbits.h) gives any rate but clashes with <termios.h>: this file uses
// only the former.
#include <asm/termbits.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "tests/emulated_chip/pty_rate.h"

namespace zn417::test {

Pty openPty() {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0) {
        ::close(master);
        throw std::runtime_error("ptsname failed");
    }
    // Raw on the chip's side too, so that nothing the kernel does alters the bytes.
    struct termios2 settings {};
    if (ioctl(master, TCGETS2, &settings) == 0) {
        settings.c_iflag = 0;
        settings.c_oflag = 0;
        settings.c_lflag = 0;
        settings.c_cflag = (settings.c_cflag & ~(CSIZE | PARENB)) | CS8 | CREAD | CLOCAL;
        ioctl(master, TCSETS2, &settings);
    }
    return {master, name};
}

unsigned terminalRate(int fd) {
    struct termios2 settings {};
    if (ioctl(fd, TCGETS2, &settings) != 0) return 0;
    return settings.c_ospeed;
}

}  // namespace zn417::test
