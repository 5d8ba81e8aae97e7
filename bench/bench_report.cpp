// The line report at a line's scale: synthetic results of 100 stations of 8 sockets
// over 30 days (one worn socket, six reasons with numbers, retried chips, some rates
// lowered), then `zn417 report --json` and `--out` as a child process: time, peak
// memory (ru_maxrss) and, on PostgreSQL, the rows the server read per second.
//
//   bench_report [sqlite|postgres|all] [MILLIONS,...] [--explain]
//
// Defaults: SQLite 1, 10 and 30 million, PostgreSQL 10 and 70 million. The generated
// databases are kept in $ZN417_BENCH_DATA (default /work/bench-data) and used again.
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "report/line_queries.h"
#include "store/pg_connection.h"
#include "store/postgres_production_db.h"
#include "store/report_summaries.h"
#include "store/sqlite_production_db.h"
#include "store/trace_time.h"
#include "tests/child_process.h"
#include "tests/pg_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Generates a made-up production history that depends only on the row number and the row count, so
// the correct report is known before it is measured. main picks the engines and sizes, builds or
// finds a database for each, and passes its URL to measure, which runs the report twice, once for
// JSON and once for HTML. Each run goes through a second copy of this program, which hands its
// figures back through files beside the output. The SQLite rows come from C++ and the PostgreSQL
// rows from one SQL statement, and these two recipes must stay equal. Databases are filled before
// timing starts and count as usable only after their last building step.
constexpr std::int64_t kMonth = 30 * 86400;
// Passed to the server's SQL as $3, so both engines begin at the same second.
const std::int64_t kStart = *zn417::wallClockOf("2026-11-01");  // UTC

// Row k of n, the same recipe on both engines (the server's is its SQL below).
zn417::StoredResult resultOf(std::int64_t k, std::int64_t n) {
    // Neighbouring rows go to different stations and the port moves on every 100 rows, so 800 rows
    // visit each socket once. Row 442 is station 42 with 442 / 100 = 4, hence line1-st042 on COM5.
    // The last two digits of k fix the station, so every trait tied to k % 50 or k % 20 stays on
    // the same few stations.
    zn417::StoredResult r;
    r.id = fmt::format("b{}", k);
    zn417::TraceEntry& e = r.entry;
    // Spreads the n rows evenly over the month. The multiplication comes first because k / n would
    // be 0 for every row, and since k stays below n the last row still falls inside the month.
    const std::int64_t utc = kStart + k * kMonth / n;
    const std::int64_t wall = utc + 3600;
    e.time = fmt::format("{}:{:02}+0100", zn417::wallClockText(wall), wall % 60);
    e.host = fmt::format("line1-st{:03}", k % 100);
    e.port = fmt::format("COM{}", (k / 100) % 8 + 1);
    e.operation = "burn";
    e.mode = "all";
    const bool lowered = k % 50 == 7;
    e.rate = lowered ? 460800 : 921600;
    e.rateNote = lowered ? "921600 not confirmed" : "";
    e.image = {"/fw/app.bin", 1048576, std::string(64, 'a')};
    e.jedec = "0x1540c8";
    // Row 21 carries the address of row 20, so one chip appears twice in a row, the second time on
    // the next station. Row 20 itself keeps its own number.
    const std::int64_t chip = k % 20 == 1 ? k - 1 : k;  // a retry of the chip before
    e.wifiMac1 = fmt::format("02:00:{:02x}:{:02x}:{:02x}:{:02x}", (chip >> 24) & 255,
                             (chip >> 16) & 255, (chip >> 8) & 255, chip & 255);
    // One socket only: station 42 with a port index of 4, which is COM5. The function checked
    // looks for exactly this host and port, so both places must change together.
    const bool worn = k % 100 == 42 && (k / 100) % 8 == 4;
    // For the worn socket k / 100 runs 4, 12, 20, 28, 36 and so on, whose last digits 4, 2, 0, 8,
    // 6 repeat; three of the five are below 6, giving 60 % success. Elsewhere one row in 25 fails,
    // giving 96 %, so the worn socket stands out clearly.
    e.success = worn ? (k / 100) % 10 < 6 : (k / 100) % 25 != 0;
    if (!e.success) {
        switch (k % 6) {
            case 0:
                e.reason = fmt::format("block {} not acknowledged after 6 sends", k % 256);
                break;
            case 1:
                e.reason = "sync port error";
                break;
            case 2:
                e.reason = fmt::format("the two reads differ first at offset 0x{:x}", k % 4096);
                break;
            case 3:
                e.reason = "Enter Meta fails";
                break;
            case 4:
                e.reason = "no flash answered: JEDEC 0xffffff";
                break;
            default:
                e.reason = fmt::format("transfer incomplete: {} of 1000 blocks", k % 1000);
        }
    }
    // The phases are built as whole milliseconds and divided once, as in the SQL. Their order is
    // sync, backup, erase, transfer, restore, verify.
    auto ms = [](std::int64_t thousandths) { return static_cast<double>(thousandths) / 1000.0; };
    e.phases = {ms(200 + k % 50),     ms(1500 + k % 300), ms(2000 + k % 500),
                ms(20000 + k % 3000), ms(1100 + k % 200), ms(3000 + k % 800)};
    return r;
}

