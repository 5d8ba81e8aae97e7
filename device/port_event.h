#pragma once
#include <string>

namespace zn417 {

// What a worker posts to the window: the port row's index (0 for flows not tied
// to one port), one of the fixed event names ("Burn Success", ...) and a value
// (a progress percentage for the progress events, else 0).
struct PortEvent {
    int port = 0;
    std::string name;
    int value = 0;

    bool operator==(const PortEvent&) const = default;
};

}  // namespace zn417
