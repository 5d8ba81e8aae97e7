// `zn417 burn`, `zn417 ports`: the window's burn for scripts. Works in the current
// folder like the window: download_cfg.ini is read (never created or saved),
// quad_enable.ini is read by each link, and every burn result goes to record.txt.
// Production scripts depend on the options, the result lines and the exit codes
// (0 all ports succeeded, 1 a device operation failed, 2 usage or input error,
// with nothing sent to any chip).
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/burn_continuous.h"
#include "app/cli/cli_output.h"
#include "app/cli/commands.h"
#include "app/cli/port_names.h"
#include "app/cli/stop_signal.h"
#include "app/cli/up_front_checks.h"
#include "device/burn_plan.h"
#include "device/burn_result.h"
#include "device/chip_mac.h"
#include "device/message_queue.h"
#include "device/meta_areas.h"
#include "device/port_error.h"
#include "device/port_session.h"
#include "device/serial_port.h"
#include "device/uart_imp.h"
#include "sim/simulated_chip.h"
#include "store/atomic_file.h"
#include "store/console.h"
#include "store/decimal_text.h"
#include "store/dltcfg.h"
#include "store/logging.h"
#include "store/tool_record.h"
#include "store/utf8_path.h"

namespace zn417::cli {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxSimulated = 16;
constexpr std::size_t kMaxPorts = 64;
constexpr const char* kRecordFile = "record.txt";

void usageError(const std::string& text) {
    std::fprintf(stderr, "zn417: %s\n", text.c_str());
}

// One port of a run: its serial port, its link once synchronised, and its result.
// A burn sets each port up on a thread of its own (setUpPort); until that thread
// is joined, only it touches the fields above `setupDone`.
struct PortRun {
    std::string name;
    SerialPort port;
    std::unique_ptr<UART_IMP> link;
    bool started = false;
    std::string wifiMac1;  // read for the trace, when tracing
    std::thread setup;
    std::atomic<bool> setupDone{false};
    bool setupJoined = true;  // no set-up thread, or joined
    bool finished = false;
    bool logged = false;  // its result went to record.txt and the trace
    std::optional<bool> success;
    std::string reason;
    int progress = 0;
    std::string state = "opening";
    Clock::time_point begin = Clock::now();
    double seconds = 0.0;
};

std::string describe(const std::exception& e) {
    if (dynamic_cast<const PortError*>(&e) != nullptr) {
        return std::string("port error: ") + e.what();
    }
    return e.what();
}

class ProgressView {
  public:
    // quiet: no plain progress lines (the JSON result is all a script reads).
    ProgressView(ResultOutput& io, bool quiet) : io_(io), quiet_(quiet) {}

    void draw(const std::vector<std::unique_ptr<PortRun>>& runs, bool force = false) {
        if (!io_.terminal()) return;
        auto now = Clock::now();
        if (!force && now - lastDraw_ < std::chrono::milliseconds(100)) return;
        lastDraw_ = now;
        std::string text;
        if (drawn_ > 0) text += "\x1b[" + std::to_string(drawn_) + "F";
        for (const auto& run : runs) {
            text += "\x1b[2K" + lineOf(*run) + "\n";
        }
        drawn_ = runs.size();
        std::fputs(text.c_str(), io_.out());
        std::fflush(io_.out());
    }

    // A plain line per change, for logs and pipes.
    void note(const PortRun& run) {
        if (!io_.terminal() && !quiet_) io_.line(lineOf(run));
    }

  private:
    static std::string lineOf(const PortRun& run) {
        std::string bar(20, ' ');
        int filled = std::clamp(run.progress, 0, 100) / 5;
        for (int i = 0; i < filled; ++i) bar[static_cast<std::size_t>(i)] = '#';
        if (run.finished) {
            return run.name + ": [" + bar + "] " +
                   (run.success.value_or(false) ? "done" : "failed");
        }
        return run.name + ": [" + bar + "] " + std::to_string(run.progress) + "% " + run.state;
    }