// The server's form of resultOf; a change to one needs the same change in the other. $1 and $2 are
// the first and last k, both included, $3 is the start second and $4 the row count. The inner
// SELECT works out the time t, the chip number c and the success s once, so that the outer one can
// use them several times. The month's length stands here as the literal 2592000 and must match
// kMonth. Bigint division drops the fraction just as C++ does, which keeps the times and port
// numbers equal.
constexpr const char* kServerRowsSql = R"(
INSERT INTO results (id, at_utc, local_time, host, port, operation, mode, rate, image_path,
  image_size, image_sha256, jedec, wifi_mac1, wifi_mac2, success, reason, sync_s, backup_s,
  erase_s, transfer_s, restore_s, verify_s, socket, adapter, rate_note)
SELECT 'b' || k, t, to_char(to_timestamp(t + 3600) AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS')
  || '+0100', 'line1-st' || lpad((k % 100)::text, 3, '0'), 'COM' || ((k / 100) % 8 + 1), 'burn',
  'all', CASE WHEN k % 50 = 7 THEN 460800 ELSE 921600 END, '/fw/app.bin', 1048576, repeat('a', 64),
  '0x1540c8', '02:00:' || lpad(to_hex((c >> 24) & 255), 2, '0') || ':' ||
  lpad(to_hex((c >> 16) & 255), 2, '0') || ':' || lpad(to_hex((c >> 8) & 255), 2, '0') || ':' ||
  lpad(to_hex(c & 255), 2, '0'), '', s,
  CASE WHEN s = 1 THEN '' ELSE CASE k % 6
    WHEN 0 THEN 'block ' || (k % 256) || ' not acknowledged after 6 sends'
    WHEN 1 THEN 'sync port error'
    WHEN 2 THEN 'the two reads differ first at offset 0x' || to_hex(k % 4096)
    WHEN 3 THEN 'Enter Meta fails' WHEN 4 THEN 'no flash answered: JEDEC 0xffffff'
    ELSE 'transfer incomplete: ' || (k % 1000) || ' of 1000 blocks' END END,
  (200 + k % 50) / 1000.0, (1500 + k % 300) / 1000.0, (2000 + k % 500) / 1000.0,
  (20000 + k % 3000) / 1000.0, (1100 + k % 200) / 1000.0, (3000 + k % 800) / 1000.0, '', '',
  CASE WHEN k % 50 = 7 THEN '921600 not confirmed' ELSE '' END
FROM (SELECT k, $3::bigint + k * 2592000 / $4::bigint AS t,
             CASE WHEN k % 20 = 1 THEN k - 1 ELSE k END AS c,
             CASE WHEN k % 100 = 42 AND (k / 100) % 8 = 4 THEN ((k / 100) % 10 < 6)::int
                  ELSE ((k / 100) % 25 <> 0)::int END AS s
      FROM generate_series($1::bigint, $2::bigint) AS k) AS rows
)";

