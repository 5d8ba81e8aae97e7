/*
 * Turns a comma-separated fault list into fields of a Faults struct, and lists the same fault
 * names as help text. applyFaultSpec splits the text into items, looks each name up in kEntries
 * and calls that entry's function, which parses the value and stores it. The table alone decides
 * which names exist, whether a name takes a value and what the help says, so those three can't
 * drift apart. Every refusal goes through bad(), which throws.
 */
#include "sim/fault_spec.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zn417::sim {

namespace {

// Strips spaces and tabs only. The result is a view into the caller's text, valid only as long as
// that text is; text that is all blanks comes back empty.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Quotes the whole item, not just its value, so the message can be matched to its place in a long
// list. Callers count on this not returning: the code after a call goes on as if the check had
// passed.
[[noreturn]] void bad(std::string_view item, const char* why) {
    throw FaultSpecError("bad fault \"" + std::string(item) + "\": " + why);
}

// Int is deduced from max, so the limit a caller passes also picks the type that is parsed:
// 3'000'000u reads an unsigned, kInt64Max a 64-bit number. Accepted values run from 0 to max
// inclusive.
template <class Int>
Int wholeNumber(std::string_view item, std::string_view value, Int max) {
    Int n{};
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    bool negative = false;
    if constexpr (std::is_signed_v<Int>) negative = n < 0;
    // from_chars stops at the first character it can't use, so the comparison with the end of the
    // text is what refuses "12x" or "1.5". A number too large for Int is reported through ec.
    if (value.empty() || ec != std::errc() || end != value.data() + value.size() || negative ||
        n > max) {
        bad(item, "expects a whole number");
    }
    return n;
}

// strtod needs a terminated string, which a view into the list is not: in "drop=0.01,seed=7" the
// character after the value is a comma. Hence the copy.
double probability(std::string_view item, std::string_view value) {
    // from_chars for double is not in every standard library we build with
    std::string copy(value);
    char* end = nullptr;
    double p = value.empty() ? -1 : std::strtod(copy.c_str(), &end);
    // isfinite is needed for "nan", which strtod accepts and which is neither below 0 nor above 1.
    // The end comparison refuses trailing text, as in "0.5x".
    if (value.empty() || end != copy.c_str() + copy.size() || !std::isfinite(p) || p < 0 || p > 1) {
        bad(item, "expects a probability from 0 to 1");
    }
    return p;
}

// Splits from the right, at the last colon and then at the last '#' before it, so the step itself
// may contain a colon. "f erase#2:cut" gives kind Cut, nth 2 and step "f erase"; without "#N", nth
// keeps the default of StepFault.
StepFault stepFault(std::string_view item, std::string_view value) {
    constexpr std::pair<std::string_view, StepFault::Kind> kKinds[] = {
        {"silent", StepFault::Kind::Silent}, {"garbage", StepFault::Kind::Garbage},
        {"cut", StepFault::Kind::Cut},       {"reset", StepFault::Kind::Reset},
        {"nak", StepFault::Kind::Nak},       {"slow", StepFault::Kind::Slow},
        {"swap", StepFault::Kind::Swap},
    };
    StepFault fault;
    std::size_t colon = value.rfind(':');
    if (colon == std::string_view::npos) bad(item, "expects STEP[#N]:KIND");
    std::string_view kind = trim(value.substr(colon + 1));
    for (const auto& [name, k] : kKinds) {
        if (kind == name) fault.kind = k;
    }
    // None doubles as "no name matched": the loop leaves the kind alone in that case, so None must
    // stay the initial kind and must not get a name in kKinds.
    if (fault.kind == StepFault::Kind::None)
        bad(item, "kind is silent, garbage, cut, reset, nak, slow or swap");
    std::string_view step = value.substr(0, colon);
    std::size_t hash = step.rfind('#');
    if (hash != std::string_view::npos) {
        fault.nth = wholeNumber(item, trim(step.substr(hash + 1)), 1'000'000);
        if (fault.nth < 1) bad(item, "counts steps from 1");
        step = step.substr(0, hash);
    }
    // Tested after "#N" is cut off, so "#2:cut" is refused as well as ":cut".
    if (step.empty()) bad(item, "names no step");
    fault.step = std::string(step);
    return fault;
}

constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr auto kInt64Max = std::numeric_limits<std::int64_t>::max();

// How one named fault sets its field: the item (for the error text) and its value.
using Text = std::string_view;
using Apply = void (*)(Faults& f, Text item, Text value);

// One row of the fault table. arg has two jobs: whether it is null decides if "=VALUE" is
// forbidden or required, and its text is shown in the help. apply is a plain function pointer, so
// the lambdas in the table can't capture anything.
struct Entry {
    const char* name;
    const char* arg;  // nullptr: a flag without value
    const char* help;
    Apply apply;
};

// Without '@', find gives npos and substr takes the whole value: "200" stores block 0, meaning
// every ACK, while "200@3" delays only block 3's. Both fields are written each time, so a later
// ack-delay item fully replaces an earlier one.
void ackDelay(Faults& f, Text item, Text value) {
    std::size_t at = value.find('@');
    f.ackDelayMs = wholeNumber(item, value.substr(0, at), 3'600'000);
    f.ackDelayBlock =
        at == std::string_view::npos ? 0 : wholeNumber(item, value.substr(at + 1), kIntMax);
}

// The help shows the rows in this order. Names are compared whole, so "nak" and "nak-first" can
// stand side by side, but each must be unique, as the lookup would silently keep the last of two
// equal ones.
constexpr Entry kEntries[] = {
    {"silent", nullptr, "answers nothing at all", [](Faults& f, Text, Text) { f.silent = true; }},
    {"no-prompt", nullptr, "echoes \"U\" but never sends a \"?>\" line",
     [](Faults& f, Text, Text) { f.noPrompt = true; }},
    {"no-rate", nullptr, "never confirms a \"b RATE\" with \"Xtal:\"",
     [](Faults& f, Text, Text) { f.neverConfirmRate = true; }},
    {"no-rate-above", "RATE", "never confirms a \"b RATE\" above RATE with \"Xtal:\"",
     [](Faults& f, Text item, Text value) {
         f.noRateAbove = wholeNumber(item, value, 3'000'000u);
     }},
    {"garble-above", "RATE",
     "above RATE the line damages every XMODEM block it carries (the receiver NAKs it)",
     [](Faults& f, Text item, Text value) {
         f.garbleAboveRate = wholeNumber(item, value, 3'000'000u);
     }},
    {"no-echo", nullptr, "does not echo command lines",
     [](Faults& f, Text, Text) { f.noEcho = true; }},
    {"nak-first", "K", "the XMODEM receiver NAKs the first K blocks",
     [](Faults& f, Text item, Text value) {
         f.nakFirstBlocks = wholeNumber(item, value, kIntMax);
     }},
    {"nak", "P", "... and each later block with probability P",
     [](Faults& f, Text item, Text value) { f.nakRate = probability(item, value); }},
    {"corrupt", "P", "takes a block as corrupted (bad CRC) with probability P",
     [](Faults& f, Text item, Text value) { f.corruptRate = probability(item, value); }},
    {"drop", "P", "loses each byte it sends with probability P",
     [](Faults& f, Text item, Text value) { f.dropRate = probability(item, value); }},
    {"garble", "P", "replaces each byte it sends by noise with probability P",
     [](Faults& f, Text item, Text value) { f.garbleRate = probability(item, value); }},
    {"cut", "N", "cuts the line (closes the terminal) after N bytes from the host",
     [](Faults& f, Text item, Text value) {
         f.cutAfterBytes = wholeNumber(item, value, kInt64Max);
     }},
    {"cut-block", "K", "cuts the line once the XMODEM receiver has taken K blocks",
     [](Faults& f, Text item, Text value) {
         f.cutAfterBlocks = wholeNumber(item, value, kIntMax);
     }},
    {"delay", "MS", "sends every reply line MS milliseconds late",
     [](Faults& f, Text item, Text value) {
         f.replyDelayMs = wholeNumber(item, value, 3'600'000);
     }},
    {"ack-delay", "MS[@K]", "sends every XMODEM ACK (or only block K's) MS milliseconds late",
     ackDelay},
    {"refuse-block", "K", "the XMODEM receiver NAKs every copy of block K",
     [](Faults& f, Text item, Text value) { f.refuseBlock = wholeNumber(item, value, kIntMax); }},
    {"endless-line", nullptr, "answers a command with megabytes of text without LF",
     [](Faults& f, Text, Text) { f.hostileEndlessLine = true; }},
    {"huge-meta-size", nullptr, "answers \"meta_backup=\" with \"meta_size=4294967295\"",
     [](Faults& f, Text, Text) { f.hostileMetaSize = true; }},
    {"bad-registers", nullptr, "answers \"regr\" with a value that is not hex",
     [](Faults& f, Text, Text) { f.hostileRegisterValues = true; }},
    {"fail-meta-get", "N", "sends nothing for the first N \"meta_get=\" requests",
     [](Faults& f, Text item, Text value) { f.failMetaGet = wholeNumber(item, value, kIntMax); }},
    {"weak", "OFFSET", "the flash byte at OFFSET programs with one bit flipped",
     [](Faults& f, Text item, Text value) {
         f.weakFlashByte = wholeNumber(item, value, kInt64Max);
     }},
    {"refuse-restore", nullptr, "answers every \"meta_restore=\" with an error",
     [](Faults& f, Text, Text) { f.refuseRestore = true; }},
    {"restore-no-write", nullptr, "answers \"meta_restore=\" data \"OK\" without writing it",
     [](Faults& f, Text, Text) { f.restoreNoWrite = true; }},
    {"meta-flip", "N|all",
     "flips one byte (a new one each time) in the first N \"meta_get=\" replies",
     [](Faults& f, Text item, Text value) {
         // -1 means no limit. A typed number can't collide with it, because wholeNumber refuses
         // negative values.
         f.metaFlips = value == "all" ? -1 : wholeNumber(item, value, kIntMax);
     }},
    {"efuse-sag", "N", "programs N eFuse bits, then takes program commands without programming",
     [](Faults& f, Text item, Text value) {
         f.efuseBitsThenSag = wholeNumber(item, value, kIntMax);
     }},
    {"dump-lead", "N", "sends N stray CR/LF bytes ahead of the data of \"f dump\"",
     [](Faults& f, Text item, Text value) {
         f.dumpLeadBytes = wholeNumber(item, value, 1'000'000);
     }},
    {"dump-noise", nullptr, "answers \"f dump\" with noise instead of the flash",
     [](Faults& f, Text, Text) { f.dumpNoise = true; }},
    {"dump-flip", "OFFSET", "the first \"f dump\" sends the byte at OFFSET with one bit flipped",
     [](Faults& f, Text item, Text value) {
         f.dumpFlipByte = wholeNumber(item, value, kInt64Max);
     }},
    {"dump-lose", "N", "every \"f dump\" loses N bytes of its data on the line",
     [](Faults& f, Text item, Text value) {
         f.dumpLoseBytes = wholeNumber(item, value, 1'000'000);
     }},
    {"at", "STEP[#N]:KIND",
     "from the Nth STEP on (a command line's start such as \"f erase\" or \"meta_get=\", "
     "or block, or eot): silent, garbage, cut, reset, nak, slow or swap (the chip is pulled after "
     "the step and another put in 2 s later)",
     [](Faults& f, Text item, Text value) { f.atStep = stepFault(item, value); }},
    {"seed", "N", "seed of the random faults (deterministic per seed)",
     [](Faults& f, Text item, Text value) {
         f.seed = wholeNumber(item, value, std::numeric_limits<std::uint64_t>::max());
     }},
};

}  // namespace

