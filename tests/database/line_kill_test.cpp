// A line's worth of stations on one PostgreSQL pool, killed at random: eight real
// `zn417 burn --continuous --simulate --assign-mac2` processes of one PC (one working
// folder, one station name) burn swapped simulated chips while one of them after another
// is killed with SIGKILL and started again, its start settling what it left. Afterwards
// every chip's second MAC is its own and the pool's, and every address is accounted for.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "database_fixture.h"
#include "store/mac_address.h"

namespace zn417::test {
namespace {

constexpr int kLineProcesses = 8;
constexpr int kLineSocketsEach = 2;
constexpr std::uint64_t kLinePoolFirst = 0x0A44'0000'0000ull;
constexpr std::uint64_t kLinePoolSize = 600;
constexpr auto kLineBurning = std::chrono::seconds(25);

// One process of the station: its N-th start has chips of a range no other start has
// (the chips of a killed simulation die with it; a start never meets them again).
class StationProcess {
  public:
    StationProcess(std::filesystem::path dir, std::string url, int index)
        : dir_(std::move(dir)), url_(std::move(url)), index_(index) {}

    void start() {
        const std::uint64_t first = 0x0200'0000'0000ull +
                                    (static_cast<std::uint64_t>(index_) << 32) +
                                    (static_cast<std::uint64_t>(starts_) << 24);
        const std::string name = "station" + std::to_string(index_) + "_" + std::to_string(starts_);
        ChildProcess child;
        child.workIn(dir_).writeTo(1, dir_ / (name + ".out")).writeTo(2, dir_ / (name + ".err"));
        pid_ = child.start({ZN417_TOOL, "burn", "--continuous", "--simulate",
                            std::to_string(kLineSocketsEach), "--simulate-wifi-mac1",
                            macAddressText(first), "--assign-mac2", "--db", url_, "--image",
                            "image.bin", "--mode", "all", "--json"});
        ASSERT_GT(pid_, 0);
        ++starts_;
    }
    void end(int signal) {
        if (pid_ <= 0) return;
        kill(pid_, signal);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    std::filesystem::path dir_;
    std::string url_;
    int index_;
    int starts_ = 0;
    pid_t pid_ = -1;
};

TEST(LineKillTest, EightStationsKilledAtRandomGiveNoAddressTwiceAndLoseNone) {
    ZN417_NEED_PG_SERVER(server);
    const std::string url = freshPgDatabase(*server);
    TempDir dir;
    std::ofstream(dir / "image.bin", std::ios::binary) << std::string(3000, '\x5a');
    PostgresProductionDb(url, "").addMacBlock(kLinePoolFirst, kLinePoolSize);

    std::vector<StationProcess> stations;
    for (int i = 0; i < kLineProcesses; ++i) stations.emplace_back(dir.path(), url, i);
    for (StationProcess& station : stations) station.start();
    // One station after another killed at a random moment and started again at once,
    // while the others burn on (and reserve, and confirm).
    std::mt19937 random(417);
    int kills = 0;
    for (auto until = std::chrono::steady_clock::now() + kLineBurning;
         std::chrono::steady_clock::now() < until; ++kills) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500 + random() % 2500));
        StationProcess& victim = stations[random() % kLineProcesses];
        victim.end(SIGKILL);
        victim.start();
    }
    for (StationProcess& station : stations) station.end(SIGTERM);

    // What the last ones left: results in the shared outbox, reservations of dead
    // processes (their chips gone with them: quarantined).
    PostgresProductionDb line(url, dir / "zn417_outbox.db");
    EXPECT_TRUE(line.deliverWaiting(std::chrono::seconds(20)));
    ChildProcess recover;
    recover.workIn(dir.path()).writeTo(1, dir / "recover.out").writeTo(2, dir / "recover.err");
    const pid_t pid = recover.start({ZN417_TOOL, "macs", "recover", "--db", url});
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_EQ(status, 0);

    // How often a start found something its dead predecessors left (said on its
    // standard error).
    int settledAtStart = 0;
    for (const auto& file : std::filesystem::directory_iterator(dir.path())) {
        if (file.path().extension() != ".err") continue;
        std::ifstream err(file.path());
        for (std::string text; std::getline(err, text);)
            settledAtStart += text.find("leftover MAC reservation: ") != std::string::npos;
    }

    std::set<std::string> chips, addresses;
    int burned = 0;
    for (const StoredResult& result : line.resultsSince({})) {
        const TraceEntry& chip = result.entry;
        EXPECT_TRUE(chips.insert(chip.wifiMac1).second) << chip.wifiMac1 << " recorded twice";
        if (chip.success) ++burned;
        if (chip.wifiMac2.empty()) continue;
        EXPECT_TRUE(addresses.insert(chip.wifiMac2).second) << chip.wifiMac2 << " in two chips";
        const auto held = line.showMac(parseMacAddress(chip.wifiMac2).value());
        ASSERT_TRUE(held) << chip.wifiMac2 << " not from the pool";
        EXPECT_EQ(held->state, MacState::burned) << chip.wifiMac2;
        EXPECT_EQ(held->wifiMac1, chip.wifiMac1) << chip.wifiMac2;
    }
    const MacPoolCounts counts = line.macCounts();
    EXPECT_EQ(counts.free + counts.reserved + counts.burned + counts.quarantined, kLinePoolSize);
    EXPECT_EQ(counts.reserved, 0u);
    EXPECT_GE(counts.burned, addresses.size());
    EXPECT_GE(kills, 5);
    EXPECT_GE(burned, 2 * kLineProcesses) << "the stations hardly burned";
    std::printf(
        "%d kills, %d reservations seen at a start, %d chips burned, %zu with a second "
        "MAC; pool: %llu burned, %llu quarantined\n",
        kills, settledAtStart, burned, addresses.size(),
        static_cast<unsigned long long>(counts.burned),
        static_cast<unsigned long long>(counts.quarantined));
}

}  // namespace
}  // namespace zn417::test
