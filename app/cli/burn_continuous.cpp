/*
 * Keeps every port burning chip after chip until each has stopped, and records and prints a result
 * for each chip. Each port has a link and a worker, and all links post to one queue that the
 * calling thread drains. A swap event means a result is ready to be taken from that worker; an
 * exit event means the port is done. A stop signal or a closed standard output only asks the
 * workers to end, and the loop goes on draining so that results still coming in are recorded.
 */
#include "app/cli/burn_on_ports.h"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/cli/mac2_clause.h"
#include "app/cli/result_log.h"
#include "app/cli/socket_json.h"
#include "app/cli/stop_signal.h"
#include "device/continuous_port.h"
#include "device/message_queue.h"
#include "device/station_chips.h"
#include "device/uart_imp.h"

namespace zn417::cli {

namespace {

// Shared state of the run, with member order as part of its design: members are destroyed from
// last to first, so the workers go before the MAC2 steps, links, queue and known chips they were
// built on. The vectors hold pointers so that growing them does not move an object a worker refers
// to.
struct Station {
    StationChips known;  // the chips met, shared by the ports
    MessageQueue queue;
    std::vector<std::unique_ptr<UART_IMP>> links;
    std::vector<std::unique_ptr<Mac2Assignment>> mac2;  // each port's chip step, if any
    std::vector<std::unique_ptr<ContinuousPort>> workers;
    std::vector<int> chips;  // results per port so far
    std::size_t ended = 0;
};

std::string chipLine(const std::string& port, int chip, const ChipResult& r, bool json) {
    if (json) {
        nlohmann::json object = {{"port", port},
                                 {"chip", chip},
                                 {"result", r.success ? "success" : "fail"},
                                 {"wifi_mac1", r.wifiMac1},
                                 {"rate", r.rate},
                                 {"transfer_seconds", r.transferSeconds}};
        // Replaces the result set above: a chip that was already burned is reported as neither a
        // success nor a failure, though a reason is still added when success is false.
        if (!r.alreadyBurnedAt.empty()) object["result"] = "already burned";
        if (!r.alreadyBurnedAt.empty()) object["already_burned_at"] = r.alreadyBurnedAt;
        if (r.duplicateMac) object["duplicate_wifi_mac1"] = true;
        if (!r.success) object["reason"] = r.reason;
        if (!r.note.empty()) object["note"] = r.note;
        addMac2(object, r);
        addPortIdentity(object, port, r);
        return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    // The address appears in brackets only when it is known, as in "P: chip 2 (ADDRESS): success"
    // against "P: chip 2: success".
    const std::string mac = r.wifiMac1.empty() ? "" : " (" + r.wifiMac1 + ")";
    const std::string duplicate =
        (r.duplicateMac ? "; duplicate WIFI_MAC1: another socket holds a chip of it" : "") +
        (r.note.empty() ? "" : "; " + r.note);
    // This case comes before the success test, and its reason stands alone, without notes or
    // clauses.
    if (!r.alreadyBurnedAt.empty())
        return fmt::format("{}: chip {}{}: {}", port, chip, mac, r.reason);
    return r.success ? fmt::format("{}: chip {}{}: success{}{}{}", port, chip, mac, duplicate,
                                   mac2Clause(r), rateClause(r))
                     : fmt::format("{}: chip {}{}: fail: {}{}{}{}", port, chip, mac, r.reason,
                                   duplicate, mac2Clause(r), rateClause(r));
}

}  // namespace

int runContinuousBurn(const PortsBurn& burn, TOOL_RECORD& record, ResultOutput& io) {
    const BurnPlan& plan = burn.checked->plan;
    ResultLog results(record, burn.checked->trace ? &*burn.checked->trace : nullptr);
    Station station;
    const std::size_t n = burn.ports.size();
    station.chips.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        // The index given to the link is the port number its events carry, which the loop below
        // uses to find the worker, name and chip count.
        station.links.push_back(
            std::make_unique<UART_IMP>(*burn.ports[i], static_cast<int>(i), station.queue));
        station.links.back()->UartBaudrate = plan.baudrate;
        // The source is the same for all ports, so either each port gets a step or none does. That
        // is why back() below is this port's own step, and an empty list means no step.
        if (burn.checked->mac2)
            station.mac2.push_back(
                std::make_unique<Mac2Assignment>(*burn.checked->mac2, burn.names[i]));
        station.workers.push_back(std::make_unique<ContinuousPort>(
            *station.links.back(), plan, station.known,
            ContinuousOptions{
                .count = burn.count,
                .chipStep = station.mac2.empty() ? nullptr : station.mac2.back().get()}));
        station.workers.back()->start();
    }

