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
inline constexpr const char* kMacHeldSql =
    "SELECT address FROM mac_pool WHERE state = 'reserved' AND wifi_mac1 = $1";
inline constexpr const char* kMacReservationsSql =
    "SELECT address, state, wifi_mac1, station, socket, local_time FROM mac_pool "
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

// The statement that settles a reservation into `to` (burned, free or quarantined).
const char* macSettleSql(MacState to);
MacState macStateOf(std::string_view name);
void addMacCount(MacPoolCounts& counts, std::string_view state, std::int64_t count);
std::string macOverlapText(std::uint64_t address);
// Throws DbError for a claim that names no chip.
void checkMacClaim(const MacClaim& claim);

}  // namespace zn417
