#pragma once
// The failure reasons of the period, most frequent first. Reasons are counted after
// their varying parts are taken out (numbers, offsets, MAC addresses, quoted file
// names), so that "differ first at offset 0x1a00" and "... 0x2400" are one reason.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zn417 {

// The reason with every number (decimal, hex, a hex word with a digit such as a
// chip's name) as "#", every MAC address and every quoted text as "…", runs of
// white space as one space; at most about 160 bytes; "(no reason given)" for none.
std::string normalisedReason(std::string_view reason);

struct ReasonCount {
    std::string reason;  // normalised
    long count = 0;
    std::string example;  // the latest reason as it was given (shortened when long)
};

struct FailurePareto {
    long failures = 0;
    std::vector<ReasonCount> reasons;  // the most frequent, most frequent first
    long otherFailures = 0;            // of the reasons beyond those listed
    long otherReasons = 0;             // how many such reasons
};

// Counts failures by their normalised reason from the reasons as given, each with
// how often it failed and when it last did: memory grows with the reasons, never
// with the failures.
class ParetoBuilder {
  public:
    // `latestUtc` orders the examples: the latest reason as given is kept.
    void add(std::string_view reason, long count, std::int64_t latestUtc);
    // At most `listed` reasons are named; the rest are summed up.
    FailurePareto pareto(std::size_t listed = 25) const;

  private:
    struct Reason {
        long count = 0;
        std::int64_t latestUtc = 0;
        std::string example;
    };
    std::map<std::string, Reason> byReason_;  // by normalised reason
};

}  // namespace zn417
