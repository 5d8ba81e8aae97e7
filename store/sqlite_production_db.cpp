/*
 * Keeps results, their report summaries and a pool of MAC addresses in one SQLite file. The
 * methods below hold lock_ while they use the connection, and steps that belong together run in a
 * SqliteTransaction, whose write lock also keeps other processes from writing in between. The
 * constructor brings the tables up to date and gives a durable file triggers that sum results as
 * they arrive; a scratch file needs summariseResults() after its import. An address is added as
 * part of a block, reserved for a chip by reserveMac() and then settled by settleMac() or
 * settleLeftoverMac().
 */
#include "store/sqlite_production_db.h"

#include <fmt/format.h>

#include "store/mac_address.h"
#include "store/mac_pool_sql.h"
#include "store/production_tables.h"
#include "store/report_summaries.h"
#include "store/sqlite_results.h"
#include "store/trace_line.h"

namespace zn417 {

namespace {

// SQLite's integers are signed 64-bit. The casts back in holdingOf() and reserveMac() restore the
// same address.
std::int64_t signedOf(std::uint64_t address) {
    return static_cast<std::int64_t>(address);
}

// Reads by position, so a query passed here must select the address first, the state second and
// the five texts in the order of MacHolding's fields.
MacHolding holdingOf(const SqliteStatement& row) {
    return {static_cast<std::uint64_t>(row.integer(0)),
            macStateOf(row.text(1)),
            row.text(2),
            row.text(3),
            row.text(4),
            row.text(5),
            row.text(6)};
}

// $1 to $5 of a reservation: the chip, station, socket, owner and time.
void bindClaim(SqliteStatement& statement, const MacClaim& claim, const std::string& now) {
    // Binding by index fits $1 to $5 only while the statement names them first in that order,
    // because SQLite numbers them by appearance. A statement that mentioned $2 before $1 would get
    // chip and station swapped.
    statement.bind(1, claim.wifiMac1)
        .bind(2, claim.station)
        .bind(3, claim.socket)
        .bind(4, claim.owner)
        .bind(5, now);
}

// The reservation `wifiMac1` holds, if any (at most one: a unique index).
std::optional<MacHolding> reservationFor(SqliteFile& file, const std::string& wifiMac1) {
    SqliteStatement select = file.prepare(kMacReservedForSql);
    select.bind(1, wifiMac1);
    if (!select.step()) return std::nullopt;
    return holdingOf(select);
}

// A file made before reservations named their owner gains the column.
void addOwnerColumn(SqliteFile& file) {
    SqliteStatement columns = file.prepare(
        "SELECT 1 FROM pragma_table_info('mac_pool') "
        "WHERE name = 'owner'");
    if (!columns.step()) file.exec(kMacOwnerColumnSql);
}

// The file's results are summed as they arrive once its triggers are there (a file made
// by an older version has none yet).
bool hasSummaries(SqliteFile& file) {
    SqliteStatement trigger =
        file.prepare("SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND name = ?");
    // One trigger stands for the whole set: the constructor fills the summaries and creates the
    // triggers in a single transaction, so a file has the results of both steps or of neither.
    trigger.bind(1, std::string(kSummaryTrigger));
    return trigger.step();
}

// The summaries made from the results there are, anew. Their groupings sort every
// result: helper threads sort runs side by side, in runs of a larger cache.
void fillSummaries(SqliteFile& file) {
    file.exec("PRAGMA threads = 4");
    // A negative cache size is in KiB: 262144 KiB is 256 MiB for the sorting, and the 2000 KiB set
    // at the end is SQLite's usual default.
    file.exec("PRAGMA cache_size = -262144");
    // Cleared first, so that filling again does not add to the old sums.
    for (const auto& statement : reportSummaryClearStatements()) file.exec(statement);
    for (const auto& statement : reportSummaryFillStatements()) file.exec(statement);
    file.exec("PRAGMA cache_size = -2000");
}

void runStatement(SqliteFile& file, const SummaryStatement& statement) {
    SqliteStatement run = file.prepare(statement.sql);
    run.bindNumbered(statement.parameters).run();
}

}  // namespace

SqliteProductionDb::SqliteProductionDb(const std::filesystem::path& file, Durability durability)
    : file_(file) {
    // Overrides the FULL set by SqliteFile, and has to come before the transaction, since SQLite
    // refuses to change this setting inside one.
    if (durability == Durability::scratch) file_.exec("PRAGMA synchronous=OFF");
    // Table changes are transactional in SQLite: a failure anywhere below leaves the file as it
    // was, and a second process opening it waits here until the first is done.
    SqliteTransaction create(file_);
    for (const auto& statement : productionTableStatements()) file_.exec(statement);
    addOwnerColumn(file_);
    addMissingResultColumns(file_);
    for (const auto& statement : reportSummaryTableStatements()) file_.exec(statement);
    // A scratch file's results arrive in bulk and are summed once, by the caller.
    if (durability == Durability::durable && !hasSummaries(file_)) {
        for (const auto& statement : sqliteRetiredSummaryStatements()) file_.exec(statement);
        // Filled before the triggers exist but under the same write lock, so no result can slip in
        // between and be missed or summed twice.
        fillSummaries(file_);
        for (const auto& statement : sqliteSummaryTriggerStatements()) file_.exec(statement);
    }
    create.commit();
}

void SqliteProductionDb::summariseResults() {
    std::lock_guard guard(lock_);
    SqliteTransaction fill(file_);
    fillSummaries(file_);
    fill.commit();
}

void SqliteProductionDb::storeResult(const StoredResult& result) {
    std::lock_guard guard(lock_);
    // A result already there (delivered again) is stored once.
    (void)insertSqliteResult(file_, result);
}

void SqliteProductionDb::storeResults(const std::vector<StoredResult>& results) {
    std::lock_guard guard(lock_);
    // Opens its own transaction; SQLite does not nest them, so none may be open here.
    insertSqliteResults(file_, results);
}

void SqliteProductionDb::readRows(std::string_view sql, const std::vector<std::string>& parameters,
                                  const std::function<void(const std::vector<std::string>&)>& row) {
    // Held during the callbacks too. The mutex is not recursive, so `row` must not call back into
    // this database.
    std::lock_guard guard(lock_);
    // A report's grouped queries sort millions of rows: helper threads sort runs
    // side by side, each within the same bounded memory.
    file_.exec("PRAGMA threads = 4");
    SqliteStatement select = file_.prepare(sql);
    select.bindNumbered(parameters);
    // One vector serves all rows and is overwritten by the next, so `row` must copy what it wants
    // to keep.
    std::vector<std::string> columns(static_cast<std::size_t>(select.columns()));
    while (select.step()) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const int column = static_cast<int>(i);
            // every digit of a double, as PostgreSQL gives it (SQLite's text keeps 15)
            columns[i] = select.isReal(column) ? fmt::format("{}", select.real(column))
                                               : select.text(column);
        }
        row(columns);
    }
}

