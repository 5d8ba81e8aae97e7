/*
 * Burns one chip on each of several ports at the same time and turns the outcome into one log
 * entry and one printed result per port. Each port gets a set-up thread, and the jobs' events meet
 * in a single queue; the calling thread drains that queue, joins the set-up threads and settles
 * each port's outcome. A port ends at its join when no job started, otherwise at the job's exit
 * event. Its result is logged at that point, while printing waits until all ports have ended.
 */
#include "app/cli/burn_on_ports.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/cli/mac2_clause.h"
#include "app/cli/port_run.h"
#include "app/cli/progress_view.h"
#include "app/cli/result_log.h"
#include "app/cli/socket_json.h"
#include "app/cli/stop_signal.h"
#include "device/port_event.h"

namespace zn417::cli {

namespace {

// What the burn did besides: the job's note (kept areas, the second MAC), else the link's.
std::string runNote(const PortRun& run) {
    if (run.job) return run.job->result().note;
    return run.link ? run.link->downloadJob().keptAreaNote() : std::string();
}

// The port's chip as its job left it; a port that got no job says where it sits.
ChipResult chipOf(const PortRun& run) {
    if (run.job) return run.job->result();
    ChipResult chip;
    if (run.port != nullptr) identifyPort(chip, *run.port);
    return chip;
}

void printResults(ResultOutput& io, const std::vector<std::unique_ptr<PortRun>>& runs,
                  unsigned baud, bool json) {
    for (const auto& run : runs) {
        bool ok = run->success.value_or(false);
        if (json) {
            // The link's own rate is reported when there is a link, as it may differ from the rate
            // the run began with. A port without one shows the starting rate and a transfer time
            // of 0.
            nlohmann::json object = {
                {"port", run->name},
                {"result", ok ? "success" : "fail"},
                {"rate", run->link ? run->link->UartBaudrate : baud},
                {"seconds", run->seconds},
                {"transfer_seconds", run->link ? run->link->downloadJob().transferSeconds() : 0.0},
            };
            if (run->link && run->link->downloadJob().verifyImage()) {
                object["verify_seconds"] = run->link->downloadJob().verifySeconds();
            }
            if (!ok) object["reason"] = run->reason();
            if (ok && !runNote(*run).empty()) object["note"] = runNote(*run);
            const ChipResult chip = chipOf(*run);
            addMac2(object, chip);
            addPortIdentity(object, run->name, chip);
            // The replace handler swaps bytes that are not valid UTF-8 for U+FFFD; the default one
            // would throw and cost the results still to be printed. The indent of -1 keeps each
            // object on one line.
            io.line(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        } else {
            // Collects what follows the word "success": a verify time of 2.34 s and a note "x"
            // give "success (verified, 2.3 s); x".
            std::string verified;
            if (ok && run->link && run->link->downloadJob().verifyImage()) {
                verified =
                    fmt::format(" (verified, {:.1f} s)", run->link->downloadJob().verifySeconds());
            }
            if (ok && !runNote(*run).empty()) verified += "; " + runNote(*run);
            std::string mac2 = run->job ? mac2Clause(run->job->result()) : "";
            if (run->job && run->started) mac2 += rateClause(run->job->result());
            io.line(ok ? run->name + ": success" + verified + mac2
                       : run->name + ": fail: " + run->reason() + mac2);
        }
    }
}

// One run from set-up to exit status. The list of runs keeps its size after construction, so an
// index into it can serve as the port number in events. The trace, plan and MAC2 source are
// pointed to inside the checked burn, which must outlive this object.
class BatchRun {
  public:
    BatchRun(const PortsBurn& burn, TOOL_RECORD& record, ResultOutput& io)
        : json_(burn.json),
          log_(record, burn.checked->trace ? &*burn.checked->trace : nullptr),
          io_(io),
          view_(io, burn.json),
          setup_{burn.checked->baud, &burn.checked->plan, &queue_, burn.checked->trace.has_value(),
                 burn.checked->mac2 ? &*burn.checked->mac2 : nullptr} {
        for (std::size_t i = 0; i < burn.names.size() && i < burn.ports.size(); ++i) {
            runs_.push_back(std::make_unique<PortRun>());
            runs_.back()->name = burn.names[i];
            runs_.back()->port = burn.ports[i];
        }
    }

    int run() {
        view_.draw(runs_, true);
        startSetUps();
        while (running()) {
            for (auto& run : runs_) {
                if (run->setupDone) joinSetUp(*run);
            }
            if (stopSignal() != 0) stopJobs(runs_);
            view_.draw(runs_);
            // The 100 ms limit brings the loop back to finished set-ups and the stop signal even
            // when no port posts anything.
            if (auto event = queue_.waitTake(std::chrono::milliseconds(100))) take(*event);
        }
        return report();
    }

  private:
    void startSetUps() {
        for (std::size_t i = 0; i < runs_.size(); ++i) {
            PortRun& run = *runs_[i];
            run.setupJoined = false;
            // The index is captured by value because the loop moves on; the run is a heap object
            // that stays put, so a reference will do. The done flag is set last, which leaves a
            // join that follows it almost nothing to wait for.
            run.setup = std::thread([&run, i, this] {
                setUpPort(run, static_cast<int>(i), setup_);
                run.setupDone = true;
            });
        }
    }

    // A port is under way until its thread is joined and then, if a job started, until that job
    // has ended. Unjoined threads have to count: destroying a std::thread that is still joinable
    // terminates the program.
    bool running() const {
        return std::any_of(runs_.begin(), runs_.end(), [](const auto& r) {
            return !r->setupJoined || (r->started && !r->finished);
        });
    }

    // A set-up thread has ended (or is about to, when its job already posts): take
    // over its port.
    void joinSetUp(PortRun& run) {
        // The loop and each of the port's events come here, and a second join on the same thread
        // would throw.
        if (run.setupJoined) return;
        run.setup.join();
        run.setupJoined = true;
        if (run.started) {
            run.state = "burning";
            return;
        }
        // Without a job there is no job exit to wait for, so the failure is settled and logged
        // here.
        run.success = false;
        run.finished = true;
        view_.note(run);
        logResult(run);
    }

    void take(const PortEvent& event) {
        if (event.port < 0 || static_cast<std::size_t>(event.port) >= runs_.size()) return;
        PortRun& run = *runs_[static_cast<std::size_t>(event.port)];
        // An event can arrive before the loop has seen the set-up flag. Joining first makes sure
        // the set-up thread has finished with the run before its fields are used below.
        joinSetUp(run);
        const PortEventName name = event.name;
        if (name == PortEventName::ProcessBarVal || name == PortEventName::ProcessBarError) {
            run.progress = event.value;
            view_.note(run);
        } else if (name == PortEventName::BurnSuccess || name == PortEventName::BurnFail) {
            // Only the verdict is kept; the port still counts as running until its ThreadExit
            // event.
            run.success = name == PortEventName::BurnSuccess;
        } else if (name == PortEventName::ThreadExit) {
            endJob(run);
        }
    }

    // Waits for the download before reading the clock and the link's failure, so the seconds
    // include that wait. A job that exits without a success verdict becomes a failure, with
    // burn_failed as the reason when the link names none.
    void endJob(PortRun& run) {
        run.link->WaitDownload();
        run.finished = true;
        run.seconds = std::chrono::duration<double>(Clock::now() - run.begin).count();
        if (!run.success.value_or(false)) {
            run.success = false;
            run.failure = run.link->JobFailure();
            if (!run.failure.failed()) run.failure = Failure(FailureKind::burn_failed);
        }
        view_.note(run);
        logResult(run);
    }

    // Once per port, when its result is final.
    void logResult(PortRun& run) {
        // A port comes here when it ends and again from report(); the flag keeps the second call
        // from adding another entry.
        if (run.logged) return;
        run.logged = true;
        const ChipResult chip = chipOf(run);
        const bool success = run.success.value_or(false);
        // What the window records for the same failure: the chip's result (an adapter gone
        // named ahead of the job's own reason), else the port's own failure.
        Failure failure;
        if (!success) failure = chipFailure(chip);
        if (!success && !failure.failed()) failure = run.failure;
        log_.add({.port = run.name,
                  .success = success,
                  .reason = failure.english(),
                  .link = run.link.get(),
                  .wifiMac1 = run.job ? run.job->wifiMac1() : std::string(),
                  .note = runNote(run),
                  .wifiMac2 = chip.wifiMac2,
                  .socket = chip.socket,
                  .adapter = chip.adapter,
                  .rateNote = chip.rateNote,
                  .failure = failure});
    }

    int report() {
        // Every port the run was asked to burn and did not burn counts as one
        // failure, also when it never got as far as a job.
        for (auto& run : runs_) logResult(*run);
        view_.draw(runs_, true);
        printResults(io_, runs_, setup_.baud, json_);
        log_.sayWhatIsLost(io_);
        // A stop signal outranks the results: its status is returned even when every port
        // succeeded.
        if (int signal = stopSignal(); signal != 0) return exitCodeOfSignal(signal);
        bool all = std::all_of(runs_.begin(), runs_.end(),
                               [](const auto& r) { return r->success.value_or(false); });
        return all && !log_.lost() ? kExitOk : kExitDeviceFailure;
    }

    bool json_;
    ResultLog log_;
    ResultOutput& io_;
    ProgressView view_;
    MessageQueue queue_;  // outlives the links that post to it
    const BurnSetup setup_;
    std::vector<std::unique_ptr<PortRun>> runs_;
};

}  // namespace

int runBatchBurn(const PortsBurn& burn, TOOL_RECORD& record, ResultOutput& io) {
    return BatchRun(burn, record, io).run();
}

}  // namespace zn417::cli
