#pragma once
// The production database on the line's PostgreSQL server: results go through a
// local outbox (the burn never waits on the network), the MAC pool's steps are
// single statements on the server (FOR UPDATE SKIP LOCKED: stations never wait on
// each other, and no transaction stays open across a burn).
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "store/production_db.h"

#include "store/pg_connection.h"

namespace zn417 {

class ResultOutbox;

class PostgresProductionDb : public ProductionDb {
  public:
    // `outbox` "" for none: storeResult is then refused (the MAC pool alone, as
    // the benchmark uses it). Connects at the first step that needs the server.
    PostgresProductionDb(PgAddress address, const std::filesystem::path& outbox);
    ~PostgresProductionDb() override;

    void storeResult(const StoredResult& result) override;
    [[nodiscard]] std::vector<StoredResult> resultsSince(
        std::chrono::system_clock::time_point since) override;
    // Through a cursor, a batch of rows at a time, in one read-only transaction.
    void readRows(std::string_view sql, const std::vector<std::string>& parameters,
                  const std::function<void(const std::vector<std::string>&)>& row) override;
    [[nodiscard]] std::uint64_t pruneResults(std::int64_t beforeUtc) override;
    [[nodiscard]] Engine engine() const override { return Engine::postgresql; }
    [[nodiscard]] DbState state() const override;
    [[nodiscard]] bool deliverWaiting(std::chrono::milliseconds bound) override;

    [[nodiscard]] MacPoolCounts macCounts() override;
    void addMacBlock(std::uint64_t first, std::uint64_t count) override;
    [[nodiscard]] std::optional<MacHolding> showMac(std::uint64_t address) override;
    [[nodiscard]] std::optional<std::uint64_t> reserveMac(const MacClaim& claim) override;
    [[nodiscard]] bool settleMac(std::uint64_t address, std::string_view wifiMac1,
                                 MacState to) override;
    [[nodiscard]] bool settleLeftoverMac(const MacHolding& held, MacState to) override;
    [[nodiscard]] std::vector<MacHolding> reservationsOf(std::string_view station) override;

  private:
    // Runs `step` on the connection, connecting first; a connection found lost is
    // opened again once.
    void withServer(const std::function<void(PgConnection&)>& step);

    const PgAddress address_;
    std::unique_ptr<ResultOutbox> outbox_;
    std::mutex lock_;
    std::unique_ptr<PgConnection> server_;  // guarded by lock_
};

}  // namespace zn417
