// The second MAC from the pool in the burn, against simulated chips and both back
// ends: every chip its own address, once, however many stations draw at once; each
// way a chip can end leaves its address accounted for; leftover reservations are
// settled by the chips back in their sockets.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "database_fixture.h"
#include "device/port_job.h"
#include "device/port_session.h"
#include "efuse/mac2_assignment.h"
#include "efuse/mac2_recovery.h"
#include "sim/simulated_chip.h"
#include "store/mac_address.h"
#include "store/process_owner.h"

namespace zn417::test {
namespace {

using Mac2BurnTest = DatabaseTest;

constexpr std::uint64_t kPoolFirst = 0x0A11'2200'0000ull;  // 0a:11:22:00:00:00 onwards

sim::ChipConfig chipWithMac1(std::uint64_t wifiMac1) {
    sim::ChipConfig config;
    config.xmodemPokeMs = 20;
    config.wifiMac1 = wifiMac1;
    return config;
}

// One station: its own connection to the pool, its own chips, one port each.
struct Station {
    Station(std::unique_ptr<ProductionDb> pool, const std::string& name, sim::SimFarm& chips,
            const std::filesystem::path& image)
        : db(std::move(pool)), farm(chips) {
        plan.image = image.string();
        plan.baudrate = 921600;
        source = Mac2Source{db.get(), name, 0, {}};
    }

    // Burns chip i (its socket's port opened and synchronised afresh, as a re-seated chip).
    ChipResult burn(int i) {
        SerialPort port;
        MessageQueue queue;
        const std::string path = farm.chip(i).devicePath();
        // Eight stations synchronising at once on a loaded machine may miss a time-out; the
        // socket is synchronised again, as an operator re-seats the chip: the pool is what
        // is tested here, and a thread that threw would end the whole program.
        std::unique_ptr<UART_IMP> link;
        for (int attempt = 1; !link; ++attempt) {
            try {
                link = openPortSession(port, path, plan.baudrate, i, queue);
            } catch (const std::exception& e) {
                if (attempt == 3) {
                    ChipResult failed;
                    failed.reason = e.what();
                    return failed;
                }
            }
        }
        Mac2Assignment step(source, path);
        PortJob job(*link);
        job.setChipStep(&step);
        if (!job.start(plan, true).failed()) job.wait();
        return job.result();
    }

