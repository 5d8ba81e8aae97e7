#pragma once
// The chip a serial-port contract test talks to, supplied by each suite: the Linux
// suite starts a simulated chip on a pseudo-terminal for each test; the wine suite
// names the COM port that wine maps onto a chip running for the whole program.
// Either way the chip answers at 9600 baud when a test begins, and is left so.
#include <memory>
#include <string>

namespace zn417::test {

struct ContractChip {
    std::string port;
    std::shared_ptr<void> owner;  // keeps a chip that the suite started running
};

ContractChip contractChip();

}  // namespace zn417::test