    bool failed = false;
    bool finishing = false;
    bool stopping = false;
    while (station.ended < n) {
        // Nobody reads the results any more (a pipe's reader is gone): a failed chip
        // would go unseen while the operator swaps on, so no new chip is taken.
        if (io.lost() && !finishing) {
            // The flag makes this happen once. Unlike the stop below, finish() lets a burn under
            // way come to its end.
            finishing = true;
            errorLine(
                "standard output is closed: no new chip is taken; the burns under way "
                "end and are recorded");
            for (auto& w : station.workers) w->finish();
        }
        if (stopSignal() != 0 && !stopping) {
            stopping = true;
            for (auto& w : station.workers) w->stop();
        }
        // Each stopped port is held to the stop policy of every burn.
        for (std::size_t i = 0; stopping && i < n; ++i) {
            SerialPort& port = *burn.ports[i];
            // Repeated on each pass while the worker runs, so at the latest about every 100 ms
            // when no event arrives. The callback is what lets the stop policy close the port.
            if (station.workers[i]->running())
                station.workers[i]->stopSettled([&port] { port.close(); });
        }
        // The time limit keeps the stop signal and the lost output watched while all ports are
        // quiet; a timeout gives no event and starts the next pass.
        const auto event = station.queue.waitTake(std::chrono::milliseconds(100));
        if (!event || event->port < 0 || static_cast<std::size_t>(event->port) >= n) continue;
        const auto i = static_cast<std::size_t>(event->port);
        const std::string& port = burn.names[i];
        const PortEventName name = event->name;
        if (name == PortEventName::WaitChip) {
            if (!burn.json) io.line(port + ": waiting for a chip");
        } else if (name == PortEventName::AdapterGone) {
            if (!burn.json) io.line(port + ": adapter gone; looking for it");
        } else if (name == PortEventName::AdapterBack) {
            if (!burn.json) io.line(port + ": adapter back as " + station.workers[i]->reopenedAs());
        } else if (name == PortEventName::SwapChip) {
            const auto result = station.workers[i]->takeResult();
            // Without a result nothing is recorded and the chip number does not move on.
            if (!result) continue;
            // A chip put back after its success was not burned: no failed burn.
            failed = failed || (!result->success && result->alreadyBurnedAt.empty());
            // The record is written before the line is printed, so it does not depend on anyone
            // reading the output.
            results.add(burnResultOf(port, *result), {result->jedec, result->phases, result->rate});
            // The count is raised first, so a port's first chip is number 1.
            io.line(chipLine(port, ++station.chips[i], *result, burn.json));
        } else if (name == PortEventName::ContinuousExit) {
            ++station.ended;
            // A port that stopped because of a failure fails the run even if all of its chips
            // succeeded.
            if (const Failure why = station.workers[i]->stopFailure(); why.failed()) {
                failed = true;
                errorLine(port + ": stopped: " + why.english());
            }
        }
    }
    // The exit events have been counted, but the workers themselves must have ended before the
    // station they refer to goes away.
    for (auto& w : station.workers) w->wait();

    int total = 0;
    for (int c : station.chips) total += c;
    // Said on standard error, so that with JSON output this summary does not mix with the result
    // objects.
    errorLine(fmt::format("{} chip(s) burned on {} port(s)", total, n));
    results.sayWhatIsLost(io);
    // The signal's status takes precedence over failed chips and lost records.
    if (int signal = stopSignal(); signal != 0) return exitCodeOfSignal(signal);
    return failed || results.lost() ? kExitDeviceFailure : kExitOk;
}

}  // namespace zn417::cli
