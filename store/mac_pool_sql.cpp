/*
 * Maps pool states to settling statements and row text back to states, and judges who may take
 * over a reservation. Nothing here runs SQL: the callers execute the returned text and pass in the
 * rows they read.
 */
#include "store/mac_pool_sql.h"

#include "store/mac_address.h"
#include "store/process_owner.h"

namespace zn417 {

bool macTakeOverAllowed(const MacHolding& held, const MacClaim& claim) {
    if (held.station != claim.station) return false;
    // A socket burns one chip at a time: its own reservation is a retry or a re-seat.
    // An owner "" names no process: nobody can hold it.
    if (held.owner == claim.owner && !held.owner.empty()) return held.socket == claim.socket;
    // Another owner on the same station, or an empty one, leaves the decision to ownerGone; the
    // socket no longer matters here.
    return ownerGone(held.owner);
}

const char* macSettleSql(MacState to) {
    switch (to) {
        case MacState::burned:
            return kMacConfirmSql;
        case MacState::quarantined:
            return kMacQuarantineSql;
        case MacState::free:
            return kMacReleaseSql;
        case MacState::reserved:
            break;
    }
    throw DbError("an address is reserved for a chip by reserveMac only");
}

// Works by appending to a statement that ends in its WHERE clause with $3 as its last parameter.
// The added state test also drops the repeat that confirming and quarantining otherwise accept: a
// row already burned matches nothing.
std::string macLeftoverSettleSql(MacState to) {
    return std::string(macSettleSql(to)) + " AND state = 'reserved' AND owner = $4";
}

// Any other text, not just "free", comes back as free, so addMacCount counts such rows as free.
MacState macStateOf(std::string_view name) {
    if (name == "reserved") return MacState::reserved;
    if (name == "burned") return MacState::burned;
    if (name == "quarantined") return MacState::quarantined;
    return MacState::free;
}

void addMacCount(MacPoolCounts& counts, std::string_view state, std::int64_t count) {
    const auto n = static_cast<std::uint64_t>(count);
    switch (macStateOf(state)) {
        case MacState::free:
            counts.free += n;
            break;
        case MacState::reserved:
            counts.reserved += n;
            break;
        case MacState::burned:
            counts.burned += n;
            break;
        case MacState::quarantined:
            counts.quarantined += n;
            break;
    }
}

Failure macOverlap(std::uint64_t address) {
    return Failure(FailureKind::mac_block_overlaps, {macAddressText(address)});
}

void checkMacClaim(const MacClaim& claim) {
    if (!parseMacAddress(claim.wifiMac1))
        throw DbError("an address is reserved only for a chip whose WIFI_MAC1 was read");
}

}  // namespace zn417
