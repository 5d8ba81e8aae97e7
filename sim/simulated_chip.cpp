/*
 * Joins a chip model, a swapper that can leave its socket empty and a terminal endpoint into one
 * chip on its own thread, and builds groups of such chips. The endpoint reaches the model through
 * a link that asks the swapper first: while the socket is empty, the host's bytes go to the
 * swapper and no output comes back. The endpoint's thread and outside callers share model and
 * swapper under one mutex.
 */
#include "sim/simulated_chip.h"

#include <algorithm>
#include <stdexcept>

#include "sim/chip_swapper.h"
#include "sim/pty_endpoint.h"

namespace zn417::sim {

// Named, not anonymous: SimulatedChip::Link, declared in the header, holds one.
namespace link_detail {

// Lets the endpoint drive the real chip model, and the operator swap it.
class ModelLink : public LineModel {
  public:
    ModelLink(ChipModel& model, ChipSwapper& swapper) : model_(model), swapper_(swapper) {}
    void receive(const Bytes& bytes, unsigned hostBaud, Clock::time_point now) override {
        swapper_.hostSending(model_, now);
        swapper_.advance(model_, now);
        if (swapper_.chipAway()) {  // nobody listens on an empty socket
            swapper_.sentWhileAway(bytes);
            return;
        }
        swapper_.hostSent(bytes, now);
        model_.receive(bytes, hostBaud, now);
    }
    Bytes transmit(Clock::time_point now) override {
        swapper_.advance(model_, now);
        if (swapper_.chipAway()) return {};
        return model_.transmit(now);
    }
    // The earlier of the swapper's next change and the model's own timer: with a change due in 20
    // ms and a model wake in 30 ms, the endpoint wakes after 20. With the socket empty the model's
    // timers do not count.
    std::optional<Clock::time_point> nextWake() const override {
        const auto change = swapper_.nextChange();
        if (swapper_.chipAway()) return change;
        const auto wake = model_.nextWake();
        if (!change) return wake;
        return wake ? std::min(*wake, *change) : change;
    }
    unsigned baudrate() const override { return model_.baudrate(); }
    // A cut is hidden while the socket is empty, because the endpoint closes the line for good as
    // soon as it sees one.
    bool lineCut() const override { return !swapper_.chipAway() && model_.lineCut(); }
    void setHostBaud(unsigned hostBaud) override { model_.setHostBaud(hostBaud); }

  private:
    ChipModel& model_;
    ChipSwapper& swapper_;
};

}  // namespace link_detail

struct SimulatedChip::Link {
    explicit Link(ChipModel& model)
        : swapper(model.config().swap, model.config().faults.seed, model.config().wifiMac1),
          adapter(model, swapper) {}
    ChipSwapper swapper;
    link_detail::ModelLink adapter;
};

// Each member is built from the ones before it, so their declaration order matters; config is
// moved from first, hence the later reads through model_->config(). The thread starts last, when
// all that run() uses exists.
SimulatedChip::SimulatedChip(ChipConfig config, bool pace, int masterFd)
    : model_(std::make_unique<ChipModel>(std::move(config))),
      link_(std::make_unique<Link>(*model_)),
      endpoint_(std::make_unique<PtyEndpoint>(link_->adapter, mutex_, pace,
                                              model_->config().usbLatencyMs,
                                              model_->config().sendPercent, masterFd)),
      path_(endpoint_->slavePath()) {
    thread_ = std::thread([this] { endpoint_->run(); });
}

// stop() must come before join(), since run() returns only once the stop flag is set.
SimulatedChip::~SimulatedChip() {
    endpoint_->stop();
    if (thread_.joinable()) thread_.join();
}

const std::string& SimulatedChip::devicePath() const {
    return path_;
}

void SimulatedChip::wakeEndpoint() {
    endpoint_->poke();
}

int SimulatedChip::swaps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return link_->swapper.swaps();
}

bool SimulatedChip::chipAway() {
    std::lock_guard<std::mutex> lock(mutex_);
    return link_->swapper.chipAway();
}

void SimulatedChip::onChipRemoved(std::function<void(const ChipModel&)> seen) {
    std::lock_guard<std::mutex> lock(mutex_);
    link_->swapper.onRemoved = std::move(seen);
}

int SimulatedChip::looksAtEmptySocket() {
    std::lock_guard<std::mutex> lock(mutex_);
    return link_->swapper.looksWhileAway();
}

// Returns a copy; model_ itself stays in place, no longer driven while the socket counts as empty.
ChipModel SimulatedChip::takeOut() {
    return inspect([this](ChipModel& model) {
        link_->swapper.setAway(true);
        return model;
    });
}

void SimulatedChip::putIn(ChipModel chip) {
    inspect([this, &chip](ChipModel& model) {
        // Assigned into the existing object, because the link holds a reference to it.
        model = std::move(chip);
        model.powerCycle();
        link_->swapper.setAway(false);
    });
}

bool SimulatedChip::lineClosed() const {
    return endpoint_->lineClosed();
}

SimFarm::SimFarm(int count, ChipConfig config, bool pace,
                 const std::function<void(int, ChipConfig&)>& tune) {
    // Checked before the cast below, which would turn -1 into a huge size.
    if (count < 0) throw std::invalid_argument("negative chip count");
    chips_.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        ChipConfig own = config;
        // each chip draws its own faults, reproducibly
        own.faults.seed = config.faults.seed + static_cast<std::uint64_t>(i);
        // each chip has its own factory WIFI_MAC1, as no two real chips share one
        if (own.wifiMac1 != 0) own.wifiMac1 += static_cast<std::uint64_t>(i);
        // Runs last, so it sees the derived seed and WIFI_MAC1 and may override them.
        if (tune) tune(i, own);
        chips_.push_back(std::make_unique<SimulatedChip>(own, pace));
    }
}

// An index out of range throws std::out_of_range, a negative one too, as the cast makes it huge.
SimulatedChip& SimFarm::chip(int i) {
    return *chips_.at(static_cast<std::size_t>(i));
}

int SimFarm::size() const {
    return static_cast<int>(chips_.size());
}

void SimFarm::powerCycleAll() {
    for (auto& c : chips_) c->powerCycle();
}

std::vector<std::string> SimFarm::paths() const {
    std::vector<std::string> out;
    for (const auto& c : chips_) out.push_back(c->devicePath());
    return out;
}

}  // namespace zn417::sim
