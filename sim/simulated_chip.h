#pragma once
// One simulated chip on its own pseudo-terminal: the chip model, the endpoint that
// holds the master side, and a thread that runs them. The tool opens devicePath().
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/chip_config.h"
#include "sim/chip_model.h"

namespace zn417::sim {

class PtyEndpoint;

class SimulatedChip {
  public:
    // pace: deliver bytes in both directions at the chip's baud rate (10 bits a byte).
    // masterFd >= 0: the chip sits on that pseudo-terminal's master (a test rig's USB
    // adapter), which the caller keeps open; devicePath() is its slave then.
    explicit SimulatedChip(ChipConfig config = {}, bool pace = false, int masterFd = -1);
    ~SimulatedChip();  // stops and joins its thread
    SimulatedChip(const SimulatedChip&) = delete;
    SimulatedChip& operator=(const SimulatedChip&) = delete;

    // The slave path the tool opens.
    const std::string& devicePath() const;

    // Runs fn(ChipModel&) while the endpoint thread does not touch the model: tests
    // inspect flash, eFuse and the wire log this way.
    // fn may also change the model (load flash, set faults); the endpoint looks at it again
    // afterwards.
    template <class F>
    decltype(auto) inspect(F&& fn) {
        struct Wake {
            SimulatedChip& chip;
            ~Wake() { chip.wakeEndpoint(); }
        } wake{*this};
        std::lock_guard<std::mutex> lock(mutex_);
        return std::forward<F>(fn)(*model_);
    }

    // Switches the chip off and on again (see ChipModel::powerCycle).
    void powerCycle() {
        inspect([](ChipModel& model) { model.powerCycle(); });
    }

    // With an operator (ChipConfig::swap): chips put in after the first, whether the
    // socket is empty now, and a look at each chip as it is taken away (called on the
    // endpoint's thread with the chip's lock held, before the new chip is put in: it must
    // not call back into this SimulatedChip).
    int swaps();
    bool chipAway();
    void onChipRemoved(std::function<void(const ChipModel&)> seen);

    // A hand at the socket (tests): takes the chip out, keeping it as it is (its flash,
    // its eFuse); the line falls silent. putIn() puts a chip in, freshly powered up.
    ChipModel takeOut();
    void putIn(ChipModel chip);
    // How often the host looked into the empty socket (auto-baud "U"s), all told.
    int looksAtEmptySocket();

    // True once the line was cut (fault) and the master is closed.
    bool lineClosed() const;

  private:
    void wakeEndpoint();

    struct Link;
    // Thread contract: thread_ runs the endpoint, which calls into the model and the
    // operator's swapper only with mutex_ held; every other thread (the tool's, a test's)
    // reaches them through inspect() or the calls above, which take mutex_ as well.
    std::mutex mutex_;
    std::unique_ptr<ChipModel> model_;  // the pointee guarded by mutex_
    std::unique_ptr<Link> link_;        // its swapper guarded by mutex_
    // set up once; its stop(), poke() and lineClosed() from any thread
    std::unique_ptr<PtyEndpoint> endpoint_;
    std::string path_;    // set up once, then only read
    std::thread thread_;  // started by the constructor, joined by the destructor
};

// N chips, for `zn417 ... --simulate N` and tests.
class SimFarm {
  public:
    // Chip i's seed and WIFI_MAC1 (when the config gives one) are the config's plus i;
    // tune(i, config) may then give chip i a config of its own.
    SimFarm(int count, ChipConfig config = {}, bool pace = false,
            const std::function<void(int, ChipConfig&)>& tune = {});
    SimulatedChip& chip(int i);
    int size() const;
    std::vector<std::string> paths() const;
    void powerCycleAll();

  private:
    std::vector<std::unique_ptr<SimulatedChip>> chips_;
};

}  // namespace zn417::sim
