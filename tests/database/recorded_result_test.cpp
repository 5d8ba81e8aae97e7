// A burn's result reaches the database from where every result is counted, with
// what its trace line says, once per result.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "device/burn_plan.h"
#include "device/burn_result.h"
#include "store/sqlite_production_db.h"
#include "store/tool_record.h"
#include "unit/store/temp_dir.h"

namespace zn417::test {
namespace {

// A success and a failure of the same chip go through `recordBurnResult` into a real SQLite file,
// and the rows read back must show what each call passed in and what the plan and the chip's facts
// add.
TEST(RecordedResult, EveryCountedResultIsStoredOnceUnderItsOwnIdWithoutATraceFile) {
    TempDir dir;
    SqliteProductionDb db(dir / "zn417.db");
    BurnPlan plan;
    plan.image = (dir / "missing.bin").string();
    plan.baudrate = 921600;
    // With an empty path the trace has no file to write to. It holds a plain pointer to `db`,
    // which is declared earlier and so outlives it.
    BurnTrace trace = burnTraceOf("", plan);
    trace.database = &db;
    TOOL_RECORD record(dir / "record.txt", [] { return std::string("[2026-12-15]"); });
    const ChipFacts facts{"0x1540c8", {0.25, 0, 1.5, 20.0, 0, 0}};

    EXPECT_EQ(recordBurnResult(record, &trace,
                               {"COM3", true, "", nullptr, "02:00:00:00:00:01", "", "", "1-2.3",
                                "1a86:7523", ""},
                               facts)
                  .databaseError,
              "");
    // Port and MAC are those of the first call, so only an id of its own keeps this row apart.
    // Socket and adapter are empty to bring out the fallback to the port.
    EXPECT_EQ(recordBurnResult(record, &trace,
                               {"COM3", false, "sync port error", nullptr, "02:00:00:00:00:01", "",
                                "", "", "", ""},
                               facts)
                  .databaseError,
              "");

    const auto stored = db.resultsSince({});
    // An assertion that ends the test, since the lines below index both rows.
    ASSERT_EQ(stored.size(), 2u) << "a chip burned twice is two results";
    EXPECT_NE(stored[0].id, stored[1].id);
    EXPECT_EQ(stored[0].entry.port, "COM3");
    EXPECT_EQ(std::vector({stored[0].entry.socket, stored[0].entry.adapter}),
              std::vector<std::string>({"1-2.3", "1a86:7523"}));
    EXPECT_EQ(stored[1].entry.socket, "COM3") << "a result that names no socket has its port";
    EXPECT_EQ(stored[0].entry.jedec, "0x1540c8");
    EXPECT_EQ(stored[0].entry.wifiMac1, "02:00:00:00:00:01");
    EXPECT_EQ(stored[0].entry.mode, "all");
    EXPECT_DOUBLE_EQ(stored[0].entry.phases.transfer, 20.0);
    EXPECT_EQ(stored[0].entry.reason, "") << "a success keeps no reason";
    EXPECT_EQ(stored[1].entry.reason, "sync port error");
    // A local time with its offset, as in 2026-12-15T11:40:02+0100: 19 characters and 5 more.
    EXPECT_EQ(stored[0].entry.time.size(), 24u);
    EXPECT_EQ(stored[0].entry.image.path, plan.image);
    // no trace file was asked for: none is written
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}),
              std::count_if(std::filesystem::directory_iterator(dir.path()), {}, [](auto& e) {
                  // A match at position 0 is a prefix test, so files SQLite keeps beside the
                  // database under a longer name count as its own.
                  return e.path().filename().string().rfind("zn417.db", 0) == 0 ||
                         e.path().filename().string().rfind("record.txt", 0) == 0;
              }));
}

}  // namespace
}  // namespace zn417::test