fs::path dataFolder() {
    const char* set = std::getenv("ZN417_BENCH_DATA");
    return set != nullptr ? fs::path(set) : fs::path("/work/bench-data");
}

// Counts the blocks open to ordinary users, in units of 10^9 bytes. A failed query yields 0, which
// is printed as if the disk were full.
double freeGigabytes(const fs::path& folder) {
    struct statvfs s {};
    if (statvfs(folder.c_str(), &s) != 0) return 0;
    return static_cast<double>(s.f_bavail) * static_cast<double>(s.f_frsize) / 1e9;
}

// Returns the URL of the SQLite file with n results and builds it if it is absent. A file is
// recognised by its name alone, so after a change to resultOf the old files are still used until
// they are deleted or the name here changes.
std::string sqliteUrl(std::int64_t n) {
    const fs::path file = dataFolder() / fmt::format("report-v2-{}.db", n);
    if (!fs::exists(file)) {
        // All building happens under this second name. A run that is broken off leaves only the
        // .part file, which the next run deletes before starting again.
        const fs::path part = file.string() + ".part";
        fs::remove(part);
        const auto start = Clock::now();
        {
            // The block closes this connection before the size is taken and before the file is
            // opened a second time.
            zn417::SqliteProductionDb db(part, zn417::SqliteProductionDb::Durability::scratch);
            std::vector<zn417::StoredResult> batch;
            for (std::int64_t k = 0; k < n; ++k) {
                batch.push_back(resultOf(k, n));
                // Bounds the memory held to 200000 results. The second condition stores the
                // remainder: with n = 1000000 the fifth and last batch is full at k = 999999,
                // while an n that is no multiple of 200000 ends with a shorter one.
                if (batch.size() == 200000 || k + 1 == n) {
                    db.storeResults(batch);
                    batch.clear();
                }
            }
        }
        std::printf("  made %s in %.0f s (%.1f GB)\n", file.c_str(),
                    std::chrono::duration<double>(Clock::now() - start).count(),
                    static_cast<double>(fs::file_size(part)) / 1e9);
        // made as a scratch file, without summaries: the first open as a station's
        // file sums its results, as for a file of an older version
        const auto summing = Clock::now();
        { zn417::SqliteProductionDb summed(part); }
        // Comes after the summaries, so a file under the final name has both its rows and its
        // summaries.
        fs::rename(part, file);
        std::printf("  summaries made from its results in %.0f s (file %.1f GB)\n",
                    std::chrono::duration<double>(Clock::now() - summing).count(),
                    static_cast<double>(fs::file_size(file)) / 1e9);
    }
    return "sqlite:" + file.string();
}