std::uint64_t SqliteProductionDb::pruneResults(std::int64_t before) {
    std::lock_guard guard(lock_);
    // Results and their summaries are pruned together, so a failure between the two cannot leave
    // them disagreeing.
    SqliteTransaction prune(file_);
    const SummaryStatement results = resultsPruneStatement(before);
    SqliteStatement deleting = file_.prepare(results.sql);
    const int deleted = deleting.bindNumbered(results.parameters).run();
    for (const auto& statement : reportSummaryPruneStatements(before))
        runStatement(file_, statement);
    // VACUUM cannot run inside a transaction, so the commit comes first. Should VACUUM then fail,
    // the exception leaves the rows deleted.
    prune.commit();
    // The freed pages go back to the file system only by rewriting the file.
    if (deleted > 0) file_.exec("VACUUM");
    return static_cast<std::uint64_t>(deleted);
}

std::vector<StoredResult> SqliteProductionDb::resultsSince(
    std::chrono::system_clock::time_point since) {
    std::lock_guard guard(lock_);
    // Cut to whole seconds: a `since` of 10.9 s after the epoch becomes 10, so results of that
    // whole second are included.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(since.time_since_epoch()).count();
    // A negative LIMIT means no limit in SQLite.
    return sqliteResultsSince(file_, seconds, -1);
}

MacPoolCounts SqliteProductionDb::macCounts() {
    std::lock_guard guard(lock_);
    SqliteStatement count = file_.prepare(kMacCountsSql);
    MacPoolCounts counts;
    while (count.step()) addMacCount(counts, count.text(0), count.integer(1));
    return counts;
}

