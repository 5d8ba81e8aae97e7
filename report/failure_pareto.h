#pragma once
// The failure reasons of the period, most frequent first. Failures are counted by
// their kind (a result stored before kinds by the kind its reason reads as), so that
// "differ first at offset 0x1a00" and "... 0x2400" are one reason, and so is a failure
// however the clauses after it read; a reason of no known kind is counted after its
// varying parts are taken out (numbers, offsets, MAC addresses, quoted file names).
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
    std::string reason;  // its kind's text with "…" for its values, or the reason normalised
    std::string kind;    // the kind's stable name ("other" for a reason of no known kind)
    long count = 0;
    std::string example;  // the latest reason as it was given (shortened when long)
};

struct FailurePareto {
    long failures = 0;
    std::vector<ReasonCount> reasons;  // the most frequent, most frequent first
    long otherFailures = 0;            // of the reasons beyond those listed
    long otherReasons = 0;             // how many such reasons
};

// Counts failures by their kind from the reasons as given, each with how often it failed
// and when it last did: memory grows with the reasons, never with the failures.
class ParetoBuilder {
  public:
    // `kind`: the stored kind's name ("" for a result stored before kinds). `latestUtc`
    // orders the examples: the latest reason as given is kept.
    void add(std::string_view kind, std::string_view reason, long count, std::int64_t latestUtc);
    // At most `listed` reasons are named; the rest are summed up.
    FailurePareto pareto(std::size_t listed = 25) const;

  private:
    struct Reason {
        long count = 0;
        std::int64_t latestUtc = 0;
        std::string example;
        std::string reason;
        std::string kind;
    };
    std::map<std::string, Reason> byReason_;  // by kind, or by normalised reason
};

}  // namespace zn417