    ResultOutput& io_;
    bool quiet_;
    std::size_t drawn_ = 0;
    Clock::time_point lastDraw_{};
};

void printResults(ResultOutput& io, const std::vector<std::unique_ptr<PortRun>>& runs, bool json) {
    for (const auto& run : runs) {
        bool ok = run->success.value_or(false);
        if (json) {
            nlohmann::json object = {
                {"port", run->name},
                {"result", ok ? "success" : "fail"},
                {"seconds", run->seconds},
                {"transfer_seconds", run->link ? run->link->TransferSeconds.load() : 0.0},
            };
            if (run->link && run->link->VerifyImage) {
                object["verify_seconds"] = run->link->VerifySeconds.load();
            }
            if (!ok) object["reason"] = run->reason;
            io.line(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        } else {
            std::string verified;
            if (ok && run->link && run->link->VerifyImage) {
                verified = fmt::format(" (verified, {:.1f} s)", run->link->VerifySeconds.load());
            }
            io.line(ok ? run->name + ": success" + verified : run->name + ": fail: " + run->reason);
        }
    }
}

// ---------------------------------------------------------------- burn

struct BurnOptions {
    std::vector<std::string> ports;
    std::string image;
    std::string trace;
    std::string mode;
    std::optional<unsigned> baud;
    std::vector<std::string> keep;
    bool json = false;
    bool verify = false;
    int simulate = 0;
    bool continuous = false;
    int count = 0;
};

// What every port's set-up needs.
struct BurnSetup {
    unsigned baud = 0;
    const BurnPlan* plan = nullptr;
    MessageQueue* queue = nullptr;
    bool trace = false;
};

// On the port's own thread: open, synchronise, read the chip's MAC for the trace,
// and start the job as soon as the chip is ready. What goes over the wire is
// what the window sends for one port; ports no longer wait for each other.
void setUpPort(PortRun& run, int id, const BurnSetup& setup) {
    if (stopSignal() != 0) {
        run.reason = "stopped before the port was opened";
        return;
    }
    try {
        run.link = startPortSession(run.port, setup.baud, id, *setup.queue);
    } catch (const std::exception& e) {
        run.reason = describe(e);
        return;
    }
    if (setup.trace) {
        try {
            run.wifiMac1 = readWifiMac1(*run.link);
        } catch (const std::exception& e) {
            consoleLine(std::string("WIFI_MAC1 not read: ") + e.what());
        }
    }
    if (stopSignal() != 0) {
        run.reason = "stopped";
        return;
    }
    if (run.link->XmodemStartDownload(*setup.plan)) {
        run.started = true;
    } else {
        run.reason = run.link->JobFailText();
    }
}

// Asks every running job to stop; a job still running after the grace time has
// its port closed under it, which ends any wait at once.
void stopJobs(std::vector<std::unique_ptr<PortRun>>& runs, Clock::time_point since) {
    constexpr auto kGrace = std::chrono::seconds(3);
    // A job that writes a chip's kept areas back after the erase gets longer: the
    // areas would otherwise be left only in their files.
    constexpr auto kWriteBackGrace = std::chrono::seconds(30);
    for (auto& run : runs) {
        if (!run->setupJoined || !run->started || run->finished) continue;
        run->link->AbortJob();
        const auto grace = run->link->WritingBackKeptAreas() ? kWriteBackGrace : kGrace;
        if (Clock::now() - since > grace && run->port.isOpen()) run->port.close();
    }
}

int runBurn(const BurnOptions& o) {
    ResultOutput io;
    // Everything is checked before any port is opened.
    std::error_code ec;
    const std::filesystem::path image = utf8Path(o.image);
    auto size = std::filesystem::file_size(image, ec);
    if (ec || !std::filesystem::is_regular_file(image, ec)) {
        usageError("cannot read image \"" + o.image + "\"");
        return 2;
    }
    if (size == 0) {
        usageError("image \"" + o.image + "\" is empty");
        return 2;
    }
    if (!std::ifstream(image, std::ios::binary).is_open()) {
        usageError("cannot open image \"" + o.image + "\"");
        return 2;
    }
    std::vector<std::string_view> keys;
    for (const auto& area : o.keep) {
        auto key = metaKeyOfArea(area);
        if (!key) {
            usageError("unknown area \"" + area +
                       "\" (bl, fota, rf, mac, pad, rom_boot, user_raw, main, fs)");
            return 2;
        }
        keys.push_back(*key);
    }
    if (o.ports.empty() && o.simulate == 0) {
        usageError("no port given (--port PATH or --simulate N)");
        return 2;
    }
    if (o.ports.size() > kMaxPorts) {
        usageError("at most 64 ports");
        return 2;
    }
    if (auto twice = repeatedPort(o.ports)) {
        usageError(*twice + "; each chip may be burned by one job only");
        return 2;
    }
    // Results must have somewhere to go before any chip is touched.
    try {
        resolveWriteTarget(kRecordFile);
    } catch (const std::exception& e) {
        usageError(std::string("record.txt: ") + e.what());
        return 2;
    }

    DLTCFG cfg(DLTCFG::LoadOnly{});
    if (std::string why = settingsProblem(cfg); !why.empty()) {
        usageError(why);
        return 2;
    }
    unsigned baud = 0;
    try {
        baud = workingBaudrate(cfg, o.baud);
    } catch (const std::invalid_argument& e) {
        usageError(e.what());
        return 2;
    }
    cfg.SetCfgByName("SetFWPath", o.image);
    if (o.mode == "xip") cfg.SetCfgByName("SetBurnAll", "1");
    if (o.mode == "all") cfg.SetCfgByName("SetBurnAll", "0");
    for (auto key : keys) cfg.SetCfgByName(key, "1");
    cfg.SetCfgByName("SetBaudrate", std::to_string(baud));
    // --trace, else the window's SetTraceFile setting when the file has one.
    const std::string traceFile = !o.trace.empty() ? o.trace : cfg.ReadCfgByName("SetTraceFile");
    const bool xip = parseDecimal(cfg.ReadCfgByName("SetBurnAll")).value_or(0) == 1;
    if (o.verify && xip) {
        usageError(
            "--verify needs the full burn (--mode all): the XIP burn writes where the "
            "chip's firmware decides");
        return 2;
    }
    BurnPlan plan;
    try {
        plan = burnPlanOf(cfg, o.verify);
    } catch (const std::invalid_argument& e) {
        usageError(std::string("settings unusable, nothing sent: ") + e.what());
        return 2;
    }
    if (std::string why = burnPlanProblem(plan); !why.empty()) {
        usageError(why);
        return 2;
    }

    const bool tracing = !traceFile.empty();
    std::optional<BurnTrace> trace;
    if (tracing) {
        std::error_code status;
        auto kind = std::filesystem::status(utf8Path(traceFile), status).type();
        if (kind != std::filesystem::file_type::not_found &&
            kind != std::filesystem::file_type::regular) {
            usageError("trace file \"" + traceFile + "\" is not a regular file");
            return 2;
        }
        std::string problem;
        trace = burnTraceOf(traceFile, plan, problem);
        if (!problem.empty()) {
            usageError("cannot read image for the trace: " + problem);
            return 2;
        }
    }

    if (xip && !o.keep.empty()) {
        usageError(std::string("--keep applies to the full burn only, and this is an XIP burn (") +
                   (o.mode == "xip" ? "--mode xip" : "SetBurnAll = 1 in download_cfg.ini") +
                   "); add --mode all or leave --keep out");
        return 2;
    }

    SetLoggingLevel(cfg);
    catchStopSignals();

    std::unique_ptr<sim::SimFarm> farm;
    std::vector<std::string> names = o.ports;
    if (names.empty()) {
        sim::ChipConfig chips;
        // Continuous burning needs an operator who swaps the chips: a simulated one.
        if (o.continuous) chips.swap = {.awayMs = 2000, .spreadMs = 1000, .idleMs = 800};
        farm = std::make_unique<sim::SimFarm>(o.simulate, chips);
        names = farm->paths();
    }
    MessageQueue queue;
    std::vector<std::unique_ptr<PortRun>> runs;
    std::vector<SerialPort*> ports;
    for (const auto& n : names) {
        runs.push_back(std::make_unique<PortRun>());
        runs.back()->name = n;
        ports.push_back(&runs.back()->port);
    }
    // A port that does not open never reached a chip: the operator's mistake, not
    // a failed burn. Then the record must take the results before any chip is touched.
    if (!openEveryPort(ports, names, baud)) return 2;
    TOOL_RECORD record;
    if (std::string why = record.writeProblem(); !why.empty()) {
        usageError("record.txt cannot take the results, nothing sent: " + why);
        return 2;
    }
    if (o.continuous) {
        return runContinuousBurn({names, ports, plan, o.count, o.json}, record,
                                 trace ? &*trace : nullptr, io);
    }
    ProgressView view(io, o.json);
    view.draw(runs, true);
    bool recordLost = false;  // a result that record.txt did not take
    bool traceLost = false;   // a result that the trace did not take
    // Once per port, when its result is final.
    auto logResult = [&](PortRun& run) {
        if (run.logged) return;
        run.logged = true;
        const RecordedResult done = recordBurnResult(
            record, trace ? &*trace : nullptr,
            {run.name, run.success.value_or(false), run.reason, run.link.get(), run.wifiMac1});
        if (!done.recorded) recordLost = true;
        if (!done.traceError.empty()) {
            if (!traceLost) errorLine("trace: " + done.traceError);
            traceLost = true;
        }
    };

    const BurnSetup setup{baud, &plan, &queue, tracing};
    for (std::size_t i = 0; i < runs.size(); ++i) {
        PortRun& run = *runs[i];
        run.setupJoined = false;
        run.setup = std::thread([&run, i, &setup] {
            setUpPort(run, static_cast<int>(i), setup);
            run.setupDone = true;
        });
    }
    // A set-up thread has ended (or is about to, when its job already posts):
    // take over its port.
    auto joinSetup = [&](PortRun& run) {
        if (run.setupJoined) return;
        run.setup.join();
        run.setupJoined = true;
        if (run.started) {
            run.state = "burning";
            return;
        }
        run.success = false;
        run.finished = true;
        view.note(run);
        logResult(run);
    };

    auto running = [&runs] {
        return std::any_of(runs.begin(), runs.end(), [](const auto& r) {
            return !r->setupJoined || (r->started && !r->finished);
        });
    };
    std::optional<Clock::time_point> stopSince;
    while (running()) {
        for (auto& run : runs) {
            if (run->setupDone) joinSetup(*run);
        }
        if (stopSignal() != 0) {
            if (!stopSince) stopSince = Clock::now();
            stopJobs(runs, *stopSince);
        }
        view.draw(runs);
        auto event = queue.waitTake(std::chrono::milliseconds(100));
        if (!event) continue;
        if (event->port < 0 || static_cast<std::size_t>(event->port) >= runs.size()) continue;
        PortRun& run = *runs[static_cast<std::size_t>(event->port)];
        joinSetup(run);
        if (event->name == "ProcessBar Val" || event->name == "ProcessBar Error") {
            run.progress = event->value;
            view.note(run);
        } else if (event->name == "Burn Success" || event->name == "Burn Fail") {
            run.success = event->name == "Burn Success";
        } else if (event->name == "Thread Exit") {
            run.link->WaitDownload();
            run.finished = true;
            run.seconds = std::chrono::duration<double>(Clock::now() - run.begin).count();
            if (!run.success.value_or(false)) {
                run.success = false;
                run.reason = run.link->JobFailText();
                if (run.reason.empty()) run.reason = "burn failed";
            }
            view.note(run);
            logResult(run);
        }
    }
    // Every port the run was asked to burn and did not burn counts as one failure,
    // also when it never got as far as a job.
    for (auto& run : runs) logResult(*run);
    view.draw(runs, true);
    printResults(io, runs, o.json);
    if (io.lost()) {
        errorLine(std::string("standard output is closed: the results are in record.txt") +
                  (tracing ? " and the trace" : ""));
    }
    if (recordLost) errorLine("record.txt does not hold every result above; count them by hand");
    if (traceLost) errorLine("the trace does not hold every result above");
    if (int signal = stopSignal(); signal != 0) return exitCodeOfSignal(signal);
    bool all = std::all_of(runs.begin(), runs.end(),
                           [](const auto& r) { return r->success.value_or(false); });
    return all && !recordLost && !traceLost ? kExitOk : kExitDeviceFailure;
}

// ---------------------------------------------------------------- ports

int runPorts(int simulate) {
    std::unique_ptr<sim::SimFarm> farm;
    std::vector<std::string> names;
    if (simulate > 0) {
        farm = std::make_unique<sim::SimFarm>(simulate);
        names = farm->paths();
    } else {
        try {
            names = SerialPort::listPorts();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "zn417: %s\n", e.what());
            return 1;
        }
    }
    for (const auto& n : names) std::printf("%s\n", n.c_str());
    std::fflush(stdout);
    return 0;
}

}  // namespace

