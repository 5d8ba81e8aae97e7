#pragma once
// The MAC pool's statements that read the same in SQLite and PostgreSQL ($N
// parameters, numbered in the order they appear), and what both back ends make of
// their rows.
#include <cstdint>
#include <string>
#include <string_view>

#include "store/production_db.h"

namespace zn417 {

inline constexpr const char* kMacCountsSql = "SELECT state, count(*) FROM mac_pool GROUP BY state";
inline constexpr const char* kMacOverlapSql =
    "SELECT address FROM mac_pool WHERE address BETWEEN $1 AND $2 ORDER BY address LIMIT 1";
// The reservation a chip already holds ($1 the chip); PostgreSQL locks the row.
inline constexpr const char* kMacReservedForSql =
    "SELECT address, state, wifi_mac1, station, socket, local_time, owner FROM mac_pool "
    "WHERE state = 'reserved' AND wifi_mac1 = $1";
// That reservation, now held by the station, socket and process that claim it again
// ($1 station, $2 socket, $3 owner, $4 the time, $5 the address): a process settling
// what a dead one left no longer finds it as the dead one's.
inline constexpr const char* kMacTakeOverSql =
    "UPDATE mac_pool SET station = $1, socket = $2, owner = $3, local_time = $4 "
    "WHERE address = $5 AND state = 'reserved'";
inline constexpr const char* kMacReservationsSql =
    "SELECT address, state, wifi_mac1, station, socket, local_time, owner FROM mac_pool "
    "WHERE state = 'reserved' AND station = $1 ORDER BY local_time, address";
// Settling a reservation: $1 the time, $2 the address, $3 the chip that holds it.
// Confirming and quarantining again is no change but no failure either: a step
// repeated after its answer was lost on the way.
inline constexpr const char* kMacConfirmSql =
    "UPDATE mac_pool SET state = 'burned', local_time = $1 "
    "WHERE address = $2 AND state IN ('reserved', 'burned') AND wifi_mac1 = $3";
inline constexpr const char* kMacReleaseSql =
    "UPDATE mac_pool SET state = 'free', wifi_mac1 = '', station = '', socket = '', "
    "local_time = $1 WHERE address = $2 AND state = 'reserved' AND wifi_mac1 = $3";
inline constexpr const char* kMacQuarantineSql =
    "UPDATE mac_pool SET state = 'quarantined', local_time = $1 "
    "WHERE address = $2 AND state IN ('reserved', 'quarantined') AND wifi_mac1 = $3";

// True when no burn can still be using `held` (the reservation `claim`'s chip
// holds): it is the claimant's own on the same socket, or its owner is gone from
// this station. An owner on another station cannot be checked from here.
[[nodiscard]] bool macTakeOverAllowed(const MacHolding& held, const MacClaim& claim);

// The statement that settles a reservation into `to` (burned, free or quarantined).
[[nodiscard]] const char* macSettleSql(MacState to);
// The same for a reservation another process left: only while it is still reserved
// by that owner ($4).
[[nodiscard]] std::string macLeftoverSettleSql(MacState to);
[[nodiscard]] MacState macStateOf(std::string_view name);
void addMacCount(MacPoolCounts& counts, std::string_view state, std::int64_t count);
// The refusal of a block that overlaps the pool, which holds `address` already.
[[nodiscard]] Failure macOverlap(std::uint64_t address);
// Throws DbError for a claim that names no chip.
void checkMacClaim(const MacClaim& claim);

}  // namespace zn417