    std::unique_ptr<ProductionDb> db;
    sim::SimFarm& farm;
    BurnPlan plan;
    Mac2Source source;
};

std::filesystem::path writeImage(const std::filesystem::path& dir) {
    const auto path = dir / "image.bin";
    std::ofstream(path, std::ios::binary) << std::string(3000, '\x5a');
    return path;
}

TEST_P(Mac2BurnTest, EightStationsGiveEveryChipItsOwnAddressOnce) {
    constexpr int kStations = 8, kChips = 3;
    open()->addMacBlock(kPoolFirst, 40);
    const auto image = writeImage(dir_.path());
    std::vector<std::unique_ptr<sim::SimFarm>> farms;
    std::vector<std::unique_ptr<Station>> stations;
    for (int s = 0; s < kStations; ++s) {
        farms.push_back(std::make_unique<sim::SimFarm>(
            kChips, chipWithMac1(0x02AB'0000'0000ull + 0x100ull * static_cast<unsigned>(s))));
        stations.push_back(std::make_unique<Station>(open(), "station-" + std::to_string(s),
                                                     *farms.back(), image));
    }
    std::vector<std::vector<ChipResult>> results(kStations);
    std::vector<std::thread> threads;
    for (int s = 0; s < kStations; ++s)
        threads.emplace_back([&, s] {
            // Every chip, then the first again: re-seated for a retry, it takes nothing.
            for (int i = 0; i < kChips; ++i) results[s].push_back(stations[s]->burn(i));
            results[s].push_back(stations[s]->burn(0));
        });
    for (auto& t : threads) t.join();

    auto db = open();
    std::set<std::string> given;
    for (const auto& station : results) {
        for (const ChipResult& chip : station) EXPECT_TRUE(chip.success) << chip.reason;
        EXPECT_EQ(station.back().wifiMac2, station.front().wifiMac2);  // the retry
        EXPECT_EQ(station.back().note, "");
        for (int i = 0; i < kChips; ++i) {
            const ChipResult& chip = station[static_cast<std::size_t>(i)];
            EXPECT_TRUE(given.insert(chip.wifiMac2).second) << chip.wifiMac2 << " given twice";
            const auto held = db->showMac(parseMacAddress(chip.wifiMac2).value());
            ASSERT_TRUE(held);
            EXPECT_EQ(held->state, MacState::burned);
            EXPECT_EQ(held->wifiMac1, chip.wifiMac1);
        }
    }
    const MacPoolCounts counts = db->macCounts();
    EXPECT_EQ(counts.burned, std::uint64_t{kStations * kChips});
    EXPECT_EQ(counts.free, 40u - kStations * kChips);
    EXPECT_EQ(counts.reserved + counts.quarantined, 0u);
}

TEST_P(Mac2BurnTest, EachWayAChipEndsLeavesItsAddressAccountedFor) {
    const auto image = writeImage(dir_.path());
    struct Case {
        const char* name;
        std::uint64_t wifiMac1;
        int sagAfterBits;  // -1: the eFuse programs every bit
        std::uint64_t poolSize;
        const char* reason;  // "" for success
        FailureKind kind;    // what the trace and the results table record
        MacPoolCounts after;
    } cases[] = {
        {"written, read back, burned",
         0x02CD'0000'0001ull,
         -1,
         2,
         "",
         FailureKind::none,
         {1, 0, 1, 0}},
        {"eFuse fails half-way",
         0x02CD'0000'0002ull,
         5,
         2,
         "address quarantined",
         FailureKind::mac2_not_written,
         {1, 0, 0, 1}},
        {"pool empty",
         0x02CD'0000'0003ull,
         -1,
         0,
         "MAC pool empty",
         FailureKind::mac_pool_empty,
         {0, 0, 0, 0}},
        {"no WIFI_MAC1", 0, -1, 2, "no WIFI_MAC1", FailureKind::no_mac1_for_mac2, {2, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir own;
        auto db = GetParam() == Engine::sqlite ? open() : nullptr;
        std::string url;
        if (GetParam() == Engine::postgres) {
            std::string why;
            url = freshPgDatabaseUrl(why);
            db = std::make_unique<PostgresProductionDb>(url, own / "outbox.db");
        } else {
            db = std::make_unique<SqliteProductionDb>(own / "zn417.db");
        }
        if (c.poolSize > 0) db->addMacBlock(kPoolFirst, c.poolSize);
        sim::ChipConfig config = chipWithMac1(c.wifiMac1);
        config.faults.efuseBitsThenSag = c.sagAfterBits;
        sim::SimFarm farm(1, config);
        Station station(std::move(db), "station-1", farm, image);
        const ChipResult chip = station.burn(0);
        EXPECT_EQ(chip.success, c.reason[0] == '\0');
        EXPECT_NE(chip.reason.find(c.reason), std::string::npos) << chip.reason;
        EXPECT_EQ(failureKindName(chip.failure.kind()), failureKindName(c.kind)) << chip.reason;
        // A chip that failed its second MAC got no image.
        if (!chip.success) {
            EXPECT_EQ(chip.jedec, "");
        }
        const MacPoolCounts n = station.db->macCounts();
        EXPECT_EQ(
            std::vector({n.free, n.reserved, n.burned, n.quarantined}),
            std::vector({c.after.free, c.after.reserved, c.after.burned, c.after.quarantined}));
        if (c.after.quarantined == 1) {
            EXPECT_EQ(station.db->showMac(kPoolFirst)->wifiMac1, chip.wifiMac1);
        }
    }
}

TEST_P(Mac2BurnTest, AChipWithAMac2FromElsewhereTakesNothingAndSaysSo) {
    const auto image = writeImage(dir_.path());
    sim::SimFarm farm(1, chipWithMac1(0x02EF'0000'0001ull));
    // Another line's pool gave the chip its MAC2.
    TempDir elsewhere;
    Station other(std::make_unique<SqliteProductionDb>(elsewhere / "other.db"), "other", farm,
                  image);
    other.db->addMacBlock(0x0A99'0000'0000ull, 1);
    ASSERT_TRUE(other.burn(0).success);

    auto pool = open();
    pool->addMacBlock(kPoolFirst, 1);
    Station station(std::move(pool), "station-1", farm, image);
    const ChipResult chip = station.burn(0);
    EXPECT_TRUE(chip.success) << chip.reason;
    EXPECT_EQ(chip.wifiMac2, "0a:99:00:00:00:00");
    EXPECT_NE(chip.note.find("not from the pool"), std::string::npos) << chip.note;
    EXPECT_EQ(station.db->macCounts().free, 1u);
}

TEST_P(Mac2BurnTest, LeftoverReservationsAreSettledByTheChipsBackInTheirSockets) {
    auto db = open();
    db->addMacBlock(kPoolFirst, 20);
    const std::string a = "02:00:00:00:00:0a", b = "02:00:00:00:00:0b", c = "02:00:00:00:00:0c",
                      gone = "02:00:00:00:00:0d";
    // A process that ended: its id is free again.
    const pid_t ended = fork();
    if (ended == 0) _exit(0);
    waitpid(ended, nullptr, 0);
    const std::string self = std::to_string(getpid());
    struct Holder {
        const char* name;
        std::string owner;
        bool settled;
    } holders[] = {
        {"a version that named no owner", "", true},
        {"a process that ended", std::to_string(ended) + " 1@boot", true},
        {"this id, started at another time (used again)", self + " 1@boot", true},
        {"not a process", "station-1", true},
        {"this process, still running", thisProcessOwner(), false},
    };
    for (const Holder& holder : holders) {
        SCOPED_TRACE(holder.name);
        std::map<std::string, std::uint64_t> reserved;
        for (const auto& chip : {a, b, c, gone})
            reserved[chip] = db->reserveMac({chip, "station-1", "COM3", holder.owner}).value();
        const std::vector<ChipInSocket> back = {
            {a, reserved[a], "COM1"},          // it holds the address: burned
            {b, std::nullopt, "COM2"},         // no bit of it: free again
            {c, reserved[c] ^ 0x10u, "COM3"},  // something else (part of it): quarantined
        };
        const auto settled = settleLeftoverReservations(*db, "station-1", back);
        EXPECT_EQ(settled.size(), 4u);
        std::map<std::string, MacState> expected = {{a, MacState::burned},
                                                    {b, MacState::free},
                                                    {c, MacState::quarantined},
                                                    {gone, MacState::quarantined}};
        for (auto& [chip, state] : expected) {
            if (!holder.settled) state = MacState::reserved;
            EXPECT_EQ(db->showMac(reserved[chip])->state, state) << chip;
        }
        EXPECT_EQ(db->reservationsOf("station-1").empty(), holder.settled);
        for (const auto& [chip, address] : reserved) (void)db->releaseMac(address, chip);
    }
}

TEST_P(Mac2BurnTest, AReservationClaimedAgainIsNoLongerTheDeadOwnersToSettle) {
    auto db = open();
    db->addMacBlock(kPoolFirst, 2);
    const std::string chip = "02:00:00:00:00:0a";
    ASSERT_EQ(db->reserveMac({chip, "station-1", "COM3", ""}), kPoolFirst);
    const MacHolding left = db->reservationsOf("station-1").at(0);
    // The chip, re-seated, is claimed again by a live process before the settling.
    EXPECT_EQ(db->reserveMac({chip, "station-1", "COM4", thisProcessOwner()}), kPoolFirst);
    EXPECT_FALSE(db->settleLeftoverMac(left, MacState::quarantined));
    const auto held = db->showMac(kPoolFirst);
    EXPECT_EQ(held->state, MacState::reserved);
    EXPECT_EQ(held->socket, "COM4");
    EXPECT_EQ(held->owner, thisProcessOwner());
}

TEST_P(Mac2BurnTest, ASecondChipShowingTheSameWifiMac1IsRefusedWhileTheFirstHoldsItsAddress) {
    constexpr std::uint64_t kWifiMac1 = 0x02EE'0000'0001ull;
    auto pool = open();
    pool->addMacBlock(kPoolFirst, 2);
    // Two chips with one factory WIFI_MAC1, in two sockets of one station.
    sim::SimFarm farm(2, chipWithMac1(kWifiMac1), false,
                      [](int, sim::ChipConfig& config) { config.wifiMac1 = kWifiMac1; });
    Station station(std::move(pool), "station-1", farm, writeImage(dir_.path()));
    // The first chip's burn, part-way in its socket: its address reserved, not confirmed.
    const std::string firstSocket = farm.chip(0).devicePath();
    ASSERT_EQ(station.db->reserveMac(
                  {macAddressText(kWifiMac1), "station-1", firstSocket, thisProcessOwner()}),
              kPoolFirst);

    const ChipResult second = station.burn(1);
    EXPECT_FALSE(second.success);
    EXPECT_EQ(second.wifiMac2, "");
    for (const std::string& part : {firstSocket, std::string("two chips can show one WIFI_MAC1"),
                                    std::string("nothing burned")})
        EXPECT_NE(second.reason.find(part), std::string::npos) << second.reason;
    MacPoolCounts counts = station.db->macCounts();
    EXPECT_EQ(std::vector({counts.free, counts.reserved}), std::vector<std::uint64_t>({1, 1}));

    const ChipResult first = station.burn(0);  // its own reservation, on its own socket
    EXPECT_TRUE(first.success) << first.reason;
    EXPECT_EQ(first.wifiMac2, macAddressText(kPoolFirst));
    // Once the first is settled the second gets an address of its own, into an eFuse
    // that took no bit of the first one's.
    const ChipResult again = station.burn(1);
    EXPECT_TRUE(again.success) << again.reason;
    EXPECT_EQ(again.wifiMac2, macAddressText(kPoolFirst + 1));
    EXPECT_EQ(again.note, "");
    counts = station.db->macCounts();
    EXPECT_EQ(std::vector({counts.free, counts.reserved, counts.burned}),
              std::vector<std::uint64_t>({0, 0, 2}));
}

INSTANTIATE_TEST_SUITE_P(Engines, Mac2BurnTest, ::testing::Values(Engine::sqlite, Engine::postgres),
                         engineName);

}  // namespace
}  // namespace zn417::test
