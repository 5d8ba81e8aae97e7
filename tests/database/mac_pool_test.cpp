// The MAC pool on both back ends: blocks refused for what they are, the life of a
// reservation, and no address given twice under many concurrent stations, nor to
// two chips that show one WIFI_MAC1.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "database_fixture.h"
#include "store/mac_address.h"
#include "store/process_owner.h"
#include "store/utf8_path.h"
#include "this_process.h"

namespace zn417::test {
namespace {

using namespace std::chrono_literals;
using MacPoolTest = DatabaseTest;

// value() throws on text that does not parse, so a mistyped literal ends the test instead of
// turning into some other address.
std::uint64_t mac(const char* text) {
    return parseMacAddress(text).value();
}

// Builds the WIFI_MAC1 text of a made-up chip: chip(1) is 02:00:00:00:00:01. Different numbers
// give different chips, and the same number stands for the same chip again.
std::string chip(int n) {
    return macAddressText(0x0200'0000'0000ull + static_cast<std::uint64_t>(n));
}

// Writes `text` to `file` whole: a reader that sees the file sees all of it.
void publish(const std::filesystem::path& file, const std::string& text) {
    auto part = file;
    part += ".part";
    std::ofstream(part, std::ios::binary) << text;
    std::filesystem::rename(part, file);
}

// Waits (bounded) for `file`; its text, or "" when it never came.
std::string awaitFile(const std::filesystem::path& file) {
    for (int i = 0; i < 1200 && !std::filesystem::exists(file); ++i)
        std::this_thread::sleep_for(50ms);
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Another process of this station that runs until the test ends.
class LiveProcess {
  public:
    explicit LiveProcess(const std::filesystem::path& ownerFile) {
        setEnvironment("ZN417_OWNER_FILE", pathText(ownerFile));
        process_ = std::make_unique<OtherProcess>("MacPoolStation.DISABLED_HoldsOnUntilEnded");
        owner_ = awaitFile(ownerFile);
    }
    const std::string& owner() const { return owner_; }

  private:
    std::unique_ptr<OtherProcess> process_;
    std::string owner_;
};

// The process above: says who it is and holds on until it is ended.
TEST(MacPoolStation, DISABLED_HoldsOnUntilEnded) {
    const char* file = std::getenv("ZN417_OWNER_FILE");
    ASSERT_NE(file, nullptr);
    publish(utf8Path(file), thisProcessOwner());
    for (;;) std::this_thread::sleep_for(1s);
}

TEST_P(MacPoolTest, RefusesBlocksThatAreMulticastOverlapOrRunPastTheEnd) {
    auto db = open();
    db->addMacBlock(mac("00:11:22:00:00:10"), 16);  // ...10 to ...1f
    // The counts are chosen at the edges of the block ...10 to ...1f: 17 addresses from ...00 end
    // on ...10, its first, and 2 from ...1f start on its last. Three from ff:ff:ff:ff:ff:fe need
    // one more than 48 bits can hold.
    struct Case {
        const char* first;
        std::uint64_t count;
        const char* why;
    } cases[] = {
        {"01:11:22:00:00:00", 4, "multicast"},
        {"00:ff:ff:ff:ff:fe", 4, "multicast"},  // runs into 01:00:00:00:00:00
        {"ff:ff:ff:ff:ff:fe", 3, "past ff:ff:ff:ff:ff:ff"},
        {"00:11:22:00:00:00", 17, "already holds 00:11:22:00:00:10"},
        {"00:11:22:00:00:1f", 2, "already holds 00:11:22:00:00:1f"},
        {"00:11:22:00:00:18", 1, "already holds 00:11:22:00:00:18"},
        {"00:11:22:00:01:00", 0, "empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        try {
            db->addMacBlock(mac(c.first), c.count);
            ADD_FAILURE() << "block taken";
        } catch (const MacBlockRefused& e) {
            EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
        }
    }
    // A refused block leaves nothing behind, not even its usable part: the 17 from ...00 began
    // with 16 addresses that were not in the pool.
    EXPECT_EQ(db->macCounts().free, 16u);
    db->addMacBlock(mac("00:11:22:00:00:20"), 1);  // right after: no overlap
    // The highest address whose first byte is even. The next one, ff:00:00:00:00:00, has the
    // multicast bit set.
    db->addMacBlock(mac("fe:ff:ff:ff:ff:ff"), 1);  // the very last address
    EXPECT_EQ(db->macCounts().free, 18u);
}

// Three addresses are led to three different ends: the first is quarantined, the second burned and
// the third still reserved when the counts are taken.
TEST_P(MacPoolTest, AReservationIsKeptForItsChipUntilConfirmedReleasedOrQuarantined) {
    auto db = open();
    const std::uint64_t first = mac("00:11:22:00:00:00");
    db->addMacBlock(first, 3);
    const MacClaim a{chip(1), "station-1", "COM3"}, b{chip(2), "station-1", "COM4"};

    EXPECT_EQ(db->reserveMac(a), first);
    EXPECT_EQ(db->reserveMac(a), first) << "a retry of the same chip gets the same address";
    EXPECT_EQ(db->reserveMac(b), first + 1);
    // Confirming needs the address and the chip that holds it to match. The refused attempt leaves
    // B's reservation as it was, so B can confirm next.
    EXPECT_FALSE(db->confirmMac(first + 1, a.wifiMac1)) << "not A's address";
    EXPECT_TRUE(db->confirmMac(first + 1, b.wifiMac1));
    EXPECT_TRUE(db->confirmMac(first + 1, b.wifiMac1)) << "confirmed again after a lost answer";
    EXPECT_FALSE(db->releaseMac(first + 1, b.wifiMac1)) << "a burned address never comes back";

    ASSERT_EQ(db->reservationsOf("station-1").size(), 1u);
    EXPECT_EQ(db->reservationsOf("station-1")[0].socket, "COM3");
    EXPECT_TRUE(db->releaseMac(first, a.wifiMac1));
    const MacClaim c{chip(3), "station-2", "COM5"};
    EXPECT_EQ(db->reserveMac(c), first) << "a released address is handed out again";
    EXPECT_TRUE(db->quarantineMac(first, c.wifiMac1));
    EXPECT_EQ(db->reserveMac(c), first + 2) << "a quarantined address is never handed out";
    EXPECT_EQ(db->reserveMac({chip(4), "station-2", "COM6"}), std::nullopt) << "pool empty";
    // The pool is already empty here, yet the claim throws instead of returning nullopt: a claim
    // without a chip is an error, not a shortage.
    EXPECT_THROW(db->reserveMac({"", "station-2", "COM6"}), DbError) << "no WIFI_MAC1 read";

    const MacPoolCounts counts = db->macCounts();
    EXPECT_EQ(counts.free, 0u);
    EXPECT_EQ(counts.reserved, 1u);
    EXPECT_EQ(counts.burned, 1u);
    EXPECT_EQ(counts.quarantined, 1u);
    // Quarantine keeps the chip and station on record, so the address can still be traced to where
    // it went.
    const auto held = db->showMac(first);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->state, MacState::quarantined);
    EXPECT_EQ(held->wifiMac1, c.wifiMac1);
    EXPECT_EQ(held->station, "station-2");
    EXPECT_FALSE(db->showMac(first + 3));
}

TEST_P(MacPoolTest, ManyStationsAtOnceNeverGetOneAddressTwice) {
    // 8 stations with 40 chips make 320 requests for 315 addresses, so exactly 5 must come back
    // empty, whichever stations they fall to.
    constexpr int kStations = 8, kChips = 40, kPool = kStations * kChips - 5;
    open()->addMacBlock(mac("00:11:22:00:00:00"), kPool);
    // Sized before the threads start, and each thread touches only its own index, so no lock is
    // needed.
    std::vector<std::vector<std::uint64_t>> taken(kStations);
    std::vector<int> empty(kStations, 0);
    std::vector<std::thread> stations;
    for (int s = 0; s < kStations; ++s) {
        stations.emplace_back([&, s] {
            auto db = open();
            for (int c = 0; c < kChips; ++c) {
                // With 40 chips a station, steps of 1000 keep the numbers apart. A repeated
                // WIFI_MAC1 would meet its earlier reservation and upset the count.
                const MacClaim claim{chip(s * 1000 + c), "station-" + std::to_string(s), "COM1"};
                const auto address = db->reserveMac(claim);
                if (!address) {
                    ++empty[s];
                    continue;
                }
                taken[s].push_back(*address);
                // Every third chip is confirmed at once, so burns and new reservations run against
                // each other.
                if (c % 3 == 0) {
                    EXPECT_TRUE(db->confirmMac(*address, claim.wifiMac1));
                }
            }
        });
    }
    for (auto& t : stations) t.join();
    std::set<std::uint64_t> distinct;
    std::size_t total = 0, emptied = 0;
    for (int s = 0; s < kStations; ++s) {
        total += taken[s].size();
        emptied += static_cast<std::size_t>(empty[s]);
        distinct.insert(taken[s].begin(), taken[s].end());
    }
    EXPECT_EQ(total, static_cast<std::size_t>(kPool));
    // The set drops duplicates, so equal sizes mean that no address was handed out twice.
    EXPECT_EQ(distinct.size(), total);
    EXPECT_EQ(emptied, 5u);
    const MacPoolCounts counts = open()->macCounts();
    EXPECT_EQ(counts.free, 0u);
    // Only the sum is fixed: which chips find the pool empty, and so how many are confirmed,
    // depends on the timing.
    EXPECT_EQ(counts.reserved + counts.burned, static_cast<std::uint64_t>(kPool));
}

TEST_P(MacPoolTest, AChipsReservationIsTakenOverOnlyWhereNoBurnCanStillUseIt) {
    auto db = open();
    db->addMacBlock(mac("00:11:22:00:00:00"), 4);
    const LiveProcess other(dir_ / "owner.txt");
    ASSERT_NE(other.owner(), "") << "the other process did not start";
    const std::string self = thisProcessOwner();
    std::string gone = self;  // this id, another start
    const auto start = gone.find(' ') + 1;
    gone.replace(start, gone.find_first_not_of("0123456789", start) - start, "1");
    ASSERT_TRUE(ownerGone(gone)) << gone;
    ASSERT_FALSE(ownerGone(other.owner())) << other.owner();
    struct Case {
        const char* name;
        MacClaim held;  // the reservation the chip's WIFI_MAC1 already has
        bool takenOver;
    } cases[] = {
        {"this process, the same socket (a retry)", {"", "station-1", "COM3", self}, true},
        {"this process, another socket", {"", "station-1", "COM4", self}, false},
        {"another process of this station, running",
         {"", "station-1", "COM3", other.owner()},
         false},
        {"a process of this station that is gone", {"", "station-1", "COM3", gone}, true},
        {"another station, its process out of sight", {"", "station-2", "COM3", gone}, false},
    };
    int n = 0;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.held.wifiMac1 = chip(++n);
        const MacClaim claim{c.held.wifiMac1, "station-1", "COM3", self};
        const std::uint64_t address = db->reserveMac(c.held).value();
        const MacPoolCounts before = db->macCounts();
        if (c.takenOver) {
            EXPECT_EQ(db->reserveMac(claim), address);
            EXPECT_EQ(db->showMac(address)->owner, self);
            EXPECT_EQ(db->showMac(address)->socket, "COM3");
        } else {
            try {
                db->reserveMac(claim);
                ADD_FAILURE() << "taken while another burn may hold it";
            } catch (const MacHeldElsewhere& e) {
                EXPECT_EQ(e.held().address, address);
                const std::string why = e.what();
                for (const std::string& part :
                     {c.held.station + " socket " + c.held.socket, " since " + e.held().time,
                      std::string("two chips can show one WIFI_MAC1")})
                    EXPECT_NE(why.find(part), std::string::npos) << why;
            }
            const auto held = db->showMac(address);
            EXPECT_EQ(std::vector({held->station, held->socket, held->owner}),
                      std::vector({c.held.station, c.held.socket, c.held.owner}))
                << "the other burn keeps its reservation";
        }
        EXPECT_EQ(db->macCounts().free, before.free) << "no further address taken";
        EXPECT_TRUE(db->releaseMac(address, claim.wifiMac1));
    }
}

TEST_P(MacPoolTest, ChipsShowingOneWifiMac1OnManyStationsAtOnceGetOneAddressOnce) {
    constexpr int kStations = 8;
    // One address for each station, so a station that gets none was refused because of the chip
    // and not for want of addresses.
    open()->addMacBlock(mac("00:11:22:00:00:00"), kStations);
    std::vector<std::optional<std::uint64_t>> got(kStations);
    std::vector<int> refused(kStations, 0);
    std::vector<std::thread> stations;
    for (int s = 0; s < kStations; ++s)
        stations.emplace_back([&, s] {
            auto db = open();
            // Caught inside the thread, because an exception that leaves a thread's function ends
            // the whole program.
            try {
                got[s] = db->reserveMac({chip(1), "station-" + std::to_string(s), "COM1", "1 1@x"});
            } catch (const MacHeldElsewhere&) {
                refused[s] = 1;
            }
        });
    for (auto& t : stations) t.join();
    int given = 0;
    for (int s = 0; s < kStations; ++s) {
        // The two must differ: an address without a refusal, or a refusal without an address. An
        // empty answer with no refusal fails here.
        EXPECT_NE(got[s].has_value(), refused[s] == 1) << "station-" << s << " neither";
        given += got[s].has_value() ? 1 : 0;
    }
    EXPECT_EQ(given, 1);
    EXPECT_EQ(open()->macCounts().reserved, 1u);
}

TEST_P(MacPoolTest, APoolMadeBeforeReservationsNamedTheirOwnerGainsTheColumnKeepingEveryRow) {
    // The layout of the pool before the owner column, with a reservation left in it.
    const std::vector<std::string> before = {
        "CREATE TABLE mac_pool (address BIGINT PRIMARY KEY, state TEXT NOT NULL DEFAULT "
        "'free', wifi_mac1 TEXT NOT NULL DEFAULT '', station TEXT NOT NULL DEFAULT '', socket "
        "TEXT NOT NULL DEFAULT '', local_time TEXT NOT NULL DEFAULT '')",
        "INSERT INTO mac_pool VALUES (1, 'reserved', '02:00:00:00:00:01', 'station-1', 'COM3', "
        "'2026-12-01 08:00:00'), (2, 'free', '', '', '', '')",
    };
    if (GetParam() == Engine::sqlite) {
        SqliteFile file(dir_ / "zn417.db");
        for (const auto& statement : before) file.exec(statement);
    } else {
        execOnServer(before);
    }
    auto db = open();
    const MacPoolCounts counts = db->macCounts();
    EXPECT_EQ(std::vector({counts.free, counts.reserved}), std::vector<std::uint64_t>({1, 1}));
    const auto left = db->reservationsOf("station-1");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].owner, "");
    EXPECT_TRUE(db->settleLeftoverMac(left[0], MacState::quarantined));
    EXPECT_EQ(db->reserveMac({chip(2), "station-1", "COM4", "7 1@boot"}), 2u);
    EXPECT_EQ(db->showMac(2)->owner, "7 1@boot");
}

