#pragma once
// The production database in one SQLite file (the station's own): results are
// stored at once, the MAC pool's steps are short IMMEDIATE transactions, so the
// window and several zn417 processes of one PC share the file.
#include <filesystem>
#include <mutex>

#include "store/production_db.h"
#include "store/sqlite_file.h"

namespace zn417 {

class SqliteProductionDb : public ProductionDb {
  public:
    // Opens or creates the file and its tables; throws DbError. A `scratch` file
    // (a report's import of trace files) is not synchronised to the disk.
    enum class Durability { durable, scratch };
    explicit SqliteProductionDb(const std::filesystem::path& file,
                                Durability durability = Durability::durable);

    void storeResult(const StoredResult& result) override;
    // Many results in one transaction (an import).
    void storeResults(const std::vector<StoredResult>& results);
    // The report's summaries made anew from the results there are: a scratch file's,
    // whose results are not summed as they arrive.
    void summariseResults();
    [[nodiscard]] std::vector<StoredResult> resultsSince(
        std::chrono::system_clock::time_point since) override;
    void readRows(std::string_view sql, const std::vector<std::string>& parameters,
                  const std::function<void(const std::vector<std::string>&)>& row) override;
    [[nodiscard]] std::uint64_t pruneResults(std::int64_t before) override;
    [[nodiscard]] Engine engine() const override { return Engine::sqlite; }
    [[nodiscard]] DbState state() const override { return {}; }
    [[nodiscard]] bool deliverWaiting(std::chrono::milliseconds) override { return true; }

    [[nodiscard]] MacPoolCounts macCounts() override;
    void addMacBlock(std::uint64_t first, std::uint64_t count) override;
    [[nodiscard]] std::optional<MacHolding> showMac(std::uint64_t address) override;
    [[nodiscard]] std::optional<std::uint64_t> reserveMac(const MacClaim& claim) override;
    [[nodiscard]] bool settleMac(std::uint64_t address, std::string_view wifiMac1,
                                 MacState to) override;
    [[nodiscard]] bool settleLeftoverMac(const MacHolding& held, MacState to) override;
    [[nodiscard]] std::vector<MacHolding> reservationsOf(std::string_view station) override;

  private:
    std::mutex lock_;
    SqliteFile file_;  // guarded by lock_
};

}  // namespace zn417
