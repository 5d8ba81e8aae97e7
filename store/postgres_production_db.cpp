/*
 * Serves the production database from PostgreSQL: a pool of MAC addresses, and stored results that
 * are read, listed and pruned. Each access to the server is a lambda given to withServer, which
 * holds the lock, opens the connection and its tables when needed, and runs the lambda a second
 * time if the connection was lost. A lambda must therefore overwrite or clear what it captured,
 * and those that write in several statements group them in a PgTransaction. New results go to the
 * outbox instead, which is also what state() and deliverWaiting() ask. An address is first
 * reserved for a chip with reserveMac and later settled.
 */
#include "store/postgres_production_db.h"

#include "store/mac_pool_sql.h"
#include "store/pg_connection.h"
#include "store/postgres_tables.h"
#include "store/production_tables.h"
#include "store/report_summaries.h"
#include "store/result_outbox.h"
#include "store/trace_line.h"

namespace zn417 {

namespace {

// A free row another station holds locked this instant is skipped; the next look
// finds the one after it. Bounded, for a pool whose last rows are all being taken.
constexpr int kReserveTries = 8;
constexpr const char* kUniqueViolation = "23505";

std::string decimal(std::uint64_t value) {
    return std::to_string(value);
}

// Text that does not start with a number throws a standard library exception, not a DbError, so
// withServer neither catches it nor retries.
std::uint64_t addressOf(const std::string& text) {
    return std::stoull(text);
}

// Columns are taken by position: a query whose rows come here must select the address first, then
// the state and the other five in this order.
MacHolding holdingOf(const PgRows& rows, int row) {
    return {addressOf(rows.text(row, 0)),
            macStateOf(rows.text(row, 1)),
            rows.text(row, 2),
            rows.text(row, 3),
            rows.text(row, 4),
            rows.text(row, 5),
            rows.text(row, 6)};
}

// The first free address that no other station holds locked at this instant.
constexpr const char* kTakeFreeSql =
    "UPDATE mac_pool SET state = 'reserved', wifi_mac1 = $1, station = $2, socket = $3, "
    "owner = $4, local_time = $5 WHERE address = (SELECT address FROM mac_pool WHERE "
    "state = 'free' ORDER BY address LIMIT 1 FOR UPDATE SKIP LOCKED) RETURNING address";

// FOR UPDATE keeps the row locked until the transaction ends, so two callers deciding on the same
// chip's reservation do so one after the other.
const std::string kReservedForSql = std::string(kMacReservedForSql) + " FOR UPDATE";

// One transaction: the reservation this chip holds, locked while it is decided on
// (taken over, or refused while another burn may hold it), else a free address.
std::optional<std::uint64_t> reserveOnce(PgConnection& server, const MacClaim& claim) {
    // Any throw below, MacHeldElsewhere included, rolls back through the destructor and so
    // releases the row lock.
    PgTransaction reserve(server);
    const std::string now = traceTimeNow();
    const PgRows reserved = server.execPrepared("reserved-for", kReservedForSql, {claim.wifiMac1});
    if (reserved.count() > 0) {
        MacHolding held = holdingOf(reserved, 0);
        if (!macTakeOverAllowed(held, claim)) throw MacHeldElsewhere(std::move(held));
        server.exec(kMacTakeOverSql,
                    {claim.station, claim.socket, claim.owner, now, decimal(held.address)});
        reserve.commit();
        return held.address;
    }
    // No row back means that every free address was locked or none was free; the caller has to
    // find out which. A chip that got its reservation elsewhere in the meantime surfaces here as a
    // unique violation.
    const PgRows taken = server.execPrepared(
        "take-free", kTakeFreeSql, {claim.wifiMac1, claim.station, claim.socket, claim.owner, now});
    reserve.commit();
    if (taken.count() > 0) return addressOf(taken.text(0, 0));
    return std::nullopt;
}

}  // namespace

PostgresProductionDb::PostgresProductionDb(PgAddress address, const std::filesystem::path& outbox)
    : address_(std::move(address)) {
    // Reads the member address_, because the parameter has been moved from. An empty path means no
    // outbox: storeResult then refuses.
    if (!outbox.empty()) outbox_ = std::make_unique<ResultOutbox>(outbox, address_);
}

PostgresProductionDb::~PostgresProductionDb() = default;

void PostgresProductionDb::withServer(const std::function<void(PgConnection&)>& step) {
    // Held for the whole step, reconnecting included, since a PgConnection may be used by one
    // thread at a time.
    std::lock_guard guard(lock_);
    for (int attempt = 0;; ++attempt) {
        try {
            if (!server_ || server_->broken()) {
                server_.reset();
                // Kept in a local until the tables exist, so server_ is never a half-prepared
                // connection. If connecting or creating fails, server_ stays empty and the catch
                // below rethrows at once. Only a connection lost on the first attempt, once it was
                // in place, leads to a second.
                auto server = std::make_unique<PgConnection>(address_);
                createPostgresTables(*server);
                server_ = std::move(server);
            }
            step(*server_);
            return;
        } catch (const PgError& error) {
            // A connection that went away since the last step (a server restart)
            // is opened once more; a refusal is the caller's to hear.
            if (!error.lost() || attempt > 0 || !server_) throw;
            server_.reset();
        }
    }
}

void PostgresProductionDb::storeResult(const StoredResult& result) {
    if (!outbox_) throw DbError("this database keeps no results");
    outbox_->add(result);
}

std::vector<StoredResult> PostgresProductionDb::resultsSince(
    std::chrono::system_clock::time_point since) {
    // The cast drops the fraction: 10.9 s after the epoch becomes 10, so the range starts up to a
    // second early rather than late.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(since.time_since_epoch()).count();
    std::vector<StoredResult> results;
    withServer([&](PgConnection& server) { results = postgresResultsSince(server, seconds); });
    return results;
}

void PostgresProductionDb::readRows(
    std::string_view sql, const std::vector<std::string>& parameters,
    const std::function<void(const std::vector<std::string>&)>& row) {
    // Rows already handed over cannot be taken back: a connection lost after the
    // first batch fails the read instead of starting it again.
    bool begun = false;
    withServer([&](PgConnection& server) {
        // A plain DbError is not a PgError, so it passes withServer's catch and reaches the
        // caller.
        if (begun) throw DbError("lost the database while reading");
        begun = true;
        // The cursor and the SET LOCAL below live only inside a transaction. If `row` throws, the
        // rollback closes the cursor and frees its name for the next read.
        PgTransaction read(server);
        server.exec("SET TRANSACTION READ ONLY");
        // The whole result is wanted: plan for it, not for the first rows.
        server.exec("SET LOCAL cursor_tuple_fraction = 1.0");
        server.exec("DECLARE zn417_rows NO SCROLL CURSOR FOR " + std::string(sql), parameters);
        std::vector<std::string> columns;
        for (;;) {
            // Batches bound the memory used: 25000 rows arrive as 10000, 10000 and 5000, and a
            // fourth, empty fetch ends the loop.
            const PgRows batch = server.exec("FETCH FORWARD 10000 FROM zn417_rows");
            if (batch.count() == 0) break;
            columns.resize(static_cast<std::size_t>(batch.columns()));
            for (int r = 0; r < batch.count(); ++r) {
                for (std::size_t c = 0; c < columns.size(); ++c)
                    columns[c] = batch.text(r, static_cast<int>(c));
                // The same vector is refilled for each row, so the callback must copy what it
                // wants to keep.
                row(columns);
            }
        }
        read.commit();
    });
}

std::uint64_t PostgresProductionDb::pruneResults(std::int64_t before) {
    long deleted = 0;
    withServer([&](PgConnection& server) {
        // Results and their summaries go in one transaction, so a failure cannot leave one pruned
        // without the other. The returned count is that of the first statement alone.
        PgTransaction prune(server);
        const SummaryStatement results = resultsPruneStatement(before);
        deleted = server.exec(results.sql, results.parameters).changed();
        for (const auto& statement : reportSummaryPruneStatements(before))
            server.exec(statement.sql, statement.parameters);
        prune.commit();
    });
    return static_cast<std::uint64_t>(deleted);
}

DbState PostgresProductionDb::state() const {
    // Without an outbox this reports connected with nothing waiting; the server is not asked.
    return outbox_ ? outbox_->state() : DbState{DbState::Link::connected, 0, {}};
}

bool PostgresProductionDb::deliverWaiting(std::chrono::milliseconds bound) {
    return !outbox_ || outbox_->waitEmpty(bound);
}

MacPoolCounts PostgresProductionDb::macCounts() {
    MacPoolCounts counts;
    withServer([&](PgConnection& server) {
        // addMacCount adds to what is there, so a second run after a lost connection must start
        // from zero.
        counts = {};
        const PgRows rows = server.exec(kMacCountsSql);
        for (int row = 0; row < rows.count(); ++row)
            addMacCount(counts, rows.text(row, 0), std::stoll(rows.text(row, 1)));
    });
    return counts;
}

void PostgresProductionDb::addMacBlock(std::uint64_t first, std::uint64_t count) {
    if (Failure refused = macBlockRefusal(first, count); refused.failed())
        throw MacBlockRefused(std::move(refused));
    // Both ends belong to the block, as generate_series includes its last value: first 100 and
    // count 50 give last 149.
    const std::string last = decimal(first + count - 1);
    withServer([&](PgConnection& server) {
        PgTransaction add(server);
        // one block at a time, so that two blocks loaded at once cannot overlap
        server.exec("LOCK TABLE mac_pool IN SHARE ROW EXCLUSIVE MODE");
        // Checked under the table lock, so no other block can slip in before the INSERT. The lock
        // also holds back updates of the pool until this transaction ends, while plain reads go
        // on. A refusal rolls back and releases it.
        const PgRows overlap = server.exec(kMacOverlapSql, {decimal(first), last});
        if (overlap.count() > 0) throw MacBlockRefused(macOverlap(addressOf(overlap.text(0, 0))));
        server.exec("INSERT INTO mac_pool (address) SELECT generate_series($1::bigint, $2::bigint)",
                    {decimal(first), last});
        add.commit();
    });
}

std::optional<MacHolding> PostgresProductionDb::showMac(std::uint64_t address) {
    std::optional<MacHolding> holding;
    withServer([&](PgConnection& server) {
        const PgRows rows = server.exec(std::string("SELECT address, ") + kMacHolderColumns +
                                            " FROM mac_pool WHERE address = $1",
                                        {decimal(address)});
        if (rows.count() > 0) holding = holdingOf(rows, 0);
    });
    return holding;
}

std::optional<std::uint64_t> PostgresProductionDb::reserveMac(const MacClaim& claim) {
    checkMacClaim(claim);
    std::optional<std::uint64_t> address;
    withServer([&](PgConnection& server) {
        // A try ends in an address, a unique violation, or nothing because the free rows were
        // locked. Both of the latter lead to another try, up to eight. An empty result can
        // therefore mean that the tries ran out, not only that the pool is empty.
        for (int attempt = 0; attempt < kReserveTries && !address; ++attempt) {
            try {
                address = reserveOnce(server, claim);
            } catch (const PgError& error) {
                // the same chip reserved at this instant elsewhere: decide on that one
                if (error.sqlState() != kUniqueViolation) throw;
                continue;
            }
            if (address) return;
            // Tells rows locked by others from a pool with no free address, where trying again is
            // pointless.
            const PgRows free = server.exec("SELECT 1 FROM mac_pool WHERE state = 'free' LIMIT 1");
            if (free.count() == 0) return;
        }
    });
    return address;
}

bool PostgresProductionDb::settleMac(std::uint64_t address, std::string_view wifiMac1,
                                     MacState to) {
    bool changed = false;
    withServer([&](PgConnection& server) {
        // The values follow the statement's parameter numbers: time, address, chip. False means
        // that the update did not change exactly one row; it is not an error.
        changed =
            server.exec(macSettleSql(to), {traceTimeNow(), decimal(address), std::string(wifiMac1)})
                .changed() == 1;
    });
    return changed;
}

bool PostgresProductionDb::settleLeftoverMac(const MacHolding& held, MacState to) {
    bool changed = false;
    withServer([&](PgConnection& server) {
        // Passes the owner as it was read into `held` besides the address and chip, as the
        // statement's fourth parameter.
        changed = server
                      .exec(macLeftoverSettleSql(to),
                            {traceTimeNow(), decimal(held.address), held.wifiMac1, held.owner})
                      .changed() == 1;
    });
    return changed;
}

std::vector<MacHolding> PostgresProductionDb::reservationsOf(std::string_view station) {
    std::vector<MacHolding> held;
    withServer([&](PgConnection& server) {
        // Rows are appended below, so a second run after a lost connection would otherwise list
        // those already read twice.
        held.clear();
        const PgRows rows = server.exec(kMacReservationsSql, {std::string(station)});
        for (int row = 0; row < rows.count(); ++row) held.push_back(holdingOf(rows, row));
    });
    return held;
}

}  // namespace zn417
