#pragma once
// Results on their way to the line's PostgreSQL server. Each result is first stored
// in a local SQLite file (on disk when add() returns, so a burn never waits on the
// network and a kill loses nothing); a delivery thread sends them to the server,
// oldest first, and deletes each only after the server committed it. A result
// sent twice (a kill between the commit and the delete, two processes sharing the
// file) is stored once: the server ignores an id it holds. Waiting results are
// delivered by whichever process opens the outbox next.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "store/pg_connection.h"
#include "store/production_db.h"
#include "store/sqlite_file.h"

namespace zn417 {

class ResultOutbox {
  public:
    // Opens or creates `file` and starts delivering to `server`; throws DbError when
    // the file cannot be used. `retry`: the first wait after a failure (doubling up
    // to 8 times that) and the interval at which an idle outbox looks again.
    ResultOutbox(const std::filesystem::path& file, const PgAddress& server,
                 std::chrono::milliseconds retry = std::chrono::seconds(2));
    ResultOutbox(const ResultOutbox&) = delete;
    ResultOutbox& operator=(const ResultOutbox&) = delete;
    ~ResultOutbox();  // stops delivering; what waits stays in the file

    void add(const StoredResult& result);
    [[nodiscard]] DbState state() const;
    // Waits up to `bound` for the outbox to empty; true when nothing waits.
    [[nodiscard]] bool waitEmpty(std::chrono::milliseconds bound);

  private:
    void deliverLoop();
    // One batch to the server; true when a full batch went (more may wait).
    [[nodiscard]] bool deliverBatch();
    void connect();
    void noteFailure(const DbError& error);
    [[nodiscard]] std::uint64_t countWaiting();

    const PgAddress address_;
    const std::chrono::milliseconds retry_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    SqliteFile file_;                       // guarded by lock_
    DbState state_;                         // guarded by lock_
    bool stop_ = false;                     // guarded by lock_
    bool added_ = false;                    // guarded by lock_
    std::unique_ptr<PgConnection> server_;  // the delivery thread's own
    std::thread delivery_;
};

}  // namespace zn417