// Returns the URL of a database with n results on the given server, filling it unless an earlier
// run finished doing so. The server must outlive every use of the URL.
std::string postgresUrl(zn417::test::PgServer& server, std::int64_t n) {
    const std::string name = fmt::format("report_v2_{}", n);
    zn417::PgConnection admin(server.url());
    // PostgreSQL has no IF NOT EXISTS for databases, hence the lookup first. A database name
    // cannot be a query parameter either; it is joined in as text, and holds nothing but a fixed
    // prefix and a number.
    if (admin.exec("SELECT 1 FROM pg_database WHERE datname = $1", {name}).count() == 0)
        admin.exec("CREATE DATABASE " + name);
    const std::string url = server.url(name);
    const auto opening = Clock::now();
    {
        zn417::PostgresProductionDb tables(url, "");
        (void)tables.macCounts();  // makes the tables, indexes and summaries
    }
    const double opened = std::chrono::duration<double>(Clock::now() - opening).count();
    if (opened > 1) std::printf("  first opened in %.0f s (its summaries made)\n", opened);
    zn417::PgConnection db(url);
    // A one-row table that marks a finished fill. The existence of the database proves nothing,
    // since a run may have stopped between two chunks.
    db.exec("CREATE TABLE IF NOT EXISTS bench_made (rows BIGINT)");
    if (db.exec("SELECT 1 FROM bench_made WHERE rows = $1", {std::to_string(n)}).count() == 0) {
        const auto start = Clock::now();
        // the rows as a server of an older version holds them, without summaries
        db.exec(std::string("DROP TRIGGER IF EXISTS ") + zn417::kSummaryTrigger + " ON results");
        // Clears what an unfinished fill left behind, so the chunks can start again from k = 0
        // without meeting their own ids.
        db.exec("TRUNCATE results");
        constexpr std::int64_t kChunk = 2000000;
        for (std::int64_t from = 0; from < n; from += kChunk) {
            // The SQL range includes its end, hence the - 1. With n = 5000000 the chunks are 0 to
            // 1999999, 2000000 to 3999999 and 4000000 to 4999999; without it, each border row
            // would be inserted twice.
            const std::int64_t to = std::min(n, from + kChunk) - 1;
            db.exec(kServerRowsSql, {std::to_string(from), std::to_string(to),
                                     std::to_string(kStart), std::to_string(n)});
        }
        // Gives the planner current statistics after the bulk insert, before the summing step
        // reads the table.
        db.exec("VACUUM ANALYZE results");
        std::printf(
            "  made %s in %.0f s (%s)\n", name.c_str(),
            std::chrono::duration<double>(Clock::now() - start).count(),
            db.exec("SELECT pg_size_pretty(pg_total_relation_size('results'))").text(0, 0).c_str());
        const auto summing = Clock::now();
        {
            zn417::PostgresProductionDb summed(url, "");
            (void)summed.macCounts();  // the first use sums the results
        }
        // Run again for the whole database, because the summary tables have only now been filled
        // and the measured report would otherwise be planned without statistics on them.
        db.exec("VACUUM ANALYZE");
        std::printf("  summaries made from its results in %.0f s (%s)\n",
                    std::chrono::duration<double>(Clock::now() - summing).count(),
                    db.exec("SELECT pg_size_pretty(sum(pg_total_relation_size(relid))) FROM "
                            "pg_stat_user_tables WHERE relname LIKE 'report_%'")
                        .text(0, 0)
                        .c_str());
        // Must stay the last step: from here on later runs skip the fill.
        db.exec("INSERT INTO bench_made VALUES ($1)", {std::to_string(n)});
    }
    return url;
}

// What one report run gave. The time is wall time and includes the start of the launching copy,
// the peak is in kilobytes as Linux reports it, and out holds the text of standard error, not the
// report.
struct Run {
    double seconds = 0;
    long peakKb = 0;
    bool ok = false;
    std::string out;
};

