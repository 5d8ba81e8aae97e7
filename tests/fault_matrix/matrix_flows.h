#pragma once
// The flows of the fault matrix: what `zn417` is asked to do, the steps at which a
// fault may begin, and what the chip must hold when the tool reports success.
#include <filesystem>
#include <string>
#include <vector>

#include "sim/simulated_chip.h"

namespace zn417::matrix {

struct Flow {
    std::string name;
    std::vector<std::string> args;   // after the program's name; "PORT" is the chip's path
    std::vector<std::string> steps;  // "at=" steps of the chip, in the order the flow meets them
    bool recorded;                   // a result goes into record.txt
};

std::vector<Flow> matrixFlows();

// Writes the files the flows read (image, key) into a fresh working folder.
void prepareWorkFolder(const std::filesystem::path& dir);

// The chip's state before the tool runs, for what the flow must keep.
struct ChipBefore {
    std::string rf, mac;
};
ChipBefore chipBefore(sim::SimulatedChip& chip);

// "" when the chip backs a success of `flow`; otherwise what it lacks.
std::string successBacked(const Flow& flow, sim::SimulatedChip& chip, const ChipBefore& before,
                          const std::filesystem::path& dir);

}  // namespace zn417::matrix
