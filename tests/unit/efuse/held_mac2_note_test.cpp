// What a chip that already holds its WIFI_MAC2 is told when the pool settled the
// address elsewhere between the look and the confirmation.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "efuse/mac2_assignment.h"
#include "store/sqlite_production_db.h"

namespace zn417::test {
namespace {

// A pool whose look at an address still sees the chip's reservation, while the row
// itself was settled by another process meanwhile.
class StaleLookPool : public SqliteProductionDb {
  public:
    using SqliteProductionDb::SqliteProductionDb;
    std::optional<MacHolding> showMac(std::uint64_t) override { return seen; }
    std::optional<MacHolding> seen;  // the row as the look saw it
};

TEST(HeldMac2Note, AConfirmationThePoolNoLongerTakesIsNamed) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("zn417-held-mac2-" + std::to_string(std::random_device{}()) + ".db");
    {
        StaleLookPool pool(file);
        pool.addMacBlock(0x02005a000000, 1);
        const auto address = pool.reserveMac({"02:00:00:00:00:0d", "station", "COM3", ""});
        ASSERT_TRUE(address);
        pool.seen = pool.SqliteProductionDb::showMac(*address);
        ASSERT_EQ(pool.seen->state, MacState::reserved);
        ASSERT_TRUE(pool.releaseMac(*address, "02:00:00:00:00:0d"));  // settled elsewhere
        EXPECT_EQ(heldMac2Note(pool, *address, "02:00:00:00:00:0d"),
                  "WIFI_MAC2 02:00:5a:00:00:00 already in the chip, but the pool no longer "
                  "holds it for 02:00:00:00:00:0d (settled elsewhere meanwhile)");
    }
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

}  // namespace
}  // namespace zn417::test