// A child forked from this process would start with its pages (and ru_maxrss would
// count them): the report is started by a fresh, small copy of this program, which
// waits for it and writes its ru_maxrss.
int launch(int argc, char** argv) {
    zn417::test::ChildProcess child;
    const pid_t pid = child.start(std::vector<std::string>(argv + 3, argv + argc));
    int status = 0;
    rusage usage{};
    // wait4 returns the usage of this one child, whereas getrusage for children would give the
    // largest of all that were waited for.
    if (pid <= 0 || wait4(pid, &status, 0, &usage) != pid) return 1;
    std::ofstream(argv[2]) << usage.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// Runs the report through launch and collects its results. Standard output goes to the file out,
// with .err and .peak added to that name for the error text and the memory figure.
Run runReport(const std::string& self, const std::vector<std::string>& args, const fs::path& out) {
    zn417::test::ChildProcess child;
    child.writeTo(1, out).writeTo(2, out.string() + ".err");
    const fs::path peak = out.string() + ".peak";
    std::vector<std::string> all = {self, "--launch", peak.string(), ZN417_TOOL, "report"};
    all.insert(all.end(), args.begin(), args.end());
    const auto start = Clock::now();
    const pid_t pid = child.start(all);
    int status = 0;
    Run run;
    // A plain waitpid is enough here, because the usage it could give would be that of the
    // launching copy.
    if (pid > 0 && waitpid(pid, &status, 0) == pid) {
        run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::ifstream(peak) >> run.peakKb;
        run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    std::ifstream in(out.string() + ".err");
    run.out.assign(std::istreambuf_iterator<char>(in), {});
    return run;
}

// The report's answers on the generated line: every burn, and the worn socket lowest.
std::string checked(const fs::path& jsonFile, std::int64_t n) {
    // The parser is told not to throw, so broken output becomes a short remark in the result line
    // and the benchmark goes on.
    std::ifstream in(jsonFile);
    const auto json = nlohmann::json::parse(in, nullptr, false);
    if (json.is_discarded()) return "no JSON";
    if (json["burns"].get<std::int64_t>() != n)
        return fmt::format("burns {}", json["burns"].dump());
    const auto& sockets = json["first_pass_yield"]["sockets"];
    const nlohmann::json* lowest = nullptr;
    // The strict comparison keeps the first of several equal sockets.
    for (const auto& s : sockets)
        if (lowest == nullptr || s["yield"].get<double>() < (*lowest)["yield"].get<double>())
            lowest = &s;
    if (lowest == nullptr || (*lowest)["host"] != "line1-st042" || (*lowest)["port"] != "COM5")
        return "the worn socket is not the lowest";
    return fmt::format("right: {} burns, line yield {}, worn socket {}", n,
                       json["first_pass_yield"]["line"]["yield"].dump(), (*lowest)["yield"].dump());
}

// Returns running totals since the server's statistics began, so only the difference between two
// calls means anything. Table rows and index entries are added together, and a row fetched through
// an index counts in both. Each sum is wrapped in coalesce because a sum over no rows is NULL and
// would turn the whole total into NULL. The backslash makes the underscore in the pattern literal.
long long serverRowsRead(const std::string& url) {
    zn417::PgConnection db(url);
    const auto rows = db.exec(
        "SELECT coalesce(sum(seq_tup_read), 0) + coalesce(sum(idx_tup_fetch), 0) + (SELECT "
        "coalesce(sum(idx_tup_read), 0) FROM pg_stat_user_indexes WHERE relname = 'results' OR "
        "relname LIKE 'report\\_%') FROM pg_stat_user_tables WHERE relname = 'results' OR "
        "relname LIKE 'report\\_%'");
    return std::atoll(rows.text(0, 0).c_str());
}

void measure(const std::string& self, const std::string& engine, const std::string& url,
             std::int64_t n) {
    const fs::path out = dataFolder() / "out";
    fs::create_directories(out);
    for (const bool html : {false, true}) {
        // Taken right before the run, so the work of filling or explaining is not counted.
        const long long before = engine == "postgres" ? serverRowsRead(url) : 0;
        const fs::path json = out / "report.json";
        // For HTML the page goes to the --out file and standard output to html.txt, so the JSON
        // file from the first pass is not overwritten.
        const Run run =
            html ? runReport(self, {"--db", url, "--out", (out / "report.html").string()},
                             out / "html.txt")
                 : runReport(self, {"--db", url, "--json"}, json);
        std::string scanned;
        if (engine == "postgres") {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // stats flushed
            const long long read = serverRowsRead(url) - before;
            // The wait above is not part of run.seconds. A difference of 3000000 rows in 2 seconds
            // prints 3.0 M rows and 1.5 M rows/s.
            scanned = fmt::format(", server read {:.1f} M rows, {:.1f} M rows/s", read / 1e6,
                                  read / 1e6 / run.seconds);
        } else {
            // Results held in the database per second of report time, not rows really read, so it
            // cannot be compared with the server's figure.
            scanned = fmt::format(", {:.2f} M results/s", n / 1e6 / run.seconds);
        }
        // A failed run shows its error text, and only a successful JSON run is checked. The
        // strings behind c_str() are temporaries that live until the end of this call.
        std::printf("%-8s %5.0f M  %-6s %7.1f s  peak %6.1f MB%s  %s\n", engine.c_str(), n / 1e6,
                    html ? "--out" : "--json", run.seconds, run.peakKb / 1024.0, scanned.c_str(),
                    !run.ok ? ("FAILED: " + run.out).c_str()
                    : html  ? ""
                            : checked(json, n).c_str());
        // Shows each line at once even when output goes to a pipe, since the next run can take
        // long.
        std::fflush(stdout);
    }
}

void explainQueries(const std::string& url) {
    zn417::PgConnection db(url);
    for (const auto& [name, q] : {std::pair{"the sockets", zn417::socketBurnsQuery({})},
                                  std::pair{"the phase values", zn417::phaseValuesQuery({})}}) {
        // ANALYZE really executes the query, so with --explain the measured runs that follow may
        // find their data already cached.
        const auto plan = db.exec("EXPLAIN (ANALYZE, BUFFERS) " + q.sql, q.parameters);
        std::printf("EXPLAIN (ANALYZE, BUFFERS) of %s:\n", name);
        for (int r = 0; r < plan.count(); ++r) std::printf("  %s\n", plan.text(r, 0).c_str());
    }
}

// Reads sizes in millions, fractions included: "0.5,10" gives 500000 and 10000000. For the last
// item find returns npos, and substr cuts the oversized length at the end of the text.
std::vector<std::int64_t> sizesOf(const std::string& list) {
    std::vector<std::int64_t> sizes;
    for (std::size_t at = 0; at < list.size();) {
        const std::size_t comma = list.find(',', at);
        sizes.push_back(
            static_cast<std::int64_t>(std::atof(list.substr(at, comma - at).c_str()) * 1e6));
        at = comma == std::string::npos ? list.size() : comma + 1;
    }
    return sizes;
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before all else, so that the launching copy stays small and touches neither the data
    // folder nor a server.
    if (argc > 3 && std::string(argv[1]) == "--launch") return launch(argc, argv);
    // An absolute path, so the copy can be started however this program was called.
    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::string engine = argc > 1 ? argv[1] : "all";
    // A second argument that begins with a dash is an option, so "postgres --explain" keeps the
    // default sizes. The engine must come first, because argv[1] is always read as its name.
    const std::string sizes = argc > 2 && argv[2][0] != '-' ? argv[2] : "";
    bool explain = false;
    for (int i = 1; i < argc; ++i) explain = explain || std::string(argv[i]) == "--explain";
    fs::create_directories(dataFolder());
    std::printf("data in %s, %.0f GB free there\n", dataFolder().c_str(),
                freeGigabytes(dataFolder()));
    if (engine == "sqlite" || engine == "all") {
        // The URL is made before measure is entered, so building a file never counts as report
        // time.
        for (std::int64_t n : sizesOf(sizes.empty() ? "1,10,30" : sizes))
            measure(self, "sqlite", sqliteUrl(n), n);
    }
    if (engine == "postgres" || engine == "all") {
        if (std::string why = zn417::test::PgServer::missing(); !why.empty()) {
            std::fprintf(stderr, "%s\n", why.c_str());
            return 1;
        }
        // A line's server: fsync off (a throwaway), memory as a small server has.
        zn417::test::PgServer server(dataFolder() / "pg", false,
                                     "-c shared_buffers=1GB -c work_mem=64MB "
                                     "-c max_parallel_workers_per_gather=4 -c max_wal_size=2GB "
                                     "-c log_min_duration_statement=1000");
        for (std::int64_t n : sizesOf(sizes.empty() ? "10,70" : sizes)) {
            const std::string url = postgresUrl(server, n);
            if (explain) explainQueries(url);
            measure(self, "postgres", url, n);
            std::printf("  %.0f GB free\n", freeGigabytes(dataFolder()));
        }
    }
    return 0;
}
