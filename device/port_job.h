#pragma once
// The burn of one chip on one port: reads the chip's WIFI_MAC1, starts the download
// job on the port's link with the plan of the start, keeps the chip's result, and
// stops the job the one way every front end stops a burn (StopPolicy).
//
// Thread contract: one thread owns the job (the window's UI thread, the command
// line's set-up thread and then its loop, a continuous port's thread) and makes every
// call but running(), which any thread may make. The link's worker thread runs the
// job and reports through the link's thread-safe accessors.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "device/burn_plan.h"
#include "device/chip_step.h"
#include "device/rate_fallback.h"
#include "device/stop_policy.h"
#include "store/failure.h"
#include "store/phase_times.h"

namespace zn417 {

class SerialPort;
class UART_IMP;

// One chip's burn, kept for the record and the trace.
struct ChipResult {
    bool success = false;
    std::string reason;    // why it failed ("" on success): failure's English
    Failure failure;       // the same typed, made where the chip failed (failChip sets both)
    std::string wifiMac1;  // "" when it could not be read
    std::string jedec;
    PhaseTimes phases;
    double transferSeconds = 0.0;
    // Continuous burning: the chip succeeded earlier today and was not burned again
    // ("HH:MM:SS" of that success), or another socket holds a chip of its WIFI_MAC1.
    std::string alreadyBurnedAt;
    bool duplicateMac = false;
    // What the burn did besides (kept areas taken from an earlier unfinished burn's
    // files), "" when nothing: the result line, the row and the trace say it.
    std::string note;
    std::string wifiMac2;  // after the chip step, "" when the chip has none or none ran
    unsigned rate = 0;     // the rate the chip was burned at (its link's), 0 when unknown
    // Where the chip sat: its port's socket and adapter (PortIdentity), taken at the open.
    std::string socket;
    std::string adapter;
    // Why the rate is below the one the port was opened with ("" when it is not lower or
    // the rate fallback is off), e.g. "rate lowered from 1500000 to 921600: ...".
    std::string rateNote;
};

// Sets why the chip failed: the failure and its English.
void failChip(ChipResult& chip, Failure failure);
// Why the chip failed, typed: its failure; none for a success.
[[nodiscard]] Failure chipFailure(const ChipResult& chip);

// Stamps the result with the socket and adapter of the port it was burned on.
void identifyPort(ChipResult& chip, const SerialPort& port);

class PortJob {
  public:
    // link: on an open port with its chip synchronised; it outlives the job.
    explicit PortJob(UART_IMP& link);

    // Reads the chip's WIFI_MAC1 for its result ("" when it cannot be read).
    const std::string& readChip();
    // A step for every chip before its image (null: none); it outlives the job.
    void setChipStep(ChipStep* step) { step_ = step; }
    // Starts the burn: WIFI_MAC1 first (when readMac or a chip step needs it and
    // readChip() has not read it for this chip), the chip step, then the job. None when
    // the job runs, else why it could not start (result() says so too).
    // With the plan's rate fallback, WIFI_MAC1 is always read, the chip starts at the
    // rate its socket held (before the chip step), and a chip that the line fails is
    // burned again at a lower rate (RateFallback).
    [[nodiscard]] Failure start(const BurnPlan& plan, bool readMac);
    [[nodiscard]] bool running() const;
    void wait();
    // The chip's result once its job has ended; the next start() begins a new chip.
    [[nodiscard]] ChipResult result() const;
    [[nodiscard]] const std::string& wifiMac1() const { return mac_; }

    // The stop: asks the job to stop (a running transfer is cancelled on the chip).
    void requestStop();
    // One look of the stop policy (see StopPolicy::settled); true once the job has ended.
    bool stopSettled(const std::function<void()>& resetPort);
    // Waits for the stopped job within the policy's bounds; false when it still runs.
    [[nodiscard]] bool awaitStop(const std::function<void()>& resetPort);
    [[nodiscard]] bool stopRequested() const { return stop_.has_value(); }

    UART_IMP& link() { return link_; }
    // For a front end that synchronises its chip before the start (the window's rows), with
    // the rate fallback on: switches the synchronised chip to the rate its socket holds, as
    // start() does first, stepping down where a switch is not confirmed. None or why not.
    [[nodiscard]] Failure switchToSocketRate();
    // Where the sockets' rates are kept (default: socket_rates.json in the working folder).
    void setRateFile(std::filesystem::path file) { fallback_.setFile(std::move(file)); }

  private:
    UART_IMP& link_;
    std::string mac_;
    bool macRead_ = false;
    Failure notStarted_;  // why the last start() failed
    ChipStep* step_ = nullptr;
    ChipStepOutcome stepDone_;  // the chip step's outcome for the current chip
    std::optional<StopPolicy> stop_;
    const unsigned chosenRate_;  // the rate the port was opened with
    RateFallback fallback_;
    bool fallbackOn_ = false;  // for the current chip
    std::string switchNote_;   // why switchToSocketRate lowered the chip's rate, for its start
};

}  // namespace zn417
