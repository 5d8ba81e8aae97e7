/*
 * Keeps a running byte total beside a queue of entries: adding may drop entries from the front,
 * and the queries copy matches out in arrival order.
 */
#include "sim/wire_log.h"

#include <utility>

namespace zn417::sim {

namespace {
// An entry's bytes and its own record: a log of one-byte control entries is bounded too.
std::size_t weight(const WireEntry& entry) {
    return entry.bytes.size() + sizeof(WireEntry);
}
}  // namespace

void WireLog::add(WireDirection direction, WireKind kind, std::vector<std::uint8_t> bytes,
                  std::chrono::steady_clock::time_point time) {
    // The weight counts size, not capacity, so spare capacity would escape the bound.
    bytes.shrink_to_fit();
    entries_.push_back(WireEntry{direction, kind, std::move(bytes), time});
    bytes_ += weight(entries_.back());
    // The newest entry stays even when it alone exceeds the limit.
    while (bytes_ > kMaxBytes && entries_.size() > 1) {
        // Subtracted before the pop, while the entry still exists, so the total keeps matching the
        // queue.
        bytes_ -= weight(entries_.front());
        entries_.pop_front();
    }
}

std::vector<std::string> WireLog::commandLines() const {
    std::vector<std::string> lines;
    for (const auto& entry : entries_)
        if (entry.direction == WireDirection::HostToChip && entry.kind == WireKind::CommandLine)
            lines.push_back(entry.text());
    return lines;
}

std::vector<WireEntry> WireLog::select(WireDirection direction, WireKind kind) const {
    std::vector<WireEntry> picked;
    for (const auto& entry : entries_)
        if (entry.direction == direction && entry.kind == kind) picked.push_back(entry);
    return picked;
}

void WireLog::clear() {
    entries_.clear();
    bytes_ = 0;
}

}  // namespace zn417::sim
