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

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

[[noreturn]] void bad(std::string_view item, const char* why) {
    throw FaultSpecError("bad fault \"" + std::string(item) + "\": " + why);
}

template <class Int>
Int wholeNumber(std::string_view item, std::string_view value, Int max) {
    Int n{};
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    bool negative = false;
    if constexpr (std::is_signed_v<Int>) negative = n < 0;
    if (value.empty() || ec != std::errc() || end != value.data() + value.size() || negative ||
        n > max) {
        bad(item, "expects a whole number");
    }
    return n;
}

double probability(std::string_view item, std::string_view value) {
    // from_chars for double is not in every standard library we build with
    std::string copy(value);
    char* end = nullptr;
    double p = value.empty() ? -1 : std::strtod(copy.c_str(), &end);
    if (value.empty() || end != copy.c_str() + copy.size() || !std::isfinite(p) || p < 0 || p > 1) {
        bad(item, "expects a probability from 0 to 1");
    }
    return p;
}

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
    if (fault.kind == StepFault::Kind::None)
        bad(item, "kind is silent, garbage, cut, reset, nak, slow or swap");
    std::string_view step = value.substr(0, colon);
    std::size_t hash = step.rfind('#');
    if (hash != std::string_view::npos) {
        fault.nth = wholeNumber(item, trim(step.substr(hash + 1)), 1'000'000);
        if (fault.nth < 1) bad(item, "counts steps from 1");
        step = step.substr(0, hash);
    }
    if (step.empty()) bad(item, "names no step");
    fault.step = std::string(step);
    return fault;
}

struct Entry {
    const char* name;
    const char* arg;  // nullptr: a flag without value
    const char* help;
};

constexpr Entry kEntries[] = {
    {"silent", nullptr, "answers nothing at all"},
    {"no-prompt", nullptr, "echoes \"U\" but never sends a \"?>\" line"},
    {"no-rate", nullptr, "never confirms a \"b RATE\" with \"Xtal:\""},
    {"no-rate-above", "RATE", "never confirms a \"b RATE\" above RATE with \"Xtal:\""},
    {"garble-above", "RATE",
     "above RATE the line damages every XMODEM block it carries (the receiver NAKs it)"},
    {"no-echo", nullptr, "does not echo command lines"},
    {"nak-first", "K", "the XMODEM receiver NAKs the first K blocks"},
    {"nak", "P", "... and each later block with probability P"},
    {"corrupt", "P", "takes a block as corrupted (bad CRC) with probability P"},
    {"drop", "P", "loses each byte it sends with probability P"},
    {"garble", "P", "replaces each byte it sends by noise with probability P"},
    {"cut", "N", "cuts the line (closes the terminal) after N bytes from the host"},
    {"cut-block", "K", "cuts the line once the XMODEM receiver has taken K blocks"},
    {"delay", "MS", "sends every reply line MS milliseconds late"},
    {"ack-delay", "MS[@K]", "sends every XMODEM ACK (or only block K's) MS milliseconds late"},
    {"refuse-block", "K", "the XMODEM receiver NAKs every copy of block K"},
    {"endless-line", nullptr, "answers a command with megabytes of text without LF"},
    {"huge-meta-size", nullptr, "answers \"meta_backup=\" with \"meta_size=4294967295\""},
    {"bad-registers", nullptr, "answers \"regr\" with a value that is not hex"},
    {"fail-meta-get", "N", "sends nothing for the first N \"meta_get=\" requests"},
    {"weak", "OFFSET", "the flash byte at OFFSET programs with one bit flipped"},
    {"refuse-restore", nullptr, "answers every \"meta_restore=\" with an error"},
    {"restore-no-write", nullptr, "answers \"meta_restore=\" data \"OK\" without writing it"},
    {"meta-flip", "N|all",
     "flips one byte (a new one each time) in the first N \"meta_get=\" replies"},
    {"efuse-sag", "N", "programs N eFuse bits, then takes program commands without programming"},
    {"dump-lead", "N", "sends N stray CR/LF bytes ahead of the data of \"f dump\""},
    {"dump-noise", nullptr, "answers \"f dump\" with noise instead of the flash"},
    {"dump-flip", "OFFSET", "the first \"f dump\" sends the byte at OFFSET with one bit flipped"},
    {"dump-lose", "N", "every \"f dump\" loses N bytes of its data on the line"},
    {"at", "STEP[#N]:KIND",
     "from the Nth STEP on (a command line's start such as \"f erase\" or \"meta_get=\", "
     "or block, or eot): silent, garbage, cut, reset, nak, slow or swap (the chip is pulled after "
     "the step and another put in 2 s later)"},
    {"seed", "N", "seed of the random faults (deterministic per seed)"},
};

}  // namespace

