// MAC reservations per second against a PostgreSQL 15 server (started here, fsync
// on, Unix socket): CLIENTS stations at once, each on its own connection, each
// reserving an address for chip after chip (one short transaction each) and, in the second
// figure, confirming it too (a chip's whole use of the pool). A line of 100 stations
// x 8 sockets at 30 s a chip needs about 27 reservations a second.
//
// Usage: bench_mac_pool [SECONDS [nofsync]] (default 3 s per figure, fsync on), for 8
// and 32 clients; nofsync shows what the server gives when the disk's flushes are left out.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "store/mac_address.h"
#include "store/postgres_production_db.h"
#include "tests/pg_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// Chips per client per run are far below this: every chip has its own WIFI_MAC1.
constexpr std::uint64_t kChipsPerClient = 1'000'000;

double measure(const std::string& url, int clients, double seconds, bool confirm, int round) {
    std::atomic<long> done{0};
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            zn417::PostgresProductionDb db(url, "");
            const std::string station = "bench-" + std::to_string(c);
            std::uint64_t chip = 0x0200'0000'0000ull +
                                 (static_cast<std::uint64_t>(round) * 64 + c) * kChipsPerClient;
            (void)db.showMac(0);  // connected before the clock runs
            ++ready;
            while (!go) std::this_thread::yield();
            while (!stop) {
                const std::string mac1 = zn417::macAddressText(chip++);
                const auto address = db.reserveMac({mac1, station, "COM1"});
                if (!address) {
                    std::fprintf(stderr, "pool empty\n");
                    std::exit(1);
                }
                if (confirm) (void)db.confirmMac(*address, mac1);
                ++done;
            }
        });
    }
    while (ready < clients) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto start = Clock::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return static_cast<double>(done) / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    if (std::string why = zn417::test::PgServer::missing(); !why.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    const bool durable = !(argc > 2 && std::string(argv[2]) == "nofsync");
    zn417::test::PgServer server(durable);
    const std::string url = server.url();
    zn417::PostgresProductionDb admin(url, "");
    admin.addMacBlock(*zn417::parseMacAddress("00:11:22:00:00:00"), 1u << 19);
    std::printf("pool: %llu free addresses, server with fsync %s\n",
                static_cast<unsigned long long>(admin.macCounts().free), durable ? "on" : "off");
    int round = 0;
    for (int clients : {8, 32}) {
        const double reserve = measure(url, clients, seconds, false, round++);
        const double both = measure(url, clients, seconds, true, round++);
        std::printf("%2d clients: %7.0f reservations/s, %7.0f reserve+confirm/s\n", clients,
                    reserve, both);
    }
    const zn417::MacPoolCounts counts = admin.macCounts();
    std::printf("afterwards: free %llu reserved %llu burned %llu\n",
                static_cast<unsigned long long>(counts.free),
                static_cast<unsigned long long>(counts.reserved),
                static_cast<unsigned long long>(counts.burned));
    return 0;
}
