#pragma once
// termios2 (Linux): the kernel's port settings with the real rate in c_ispeed/c_ospeed,
// also for rates that have no B constant (set through BOTHER). Its own header clashes
// with <termios.h>, so the struct is declared here for the architectures whose layout we
// know; elsewhere ZN417_HAVE_TERMIOS2 stays undefined and only the standard rates work.
// Shared by the serial port and the simulated chip's pseudo-terminal endpoint.
#include <sys/ioctl.h>
#include <termios.h>

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || \
                           defined(__arm__) || defined(__riscv))
#define ZN417_HAVE_TERMIOS2 1

namespace zn417 {

struct KernelTermios2 {
    tcflag_t c_iflag;
    tcflag_t c_oflag;
    tcflag_t c_cflag;
    tcflag_t c_lflag;
    cc_t c_line;
    cc_t c_cc[19];
    speed_t c_ispeed;
    speed_t c_ospeed;
};
constexpr tcflag_t kCbaud = 0x100F;
constexpr tcflag_t kBother = 0x1000;
constexpr unsigned kIbshift = 16;
inline const unsigned long kTcgets2 = _IOR('T', 0x2A, KernelTermios2);
inline const unsigned long kTcsets2 = _IOW('T', 0x2B, KernelTermios2);

}  // namespace zn417

#endif
