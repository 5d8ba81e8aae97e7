// The serial contract's chip in the Linux suite: a simulated chip of its own per test.
#include "contract/contract_chip.h"
#include "sim/simulated_chip.h"

namespace zn417::test {

ContractChip contractChip() {
    auto chip = std::make_shared<sim::SimulatedChip>();
    return {chip->devicePath(), chip};
}

}  // namespace zn417::test