void addBurnCommands(CLI::App& app, int& exitCode) {
    auto burnOptions = std::make_shared<BurnOptions>();
    auto* burn = app.add_subcommand("burn", "burn an image into the chips on one or more ports");
    burn->footer(
        "Options left out come from download_cfg.ini in the current folder (read, never "
        "written); without the file, from the defaults given above. Every result is added to "
        "record.txt.\nExit status: 0 every port burned; 1 a port failed or a result could not "
        "be recorded; 2 usage or input error, nothing sent to any chip.\n");
    burn->add_option("--port", burnOptions->ports, "serial port (repeat for more ports)");
    burn->add_option("--image", burnOptions->image, "firmware image (.bin)")->required();
    burn->add_option("--mode", burnOptions->mode,
                     "xip: send the image through the firmware's meta mode (the chip must hold "
                     "firmware); all: erase the flash and burn the whole image. Default: "
                     "SetBurnAll in download_cfg.ini (1 = xip, 0 = all); without it, xip")
        ->check(CLI::IsMember({"xip", "all"}));
    burn->add_option("--baud", burnOptions->baud,
                     "working baud rate. Default: SetBaudrate in download_cfg.ini; without it, "
                     "921600");
    burn->add_option("--keep", burnOptions->keep,
                     "full burn only: areas saved before the erase and written back after the "
                     "burn, from bl, fota, rf, mac, pad, rom_boot, user_raw, main, fs. Added to "
                     "the areas download_cfg.ini keeps (SetBurnRf = 1, ...); without --keep, "
                     "those alone (none without the file). Given with an XIP burn, it is a "
                     "usage error")
        ->delimiter(',');
    burn->add_flag("--json", burnOptions->json,
                   "results as JSON Lines: one JSON object per port, one per line, on standard "
                   "output");
    burn->add_flag("--verify", burnOptions->verify,
                   "full burn only: read the image back with \"f dump\" after the transfer and "
                   "compare (before kept areas are written back); the XIP burn writes where the "
                   "chip's firmware decides and cannot be verified this way");
    burn->add_option("--trace", burnOptions->trace,
                     "append one JSON line per port to FILE (created if missing): time, host, "
                     "port, mode, rate, image path, size and SHA-256, JEDEC value, the chip's "
                     "WIFI_MAC1, result, reason and phase times; `zn417 trace summary FILE` sums "
                     "it up. Default: SetTraceFile in download_cfg.ini; without it, no trace")
        ->type_name("FILE");
    burn->add_option("--simulate", burnOptions->simulate,
                     "start N simulated chips and use them when no port is given")
        ->check(CLI::Range(1, kMaxSimulated));
    auto* continuous = burn->add_flag(
        "--continuous", burnOptions->continuous,
        "burn chip after chip until Ctrl-C or SIGTERM: every port on its own waits for a chip, "
        "burns it, and waits until it is removed (its socket seen empty for about a second) "
        "before it takes the next; a chip left in place is never burned twice. One result line "
        "per chip. With --simulate, an operator swaps the simulated chips");
    burn->add_option("--count", burnOptions->count,
                     "with --continuous: stop after N chips on each port")
        ->type_name("N")
        ->check(CLI::Range(1, 1000000))
        ->needs(continuous);
    burn->callback([burnOptions, &exitCode] { exitCode = runBurn(*burnOptions); });

    auto simulatePorts = std::make_shared<int>(0);
    auto* ports = app.add_subcommand("ports", "list the system's serial ports");
    ports->add_option("--simulate", *simulatePorts, "start N simulated chips and list them")
        ->check(CLI::Range(1, kMaxSimulated));
    ports->callback([simulatePorts, &exitCode] { exitCode = runPorts(*simulatePorts); });
}

}  // namespace zn417::cli
