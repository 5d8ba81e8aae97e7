#pragma once
// The production database: every chip's result once, and the pool of second MAC
// addresses, behind one interface with two back ends: SQLite (one station's file)
// and PostgreSQL (a line's server, results through a local outbox). Open one with
// openProductionDb (store/open_production_db.h). Every operation may be called from
// any thread; failures throw DbError with a short English reason.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/failure.h"
#include "store/failure_error.h"
#include "store/stored_result.h"

namespace zn417 {

class DbError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A block of addresses the pool does not take, and why: a failure of the block's own
// kinds (macBlockRefused tells them), not of the database.
class MacBlockRefused : public FailureError {
  public:
    explicit MacBlockRefused(Failure why) : FailureError(std::move(why)) {}
};

// How results reach the database, for the operator.
struct DbState {
    enum class Link {
        local,        // the SQLite file: stored at once
        connected,    // the server answers; `waiting` may still be on their way
        unreachable,  // the server does not answer: results wait in the outbox
        refused,      // the server answers but refuses them (rights, layout): `failure`
    };
    Link link = Link::local;
    std::uint64_t waiting = 0;  // results in the outbox, not yet delivered
    Failure failure;            // the last failure, for unreachable and refused
};

// The state in one English line: "connected", "3 results waiting: cannot reach ...".
[[nodiscard]] std::string dbStateText(const DbState& state);

enum class MacState { free, reserved, burned, quarantined };
[[nodiscard]] std::string_view macStateName(MacState state);

// One address of the pool and who holds it ("" where nobody does).
struct MacHolding {
    std::uint64_t address = 0;
    MacState state = MacState::free;
    std::string wifiMac1;  // the chip that holds or held it
    std::string station;
    std::string socket;
    std::string time;   // when it was last taken, confirmed or quarantined (trace form)
    std::string owner;  // the process that holds a reservation (store/process_owner.h)
};

// Who asks for an address: the chip and where it sits.
struct MacClaim {
    std::string wifiMac1;
    std::string station;
    std::string socket;
    std::string owner{};  // the process asking (thisProcessOwner()); "" names none
};

// A chip refused an address because its WIFI_MAC1 already has one reserved by a burn
// that may still run (another socket of this process, another live process, another
// station): two chips can show one WIFI_MAC1, and one address must never reach both.
class MacHeldElsewhere : public DbError {
  public:
    explicit MacHeldElsewhere(MacHolding held);
    [[nodiscard]] const MacHolding& held() const { return held_; }

  private:
    MacHolding held_;
};

class ProductionDb {
  public:
    virtual ~ProductionDb() = default;

    // Results. storeResult is durable when it returns (on this PC's disk at least),
    // and a result whose id is already stored is not stored again.
    virtual void storeResult(const StoredResult& result) = 0;
    // Results at `since` or later, oldest first (the line's server, not the outbox).
    [[nodiscard]] virtual std::vector<StoredResult> resultsSince(
        std::chrono::system_clock::time_point since) = 0;
    // Runs a read-only SELECT (the same text for both engines, $N parameters numbered
    // in the order they appear) and hands each row to `row` as it arrives, its
    // columns as text (NULL as ""): a read of any size never holds all its rows.
    virtual void readRows(std::string_view sql, const std::vector<std::string>& parameters,
                          const std::function<void(const std::vector<std::string>&)>& row) = 0;
    // Deletes the results of the stations' hours before the hour of `before` (a wall
    // clock, as the report's period; a result whose time could not be read counts as
    // 1970) with their summaries, and gives the space back where the engine needs to
    // be told (SQLite's VACUUM); how many were deleted.
    [[nodiscard]] virtual std::uint64_t pruneResults(std::int64_t before) = 0;
    // Which engine answers, for what only one of them can say.
    enum class Engine { sqlite, postgresql };
    [[nodiscard]] virtual Engine engine() const = 0;
    [[nodiscard]] virtual DbState state() const = 0;
    // Waits up to `bound` for the outbox to empty; true when nothing waits.
    [[nodiscard]] virtual bool deliverWaiting(std::chrono::milliseconds bound) = 0;

    // The MAC pool.
    [[nodiscard]] virtual MacPoolCounts macCounts() = 0;
    // Loads `count` addresses from `first`; throws MacBlockRefused naming why a block
    // is refused (multicast, past ff:ff:ff:ff:ff:ff, overlapping the pool).
    virtual void addMacBlock(std::uint64_t first, std::uint64_t count) = 0;
    [[nodiscard]] virtual std::optional<MacHolding> showMac(std::uint64_t address) = 0;
    // The address reserved for this chip: the one it already holds when no burn can
    // still be using it (this owner's on this socket, or its owner is gone from this
    // station; now held by this claim), else a free one; nullopt when the pool is
    // empty. Throws MacHeldElsewhere, taking nothing, when another burn may hold it.
    [[nodiscard]] virtual std::optional<std::uint64_t> reserveMac(const MacClaim& claim) = 0;
    // Confirms (`to` burned), releases (free: before any fuse bit) or quarantines
    // (after one) the address reserved for `wifiMac1`; false when it is not
    // reserved for that chip.
    [[nodiscard]] virtual bool settleMac(std::uint64_t address, std::string_view wifiMac1,
                                         MacState to) = 0;
    [[nodiscard]] bool confirmMac(std::uint64_t address, std::string_view wifiMac1) {
        return settleMac(address, wifiMac1, MacState::burned);
    }
    [[nodiscard]] bool releaseMac(std::uint64_t address, std::string_view wifiMac1) {
        return settleMac(address, wifiMac1, MacState::free);
    }
    [[nodiscard]] bool quarantineMac(std::uint64_t address, std::string_view wifiMac1) {
        return settleMac(address, wifiMac1, MacState::quarantined);
    }
    // Settles a reservation another process left, `held` as reservationsOf listed
    // it: false when it is no longer reserved for that chip by that owner (settled,
    // or taken over by the chip's next claim, meanwhile).
    [[nodiscard]] virtual bool settleLeftoverMac(const MacHolding& held, MacState to) = 0;
    // The reservations of a station (held or left unconfirmed), oldest first.
    [[nodiscard]] virtual std::vector<MacHolding> reservationsOf(std::string_view station) = 0;
};

// A unique id for a new result: 128 random bits in hex.
[[nodiscard]] std::string newResultId();

// The database's URL as messages name it (a password hidden).
[[nodiscard]] std::string productionDbName(const std::string& url);

// Why a block is refused before the pool is asked, none when it may be added.
[[nodiscard]] Failure macBlockRefusal(std::uint64_t first, std::uint64_t count);
// Whether `failure` is a block the pool does not take (what MacBlockRefused carries).
[[nodiscard]] bool macBlockRefused(const Failure& failure);

}  // namespace zn417
