#pragma once
// The text form of a chip's faults, as `zn417 sim --fault` and tests write them: a
// comma-separated list such as "no-echo,nak-first=2,drop=0.01,seed=7".
#include <stdexcept>
#include <string>

#include "sim/chip_config.h"

namespace zn417::sim {

// A spec that names no known fault or carries a bad value.
class FaultSpecError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// Sets the faults named in `spec` on top of `faults`. Throws FaultSpecError.
void applyFaultSpec(const std::string& spec, Faults& faults);
Faults parseFaultSpec(const std::string& spec);

// One line per fault name, for --help.
std::string faultSpecHelp();

}  // namespace zn417::sim