// Two processes of one station drawing from one file at once, as the window and a
// command line do: the file's locks keep every address to one chip.
TEST(MacPoolFile, TwoProcessesDrawingFromOneFileNeverGetOneAddressTwice) {
    constexpr int kChips = 150, kPool = 2 * kChips - 7;
    TempDir dir;
    SqliteProductionDb(dir / "zn417.db").addMacBlock(mac("00:11:22:00:00:00"), kPool);
    setEnvironment("ZN417_POOL_DIR", pathText(dir.path()));
    OtherProcess other("MacPoolStation.DISABLED_DrawsChips");
    ASSERT_EQ(awaitFile(dir / "ready"), "ready") << "the other process did not start";
    SqliteProductionDb db(dir / "zn417.db");
    std::vector<std::uint64_t> mine;
    for (int c = 0; c < kChips; ++c) {
        const auto address = db.reserveMac({chip(c), "station-1", "COM3"});
        if (address) mine.push_back(*address);
    }
    ASSERT_TRUE(other.endsWell(120s));
    const int theirs = std::stoi(awaitFile(dir / "drawn"));
    EXPECT_EQ(static_cast<int>(mine.size()) + theirs, kPool) << "every address handed out";
    EXPECT_EQ(std::set(mine.begin(), mine.end()).size(), mine.size());
    for (const std::uint64_t address : mine) EXPECT_EQ(db.showMac(address)->station, "station-1");
    EXPECT_EQ(db.reservationsOf("station-2").size(), static_cast<std::size_t>(theirs));
    EXPECT_EQ(db.macCounts().reserved, static_cast<std::uint64_t>(kPool));
}

// The other process of the test above.
TEST(MacPoolStation, DISABLED_DrawsChips) {
    const char* dir = std::getenv("ZN417_POOL_DIR");
    ASSERT_NE(dir, nullptr);
    SqliteProductionDb db(utf8Path(dir) / "zn417.db");
    publish(utf8Path(dir) / "ready", "ready");
    int drawn = 0;
    for (int c = 0; c < 150; ++c)
        drawn += db.reserveMac({chip(1000 + c), "station-2", "COM3"}) ? 1 : 0;
    publish(utf8Path(dir) / "drawn", std::to_string(drawn));
}

// Runs each test once per back end. GetParam() tells a test which one it has, and engineName
// supplies the ending of the test's name.
INSTANTIATE_TEST_SUITE_P(BothEngines, MacPoolTest,
                         ::testing::Values(Engine::sqlite, Engine::postgres), engineName);

}  // namespace
}  // namespace zn417::test
