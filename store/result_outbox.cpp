/*
 * Keeps results in a local SQLite file until PostgreSQL has committed them. Adding writes to the
 * file and wakes a delivery thread, which sends the oldest rows in batches and then deletes them
 * locally. The lock covers the file, the state and the flags but is not held while talking to the
 * server, so adding does not wait for the network. The server connection is used by the delivery
 * thread alone.
 */
#include "store/result_outbox.h"

#include <algorithm>

#include "store/pg_connection.h"
#include "store/postgres_tables.h"
#include "store/production_tables.h"
#include "store/result_columns.h"
#include "store/sqlite_results.h"

namespace zn417 {

namespace {

constexpr std::int64_t kBatch = 200;

}  // namespace

ResultOutbox::ResultOutbox(const std::filesystem::path& file, const PgAddress& server,
                           std::chrono::milliseconds retry)
    : address_(server), retry_(retry), file_(file) {
    SqliteTransaction create(file_);
    for (const auto& statement : resultsTableStatements()) file_.exec(statement);
    addMissingResultColumns(file_);
    create.commit();
    state_.link = DbState::Link::unreachable;
    state_.failure = Failure::text("not connected yet");
    state_.waiting = countWaiting();
    // Started last, since the thread uses the file and the state at once; the count above includes
    // rows left from an earlier run.
    delivery_ = std::thread([this] { deliverLoop(); });
}

ResultOutbox::~ResultOutbox() {
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    changed_.notify_all();
    // Waits for a batch under way; rows not yet delivered stay in the file.
    delivery_.join();
}

void ResultOutbox::add(const StoredResult& result) {
    {
        std::lock_guard guard(lock_);
        if (insertSqliteResult(file_, result)) ++state_.waiting;
        added_ = true;
    }
    changed_.notify_all();
}

DbState ResultOutbox::state() const {
    std::lock_guard guard(lock_);
    return state_;
}

bool ResultOutbox::waitEmpty(std::chrono::milliseconds bound) {
    std::unique_lock guard(lock_);
    added_ = true;  // look now rather than at the next interval
    changed_.notify_all();
    // Waiting releases the lock, so delivery can go on; false means rows were still waiting when
    // the bound ran out.
    return changed_.wait_for(guard, bound, [this] { return state_.waiting == 0; });
}

std::uint64_t ResultOutbox::countWaiting() {
    SqliteStatement count = file_.prepare("SELECT count(*) FROM results");
    if (!count.step()) return 0;
    return static_cast<std::uint64_t>(count.integer(0));
}

void ResultOutbox::deliverLoop() {
    auto wait = std::chrono::milliseconds(0);
    for (;;) {
        {
            std::unique_lock guard(lock_);
            changed_.wait_for(guard, wait, [this] { return stop_ || added_; });
            if (stop_) return;
            // Cleared before the batch is read, so a result added during delivery brings another
            // round without the wait.
            added_ = false;
        }
        try {
            const bool more = deliverBatch();
            wait = more ? std::chrono::milliseconds(0) : retry_;
        } catch (const DbError& error) {
            noteFailure(error);
            // With a retry of 5 s, failures from the start wait 5, 10, 20, 40 and then 40 s. After
            // a success that left the wait at 5 s, the first failure waits 10 s.
            if (wait < retry_)
                wait = retry_;
            else
                wait = std::min(wait * 2, retry_ * 8);
        }
    }
}

void ResultOutbox::connect() {
    if (server_ && !server_->broken()) return;
    server_.reset();
    auto server = std::make_unique<PgConnection>(address_);
    // Stored in server_ only once the tables are made: if this throws, the next round connects
    // afresh.
    createPostgresTables(*server);
    server_ = std::move(server);
}

bool ResultOutbox::deliverBatch() {
    connect();
    std::vector<StoredResult> batch;
    {
        std::lock_guard guard(lock_);
        batch = oldestSqliteResults(file_, kBatch);
    }
    if (!batch.empty()) {
        PgTransaction send(*server_);
        for (const auto& result : batch) insertPostgresResult(*server_, result);
        // Committed before the local delete: a failure between the two keeps the rows, and the
        // same ids are sent again.
        send.commit();
    }
    {
        std::lock_guard guard(lock_);
        if (!batch.empty()) {
            SqliteTransaction remove(file_);
            SqliteStatement erase = file_.prepare("DELETE FROM results WHERE id = ?");
            for (const auto& result : batch) {
                erase.bind(1, result.id);
                erase.run();
            }
            remove.commit();
        }
        state_.link = DbState::Link::connected;
        state_.failure = {};
        // Counted anew, as results may have been added during the send.
        state_.waiting = countWaiting();
    }
    changed_.notify_all();
    // A full batch may have more behind it; with exactly 200 rows waiting, the next round finds
    // none.
    return static_cast<std::int64_t>(batch.size()) == kBatch;
}

void ResultOutbox::noteFailure(const DbError& error) {
    const auto* server = dynamic_cast<const PgError*>(&error);
    std::lock_guard guard(lock_);
    // An error that is not the server's own also counts as unreachable; refused means the
    // connection still stands, and it is kept.
    state_.link =
        server == nullptr || server->lost() ? DbState::Link::unreachable : DbState::Link::refused;
    state_.failure = Failure::text(error.what());
    if (server != nullptr && server->lost()) server_.reset();
}

}  // namespace zn417