// Items take effect from left to right, directly on f. A repeated name overrides the earlier one,
// and when an item is refused those before it stay set: "no-echo,drop=2" throws with noEcho
// already true.
void applyFaultSpec(const std::string& spec, Faults& f) {
    std::string_view rest(spec);
    while (!rest.empty()) {
        std::size_t comma = rest.find(',');
        std::string_view item = trim(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (item.empty()) continue;
        // Only the first '=' separates name and value, because a value may hold one too:
        // "at=meta_get=:cut" gives the name "at" and the value "meta_get=:cut".
        std::size_t eq = item.find('=');
        std::string_view name = trim(item.substr(0, eq));
        bool hasValue = eq != std::string_view::npos;
        std::string_view value = hasValue ? trim(item.substr(eq + 1)) : std::string_view();

        const Entry* entry = nullptr;
        for (const Entry& e : kEntries) {
            if (name == e.name) entry = &e;
        }
        if (entry == nullptr) bad(item, "unknown fault (see --help)");
        // "nak" is refused here, but "nak=" counts as having a value and is refused later by the
        // number parser, which gets empty text. A flag is refused even with an empty value, as in
        // "silent=".
        if ((entry->arg != nullptr) != hasValue) {
            bad(item, entry->arg != nullptr ? "needs a value" : "takes no value");
        }
        entry->apply(f, item, value);
    }
}

Faults parseFaultSpec(const std::string& spec) {
    Faults f;
    applyFaultSpec(spec, f);
    return f;
}

std::string faultSpecHelp() {
    std::string out;
    for (const Entry& e : kEntries) {
        std::string left = std::string(e.name) + (e.arg ? std::string("=") + e.arg : "");
        // Pads the name to 18 columns. The size test also guards the subtraction, which is
        // unsigned and would wrap for a longer name. "weak=OFFSET" is 11 long and gets 7 spaces;
        // "no-rate-above=RATE" is exactly 18 and gets the single one.
        out +=
            "  " + left + std::string(left.size() < 18 ? 18 - left.size() : 1, ' ') + e.help + "\n";
    }
    return out;
}

}  // namespace zn417::sim
