// The line report opened in a real browser: headless Chromium renders report.html
// from disk, with every host name unresolvable, draws every chart without a script
// error, and takes the screenshot build/screenshots/line_report.png. Chromium takes
// seconds to start: one page, two runs (the DOM, the screenshot).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "report/line_figures.h"
#include "report/report_html.h"

namespace zn417 {
namespace {

namespace fs = std::filesystem;

// Builds a made-up day of burn results, turns it into the HTML report, and asserts on what
// Chromium makes of that page. Each test writes report.html into a temporary folder named after
// its process, hands it to runChromium, and searches the returned DOM text for markers that show
// up once the page's scripts have run. The browser's output goes through files in that folder, so
// the folder must exist before a run and outlive it. Without the Chromium binary the tests skip
// instead of failing.
constexpr const char* kChromium = "/usr/bin/chromium";
// Only a hang guard: a run takes seconds.
constexpr auto kChromiumBound = std::chrono::minutes(3);

// A file that is missing or cannot be opened reads as an empty string, so callers see a failed
// comparison, not an exception.
std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A day of a line of three stations of eight sockets: socket 5 of the second station
// is worn, the third station's transfers are slower, chips that fail are retried in
// the next socket, and one reason is hostile markup.
std::vector<StoredResult> lineDay() {
    const std::vector<std::string> reasons = {
        "transfer failed: block {} not acknowledged", "sync port error",
        "the two reads differ first at offset 0x{}", "no flash answered: JEDEC 0xffffff",
        "flash erase not confirmed"};
    // The fixed seed gives the same failures and durations on every run of one build.
    std::minstd_rand random(7);
    // Yields 0 to n - 1.
    auto uniform = [&random](int n) { return static_cast<int>(random() % n); };
    std::vector<StoredResult> results;
    int chip = 0;
    for (int station = 1; station <= 3; ++station) {
        for (int hour = 8; hour < 18; ++hour) {
            for (int socket = 0; socket < 8; ++socket) {
                for (int k = 0; k < 10; ++k) {
                    const bool worn = station == 2 && socket == 5;
                    StoredResult r;
                    TraceEntry& e = r.entry;
                    char time[32];
                    std::snprintf(time, sizeof time, "2026-12-15T%02d:%02d:%02d+0100", hour,
                                  uniform(60), uniform(60));
                    e.time = time;
                    e.host = "line1-st0" + std::to_string(station);
                    e.port = "/dev/ttyUSB" + std::to_string(socket);
                    e.operation = "burn";
                    char mac[24];
                    ++chip;
                    // The counter fills the last two bytes, so each of the 2400 chips has its own
                    // address: chip 300 is 0x012c and ends in 01:2c.
                    std::snprintf(mac, sizeof mac, "02:00:00:00:%02x:%02x", chip >> 8 & 0xFF,
                                  chip & 0xFF);
                    e.wifiMac1 = mac;
                    // A draw of 0 to 99 fails below the threshold: about 35 in 100 on the worn
                    // socket, 3 in 100 elsewhere.
                    e.success = uniform(100) >= (worn ? 35 : 3);
                    if (!e.success) {
                        std::string reason = reasons[uniform(int(reasons.size()))];
                        if (auto at = reason.find("{}"); at != std::string::npos)
                            reason.replace(at, 2, std::to_string(uniform(4000)));
                        e.reason = reason;
                    }
                    // The fourth phase is the transfer that varies: 2.6 to 4.25 on station 3 and
                    // 2.1 to about 2.5 on the others, so the two ranges never overlap.
                    e.phases = {
                        0.2, 0.0,
                        1.2, station == 3 ? 2.6 + uniform(100) / 60.0 : 2.1 + uniform(100) / 250.0,
                        0.0, 0.85};
                    results.push_back(r);
                    // e refers into r, so these edits turn the result just stored into its own
                    // retry, with the same chip address and phases.
                    if (!e.success) {  // the retry, in the next socket
                        e.success = true;
                        e.reason.clear();
                        // Wraps round: a chip that failed in socket 7 is retried in socket 0.
                        e.port = "/dev/ttyUSB" + std::to_string((socket + 1) % 8);
                        // Overwrites minutes and seconds only: 08:12:34 becomes 08:59:59, so the
                        // retry stays in the same hour and never precedes its failure.
                        e.time.replace(14, 5, "59:59");
                        results.push_back(r);
                    }
                }
            }
        }
    }
    // The markup tries two ways in, a script element and an image error handler; either one would
    // set data-injected on the body.
    StoredResult hostile = results.front();
    hostile.entry.success = false;
    hostile.entry.reason =
        "</script><script>document.body.dataset.injected=1</script>"
        "<img src=x onerror=\"document.body.dataset.injected=1\">";
    results.push_back(hostile);
    return results;
}

// Runs Chromium on `page` with `action` (--dump-dom, --screenshot=FILE); its standard
// output.
std::string runChromium(const fs::path& dir, const fs::path& page, const std::string& action) {
    // Starting from an empty profile keeps one run's browser state out of the next.
    const fs::path profile = dir / ("profile" + std::to_string(::getpid()));
    fs::remove_all(profile);
    fs::create_directories(profile);
    const fs::path out = dir / "chromium.out";
    pid_t pid = test::ChildProcess()
                    .writeTo(1, out)
                    .writeTo(2, dir / "chromium.err")
                    .start({kChromium, "--headless", "--no-sandbox", "--disable-gpu",
                            "--disable-quic", "--no-first-run", "--disable-background-networking",
                            "--disable-component-update", "--disable-sync",
                            "--host-resolver-rules=MAP * ~NOTFOUND", "--hide-scrollbars",
                            "--user-data-dir=" + profile.string(), "--window-size=1280,3300",
                            action, "file://" + page.string()});
    // Not an ASSERT, which cannot be used in a function that returns a value. The loop therefore
    // tests pid again: waitpid on -1 would wait for any child.
    EXPECT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + kChromiumBound;
    int status = 0;
    // WNOHANG returns 0 while the child still runs and its pid once it is reaped, which ends the
    // loop.
    while (pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            // The killed child is still reaped, and its status then also fails the exit check
            // below, which prints Chromium's error output.
            ADD_FAILURE() << "chromium did not end within its bound";
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readText(dir / "chromium.err");
    fs::remove_all(profile);
    return readText(out);
}

TEST(ReportBrowser, ChromiumDrawsEveryChartFromDiskWithoutNetworkOrScriptError) {
    if (!fs::exists(kChromium)) {
        GTEST_SKIP() << kChromium << " is missing (Debian's chromium package): the report is "
                     << "not opened in a browser";
    }
    const fs::path dir = fs::temp_directory_path() / ("zn417-report-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto results = lineDay();
    const LineFigures figures = lineFiguresOf(results, MacPoolCounts{61240, 8, 2360, 3}, {});
    const fs::path page = dir / "report.html";
    // The temporary stream closes at the end of this statement, so the page is complete on disk
    // before Chromium opens it.
    std::ofstream(page, std::ios::binary) << reportHtml(figures, "2026-12-15T18:05:00+0100");

    const std::string dom = runChromium(dir, page, "--dump-dom");
    // The DOM dump writes the boolean attribute as hidden="", so the search text has to match that
    // form.
    EXPECT_NE(dom.find("<div id=\"charts-drawn\" hidden=\"\">6</div>"), std::string::npos)
        << "not every chart was drawn:\n"
        << dom.substr(0, 2000);
    EXPECT_EQ(dom.find("<div id=\"script-error\""), std::string::npos) << dom;
    // Only executed markup creates this attribute; the escaped reason contains dataset.injected,
    // which does not match.
    EXPECT_EQ(dom.find("data-injected"), std::string::npos);
    EXPECT_EQ(dom.find("<img"), std::string::npos);
    // Shows that the hostile reason did reach the page, as text; without it the two absence checks
    // above would also pass on a report that dropped the reason.
    EXPECT_NE(dom.find("&lt;/script&gt;&lt;script&gt;document.body"), std::string::npos);
    EXPECT_NE(dom.find("class=\"uplot"), std::string::npos);
    EXPECT_NE(dom.find("data-drawn-as=\"lines\""), std::string::npos);  // a day of hours

#ifdef ZN417_SCREENSHOT_DIR
    const fs::path shot = fs::path(ZN417_SCREENSHOT_DIR) / "line_report.png";
    fs::create_directories(shot.parent_path());
    // A picture left by an earlier run must not satisfy the check below.
    fs::remove(shot);
    runChromium(dir, page, "--screenshot=" + shot.string());
    // Compares the start of the PNG signature; if no screenshot was written, the text is empty and
    // this fails.
    EXPECT_EQ(readText(shot).substr(0, 4), "\x89PNG");
#endif
    fs::remove_all(dir);
}

// Chips per hour within one hour are bars: a line through the empty hours around it
// drew a triangle rising from zero.
TEST(ReportBrowser, ASingleHourOfChipsIsDrawnAsBars) {
    if (!fs::exists(kChromium)) GTEST_SKIP() << kChromium << " is missing";
    const fs::path dir = fs::temp_directory_path() / ("zn417-hour-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<StoredResult> results;
    // Both times fall in the hour from 09:00, so the chart has a single hour with chips.
    for (const char* time : {"2026-12-15T09:05:00+0100", "2026-12-15T09:40:00+0100"}) {
        StoredResult r;
        r.entry.time = time;
        r.entry.host = "st1";
        r.entry.port = "COM1";
        r.entry.operation = "burn";
        r.entry.success = true;
        results.push_back(r);
    }
    const fs::path page = dir / "report.html";
    std::ofstream(page, std::ios::binary)
        << reportHtml(lineFiguresOf(results, std::nullopt, {}), "2026-12-15T18:05:00+0100");
    const std::string dom = runChromium(dir, page, "--dump-dom");
    EXPECT_EQ(dom.find("<div id=\"script-error\""), std::string::npos) << dom;
    // The counterpart of the lines expected for the ten-hour day in the test above.
    EXPECT_NE(dom.find("data-drawn-as=\"bars\""), std::string::npos) << dom.substr(0, 2000);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace zn417
