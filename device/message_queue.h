#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "device/port_event.h"

namespace zn417 {

// Unbounded FIFO of PortEvents: any number of producer threads, one consumer.
// post() never blocks on the consumer.
class MessageQueue {
  public:
    void post(PortEvent event) {
        {
            std::lock_guard guard(lock_);
            events_.push_back(std::move(event));
        }
        ready_.notify_one();
    }

    [[nodiscard]] std::optional<PortEvent> tryTake() {
        std::lock_guard guard(lock_);
        if (events_.empty()) return std::nullopt;
        PortEvent event = std::move(events_.front());
        events_.pop_front();
        return event;
    }

    // Drops everything queued now: the events of a flow whose end the caller has
    // from the flow itself.
    void dropAll() { (void)takeAll(); }
    // Everything queued now, oldest first (the window's 400 ms poll).
    [[nodiscard]] std::vector<PortEvent> takeAll() {
        std::lock_guard guard(lock_);
        std::vector<PortEvent> all(std::make_move_iterator(events_.begin()),
                                   std::make_move_iterator(events_.end()));
        events_.clear();
        return all;
    }

    // Waits up to `wait` for an event; for consumers that are not on a timer.
    [[nodiscard]] std::optional<PortEvent> waitTake(std::chrono::milliseconds wait) {
        std::unique_lock guard(lock_);
        if (!ready_.wait_for(guard, wait, [this] { return !events_.empty(); })) return std::nullopt;
        PortEvent event = std::move(events_.front());
        events_.pop_front();
        return event;
    }

    [[nodiscard]] bool empty() const {
        std::lock_guard guard(lock_);
        return events_.empty();
    }

  private:
    mutable std::mutex lock_;
    std::condition_variable ready_;
    std::deque<PortEvent> events_;
};

}  // namespace zn417