void applyFaultSpec(const std::string& spec, Faults& f) {
    std::string_view rest(spec);
    while (!rest.empty()) {
        std::size_t comma = rest.find(',');
        std::string_view item = trim(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        if (item.empty()) continue;
        std::size_t eq = item.find('=');
        std::string_view name = trim(item.substr(0, eq));
        bool hasValue = eq != std::string_view::npos;
        std::string_view value = hasValue ? trim(item.substr(eq + 1)) : std::string_view();

        const Entry* entry = nullptr;
        for (const Entry& e : kEntries) {
            if (name == e.name) entry = &e;
        }
        if (entry == nullptr) bad(item, "unknown fault (see --help)");
        if ((entry->arg != nullptr) != hasValue) {
            bad(item, entry->arg != nullptr ? "needs a value" : "takes no value");
        }
        constexpr int kIntMax = std::numeric_limits<int>::max();
        if (name == "silent")
            f.silent = true;
        else if (name == "no-prompt")
            f.noPrompt = true;
        else if (name == "no-rate")
            f.neverConfirmRate = true;
        else if (name == "no-rate-above")
            f.noRateAbove = wholeNumber(item, value, 3'000'000u);
        else if (name == "garble-above")
            f.garbleAboveRate = wholeNumber(item, value, 3'000'000u);
        else if (name == "no-echo")
            f.noEcho = true;
        else if (name == "nak-first")
            f.nakFirstBlocks = wholeNumber(item, value, kIntMax);
        else if (name == "nak")
            f.nakRate = probability(item, value);
        else if (name == "corrupt")
            f.corruptRate = probability(item, value);
        else if (name == "drop")
            f.dropRate = probability(item, value);
        else if (name == "garble")
            f.garbleRate = probability(item, value);
        else if (name == "cut") {
            f.cutAfterBytes = wholeNumber(item, value, std::numeric_limits<std::int64_t>::max());
        } else if (name == "cut-block")
            f.cutAfterBlocks = wholeNumber(item, value, kIntMax);
        else if (name == "delay")
            f.replyDelayMs = wholeNumber(item, value, 3'600'000);
        else if (name == "ack-delay") {
            std::size_t at = value.find('@');
            f.ackDelayMs = wholeNumber(item, value.substr(0, at), 3'600'000);
            f.ackDelayBlock =
                at == std::string_view::npos ? 0 : wholeNumber(item, value.substr(at + 1), kIntMax);
        } else if (name == "refuse-block")
            f.refuseBlock = wholeNumber(item, value, kIntMax);
        else if (name == "endless-line")
            f.hostileEndlessLine = true;
        else if (name == "huge-meta-size")
            f.hostileMetaSize = true;
        else if (name == "bad-registers")
            f.hostileRegisterValues = true;
        else if (name == "fail-meta-get")
            f.failMetaGet = wholeNumber(item, value, kIntMax);
        else if (name == "refuse-restore")
            f.refuseRestore = true;
        else if (name == "restore-no-write")
            f.restoreNoWrite = true;
        else if (name == "meta-flip")
            f.metaFlips = value == "all" ? -1 : wholeNumber(item, value, kIntMax);
        else if (name == "efuse-sag")
            f.efuseBitsThenSag = wholeNumber(item, value, kIntMax);
        else if (name == "dump-lead")
            f.dumpLeadBytes = wholeNumber(item, value, 1'000'000);
        else if (name == "dump-noise")
            f.dumpNoise = true;
        else if (name == "dump-lose")
            f.dumpLoseBytes = wholeNumber(item, value, 1'000'000);
        else if (name == "dump-flip")
            f.dumpFlipByte = wholeNumber(item, value, std::numeric_limits<std::int64_t>::max());
        else if (name == "weak")
            f.weakFlashByte = wholeNumber(item, value, std::numeric_limits<std::int64_t>::max());
        else if (name == "at")
            f.atStep = stepFault(item, value);
        else if (name == "seed") {
            f.seed = wholeNumber(item, value, std::numeric_limits<std::uint64_t>::max());
        }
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
        out +=
            "  " + left + std::string(left.size() < 18 ? 18 - left.size() : 1, ' ') + e.help + "\n";
    }
    return out;
}

}  // namespace zn417::sim
