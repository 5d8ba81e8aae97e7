#pragma once
// What a port row is doing: one value, changed in one place (UART_BURN_CFG::moveTo)
// along the moves rowMoveAllowed lists. The controls, the stop and the busy checks
// read it; nothing else about a row says whether it is open or what holds it.
#include <string>

namespace zn417 {

enum class RowState {
    Closed,        // no port open: the button says "打开"
    Ready,         // port open, chip synchronised, nothing runs on it
    Burning,       // a burn runs on it, one chip or continuous, until the window has seen it end
    ReadClaimed,   // the read button took it; the read-back's worker has not started yet
    Reading,       // a read-back runs: "读取中...", its progress in the bar
    KeyBurning,    // key burning holds it from its press to its end
    EfuseWriting,  // the eFuse write holds it from its press to its end
    AdapterGone,   // its adapter left the system: the row looks for it and opens it again
                   // when it is back (a continuous port of the row does that itself)
};

// An operation that holds the port from its press (or start event) to its end event;
// the row goes back to what it was before.
bool isHold(RowState state);
bool rowMoveAllowed(RowState from, RowState to);
std::string rowStateName(RowState state);

}  // namespace zn417
