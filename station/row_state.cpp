#include "station/row_state.h"

namespace zn417 {

bool isHold(RowState state) {
    switch (state) {
        case RowState::ReadClaimed:
        case RowState::Reading:
        case RowState::KeyBurning:
        case RowState::EfuseWriting:
            return true;
        case RowState::Closed:
        case RowState::Ready:
        case RowState::Burning:
        case RowState::AdapterGone:
            break;
    }
    return false;
}

bool rowMoveAllowed(RowState from, RowState to) {
    using S = RowState;
    if (from == to) return true;
    switch (from) {
        case S::Closed:
            // A read-back's start event names its row whatever the row shows.
            return to == S::Ready || to == S::Reading;
        case S::Ready:
            return true;
        case S::Burning:
            return to == S::Ready || to == S::Closed || to == S::AdapterGone;
        case S::AdapterGone:
            // Back: ready, or burning on (a continuous port); or closed by the operator.
            return to == S::Ready || to == S::Burning || to == S::Closed;
        case S::ReadClaimed:
            return to == S::Reading || to == S::Ready || to == S::Closed;
        case S::Reading:
        case S::KeyBurning:
        case S::EfuseWriting:
            // The hold ends: back to what the row was.
            return to == S::Ready || to == S::Closed;
    }
    return false;
}

std::string rowStateName(RowState state) {
    switch (state) {
        case RowState::Closed:
            return "closed";
        case RowState::Ready:
            return "ready";
        case RowState::Burning:
            return "burning";
        case RowState::ReadClaimed:
            return "read claimed";
        case RowState::Reading:
            return "reading";
        case RowState::KeyBurning:
            return "key burning";
        case RowState::EfuseWriting:
            return "eFuse writing";
        case RowState::AdapterGone:
            return "adapter gone";
    }
    return "?";
}

}  // namespace zn417