void SqliteProductionDb::addMacBlock(std::uint64_t first, std::uint64_t count) {
    if (Failure refused = macBlockRefusal(first, count); refused.failed())
        throw MacBlockRefused(std::move(refused));
    std::lock_guard guard(lock_);
    // Taken before the overlap check, so no other process can add the same addresses between the
    // check and the inserts. The statements below are declared later and thus finalized before a
    // rollback.
    SqliteTransaction add(file_);
    SqliteStatement overlap = file_.prepare(kMacOverlapSql);
    // Both ends are inclusive: a block of 4 from 0x100 is checked as 0x100 to 0x103.
    overlap.bind(1, signedOf(first)).bind(2, signedOf(first + count - 1));
    if (overlap.step())
        throw MacBlockRefused(macOverlap(static_cast<std::uint64_t>(overlap.integer(0))));
    SqliteStatement insert = file_.prepare("INSERT INTO mac_pool (address) VALUES (?)");
    // A failure on one address rolls back the whole block.
    for (std::uint64_t address = first; address < first + count; ++address) {
        insert.bind(1, signedOf(address));
        insert.run();
    }
    add.commit();
}

std::optional<MacHolding> SqliteProductionDb::showMac(std::uint64_t address) {
    std::lock_guard guard(lock_);
    // The address is column 0, and kMacHolderColumns has to supply columns 1 to 6 for holdingOf().
    SqliteStatement select = file_.prepare(std::string("SELECT address, ") + kMacHolderColumns +
                                           " FROM mac_pool WHERE address = ?");
    select.bind(1, signedOf(address));
    if (!select.step()) return std::nullopt;
    return holdingOf(select);
}

std::optional<std::uint64_t> SqliteProductionDb::reserveMac(const MacClaim& claim) {
    checkMacClaim(claim);
    std::lock_guard guard(lock_);
    // The lookup and the update share one write lock, so two processes cannot be given the same
    // free address.
    SqliteTransaction reserve(file_);
    const std::string now = traceTimeNow();
    // A chip that already has a reservation gets the same address back, under the new station,
    // socket and owner, instead of using up a second one. When the take-over is not allowed, the
    // exception carries the present holding.
    if (std::optional<MacHolding> held = reservationFor(file_, claim.wifiMac1)) {
        if (!macTakeOverAllowed(*held, claim)) throw MacHeldElsewhere(std::move(*held));
        SqliteStatement takeOver = file_.prepare(kMacTakeOverSql);
        takeOver.bind(1, claim.station)
            .bind(2, claim.socket)
            .bind(3, claim.owner)
            .bind(4, now)
            .bind(5, signedOf(held->address));
        takeOver.run();
        reserve.commit();
        return held->address;
    }
    // Takes the lowest free address: with 5, 7 and 9 free, it reserves 5. RETURNING reports which
    // one it was.
    SqliteStatement take = file_.prepare(
        "UPDATE mac_pool SET state = 'reserved', wifi_mac1 = $1, station = $2, socket = $3, "
        "owner = $4, local_time = $5 WHERE address = (SELECT address FROM mac_pool WHERE "
        "state = 'free' ORDER BY address LIMIT 1) RETURNING address");
    bindClaim(take, claim, now);
    // No row means no address is free; nothing was changed, and the transaction is rolled back on
    // return.
    if (!take.step()) return std::nullopt;
    const auto address = static_cast<std::uint64_t>(take.integer(0));
    // The address is read first, as stepping on leaves its row. The statement must then reach its
    // end, because SQLite refuses to commit while a writing statement is still active.
    while (take.step()) {
    }
    reserve.commit();
    return address;
}

bool SqliteProductionDb::settleMac(std::uint64_t address, std::string_view wifiMac1, MacState to) {
    std::lock_guard guard(lock_);
    SqliteStatement update = file_.prepare(macSettleSql(to));
    update.bind(1, traceTimeNow()).bind(2, signedOf(address)).bind(3, wifiMac1);
    // A single statement is its own transaction, so none is opened. False tells the caller that
    // the update did not change exactly one row.
    return update.run() == 1;
}

bool SqliteProductionDb::settleLeftoverMac(const MacHolding& held, MacState to) {
    std::lock_guard guard(lock_);
    SqliteStatement update = file_.prepare(macLeftoverSettleSql(to));
    // Identifies the reservation by the address, chip and owner the caller read earlier, not by
    // the address alone.
    update.bind(1, traceTimeNow())
        .bind(2, signedOf(held.address))
        .bind(3, held.wifiMac1)
        .bind(4, held.owner);
    return update.run() == 1;
}

std::vector<MacHolding> SqliteProductionDb::reservationsOf(std::string_view station) {
    std::lock_guard guard(lock_);
    SqliteStatement select = file_.prepare(kMacReservationsSql);
    select.bind(1, station);
    std::vector<MacHolding> held;
    while (select.step()) held.push_back(holdingOf(select));
    return held;
}

}  // namespace zn417
