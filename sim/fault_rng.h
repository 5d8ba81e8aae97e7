#pragma once
// A small deterministic random source for the simulated chip's faults and line noise:
// the same seed gives the same faults on every run and every platform.
#include <cstdint>

namespace zn417::sim {

class FaultRng {
  public:
    explicit FaultRng(std::uint64_t seed = 1) : state_(seed) {}

    // splitmix64: good enough for noise, identical everywhere.
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    std::uint8_t byte() { return static_cast<std::uint8_t>(next() >> 56); }
    // A number in [0, 1).
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // True with probability p (never for p <= 0, always for p >= 1).
    bool chance(double p) { return p > 0.0 && (p >= 1.0 || uniform() < p); }

  private:
    std::uint64_t state_;
};

}  // namespace zn417::sim
