// `zn417 macs` against a station's SQLite pool: blocks loaded or refused, the counts,
// who holds an address, and the reservations a dead burn left settled.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "cli_runner.h"
#include "sim/simulated_chip.h"
#include "store/host_name.h"
#include "store/mac_address.h"
#include "store/process_owner.h"
#include "store/sqlite_production_db.h"

namespace zn417 {
namespace {

using test::ToolRun;
// Drives the `macs` subcommands as separate tool runs that share one SQLite pool, and checks exit
// codes, text and JSON. State passes between runs through pool.db alone, so the order of steps
// matters: a block is added before anything is reserved, and reservations exist before `recover`
// settles them. Where a burn's half-finished work is needed, the test opens the same file itself
// and reserves addresses directly. The two cases differ in what `recover` can learn: nothing about
// the chip, or the contents of chips in given sockets.
class MacsCli : public test::CliRunner {};

TEST_F(MacsCli, BlocksCountsHoldersAndLeftoverReservations) {
    EXPECT_EQ(run({"macs", "status"}).exit, 2) << "no database named";
    const std::string db = "sqlite:pool.db";
    ToolRun added = run({"macs", "add", "00:11:22:00:00:00", "--count", "3", "--db", db});
    EXPECT_EQ(added.exit, 0) << added.err;
    EXPECT_EQ(added.out, "added 00:11:22:00:00:00 to 00:11:22:00:00:02 (3 addresses)\n");
    const struct {
        std::vector<std::string> block;
        // Empty where the wording is not pinned: find("") matches at 0, so those rows rest on exit
        // code 2 and a non-empty standard error.
        std::string said;  // a line of standard error
    } refusals[] = {
        {{"00:11:22:00:00:02", "00:11:22:00:00:05"},
         "zn417: block refused: the block overlaps the pool, which already holds "
         "00:11:22:00:00:02\n"},
        {{"01:11:22:00:00:00"},
         "zn417: block refused: the block holds multicast addresses (01:11:22:00:00:00: the "
         "first byte's lowest bit is set)\n"},
        {{"00:11:22:00:00:10", "00:11:22:00:00:0f"}, ""},  // backwards
        {{"00:11:22:00:00"}, ""},                          // not an address
    };
    for (const auto& refused : refusals) {
        std::vector<std::string> args = {"macs", "add", "--db", db};
        args.insert(args.end(), refused.block.begin(), refused.block.end());
        ToolRun r = run(args);
        EXPECT_EQ(r.exit, 2) << refused.block[0];
        EXPECT_FALSE(r.err.empty());
        EXPECT_NE(r.err.find(refused.said), std::string::npos) << r.err;
    }

    {  // a burn that reserved an address and died before confirming it
        // The inner scope closes this connection before the tool opens the same file. No owner is
        // given, so the reservation names no live process.
        SqliteProductionDb pool(dir / "pool.db");
        ASSERT_EQ(pool.reserveMac({"02:00:00:00:00:01", stationHostName(), "COM3"}),
                  parseMacAddress("00:11:22:00:00:00"));
    }
    ToolRun status = run({"macs", "status", "--json", "--db", db});
    EXPECT_EQ(status.exit, 0);
    auto counts = nlohmann::json::parse(status.out);
    // Three addresses were added and one is reserved, so 3 - 1 = 2 are free; the refused blocks
    // must have added nothing, not even the part of the first that did not overlap.
    EXPECT_EQ(counts["free"], 2);
    EXPECT_EQ(counts["reserved"], 1);
    EXPECT_EQ(counts["low"], true);
    EXPECT_NE(status.err.find("only 2 addresses left"), std::string::npos) << status.err;

    ToolRun shown = run({"macs", "show", "00:11:22:00:00:00", "--db", db});
    EXPECT_NE(shown.out.find("reserved wifi_mac1 02:00:00:00:00:01"), std::string::npos)
        << shown.out;
    // The pool ends at ...:02, so ...:09 is a valid address it does not hold: exit 1, apart from
    // the 2 for malformed input.
    EXPECT_EQ(run({"macs", "show", "00:11:22:00:00:09", "--db", db}).exit, 1);

    // With no --port the chip cannot be read, so whether it carries the address stays unknown. The
    // address is quarantined instead of going back to the free ones, where a second chip could get
    // it.
    ToolRun recovered = run({"macs", "recover", "--db", db});
    EXPECT_EQ(recovered.exit, 0);
    EXPECT_NE(recovered.out.find("00:11:22:00:00:00 quarantined"), std::string::npos)
        << recovered.out;
    EXPECT_NE(run({"macs", "show", "00:11:22:00:00:00", "--db", db}).out.find("quarantined"),
              std::string::npos);
    // Quarantine settles a reservation, so a second recovery finds none left.
    EXPECT_NE(run({"macs", "recover", "--db", db}).out.find("0 reservation(s)"), std::string::npos);
}

TEST_F(MacsCli, RecoverReadsTheChipsInTheSocketsGivenAndLeavesALiveProcesssReservation) {
    const std::string db = "sqlite:pool.db";
    ASSERT_EQ(run({"macs", "add", "00:11:22:00:00:00", "--count", "4", "--db", db}).exit, 0);
    // Two chips back in their sockets: one holds the address reserved for it, one none.
    sim::ChipConfig config;
    // The farm's chips are expected to count up from this address, which gives the
    // 02:aa:00:00:00:01 and :02 used as keys below.
    config.wifiMac1 = 0x02AA'0000'0001ull;
    sim::SimFarm chips(2, config);
    const std::string holds = "02:aa:00:00:00:01", blank = "02:aa:00:00:00:02";
    std::map<std::string, std::uint64_t> reserved;
    {
        SqliteProductionDb pool(dir / "pool.db");
        // The first two reservations have no owner and can be settled. The third names this test
        // process, which is still running during `recover`, so it must stay although its chip is
        // in neither socket.
        for (const auto& [chip, owner] : std::vector<std::pair<std::string, std::string>>{
                 {holds, ""}, {blank, ""}, {"02:bb:00:00:00:01", thisProcessOwner()}})
            reserved[chip] = pool.reserveMac({chip, stationHostName(), "COM3", owner}).value();
    }
    // Puts the reserved address into chip 0 without confirming it in the pool, as if a burn had
    // died between the two steps. Chip 1 is left without its address.
    ToolRun written = run({"efuse", "write", "--port", chips.chip(0).devicePath(), "--mac2",
                           macAddressText(reserved[holds]), "--confirm-irreversible"});
    ASSERT_EQ(written.exit, 0) << written.err;
    ToolRun r = run({"macs", "recover", "--db", db, "--port", chips.chip(0).devicePath(), "--port",
                     chips.chip(1).devicePath()});
    EXPECT_EQ(r.exit, 0) << r.err;
    // The count of 2 covers the burned and the released address; the live process's reservation is
    // reported but not counted.
    for (const std::string& said : {
             macAddressText(reserved[holds]) + " burned: its chip " + holds + " on",
             macAddressText(reserved[blank]) + " released: its chip " + blank + " on",
             macAddressText(reserved["02:bb:00:00:00:01"]) + " left reserved: reserved by process",
             std::string("2 reservation(s) of station"),
         })
        EXPECT_NE(r.out.find(said), std::string::npos) << said << "\n" << r.out;
    EXPECT_EQ(run({"macs", "recover", "--db", db, "--port", "/dev/zn417-no-such-port"}).exit, 2);
}

}  // namespace
}  // namespace zn417
