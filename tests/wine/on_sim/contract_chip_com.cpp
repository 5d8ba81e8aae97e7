// The serial contract's chip in the wine suite: the COM port named by ZN417_COM, which
// wine maps onto a chip that tests/wine/with_sim.sh runs for the whole program.
#include <cstdlib>

#include "contract/contract_chip.h"

namespace zn417::test {

ContractChip contractChip() {
    const char* name = std::getenv("ZN417_COM");
    return {name != nullptr ? name : "COM5", nullptr};
}

}  // namespace zn417::test
