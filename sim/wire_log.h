#pragma once
// What crossed the simulated chip's line, as the chip saw it: every command line and raw
// block the host sent and every line and raw block the chip answered. Tests assert on it.
// Bounded: the oldest entries go once the log holds too many bytes (entries counted with
// their own upkeep), so a simulator that serves burn after burn stays at a fixed size.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace zn417::sim {

enum class WireDirection { HostToChip, ChipToHost };

enum class WireKind {
    CommandLine,  // a line the host sent (without its LF and CRs)
    RawBlock,     // raw data: an XMODEM frame, meta_restore data, meta_get / f dump data
    ReplyLine,    // a line or prompt the chip sent (echoes included)
    Control,      // a single XMODEM control byte (C, NAK, ACK, CAN, EOT)
};

struct WireEntry {
    WireDirection direction;
    WireKind kind;
    std::vector<std::uint8_t> bytes;
    std::chrono::steady_clock::time_point time;

    std::string text() const { return std::string(bytes.begin(), bytes.end()); }
};

class WireLog {
  public:
    // About a thousand XMODEM-1K frames with every line around them.
    static constexpr std::size_t kMaxBytes = 1024 * 1024;

    void add(WireDirection direction, WireKind kind, std::vector<std::uint8_t> bytes,
             std::chrono::steady_clock::time_point time);
    const std::deque<WireEntry>& entries() const { return entries_; }
    // The host's command lines, in order.
    std::vector<std::string> commandLines() const;
    // The entries of one direction and kind.
    std::vector<WireEntry> select(WireDirection direction, WireKind kind) const;
    void clear();
    // What the entries take, as counted against kMaxBytes.
    std::size_t heldBytes() const { return bytes_; }

  private:
    std::deque<WireEntry> entries_;
    std::size_t bytes_ = 0;
};

}  // namespace zn417::sim
