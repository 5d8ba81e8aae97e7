/*
 * Finds the likely meaning of a mistyped word after the parser has refused the command line.
 * suggestionFor follows the arguments down the subcommand tree and stops at the first unknown
 * name, which nearest compares by editDistance with the names valid at that point. No hint is
 * given when nothing is close enough.
 */
#include "app/cli/suggest.h"

#include <algorithm>
#include <vector>

namespace zn417::cli {

namespace {

// The nearest candidate, if it is closest enough to be a slip of the fingers.
std::optional<std::string> nearest(const std::string& typed,
                                   const std::vector<std::string>& candidates) {
    std::optional<std::string> best;
    std::size_t bestDistance = 0;
    for (const std::string& c : candidates) {
        const std::size_t d = editDistance(typed, c);
        if (!best || d < bestDistance) {
            best = c;
            bestDistance = d;
        }
    }
    // A typed name of up to 8 characters, dashes included, may be 2 edits off, one of 9 may be 3.
    // The last test refuses a match that changes as many characters as were typed, such as 2 edits
    // for a two-letter word.
    const std::size_t allowed = std::max<std::size_t>(2, typed.size() / 3);
    if (!best || bestDistance > allowed || bestDistance >= typed.size()) return std::nullopt;
    return best;
}

const CLI::Option* findLong(const CLI::App* app, const std::string& name) {
    // Options of the parents count too, since they are accepted after a subcommand.
    for (; app != nullptr; app = app->get_parent())
        if (const CLI::Option* opt = app->get_option_no_throw(name)) return opt;
    return nullptr;
}

std::vector<std::string> longNames(const CLI::App* app) {
    std::vector<std::string> names;
    for (; app != nullptr; app = app->get_parent())
        for (const CLI::Option* opt : app->get_options())
            for (const std::string& n : opt->get_lnames()) names.push_back("--" + n);
    return names;
}

const CLI::App* subcommandNamed(const CLI::App* app, const std::string& name) {
    auto found = app->get_subcommands([&name](const CLI::App* s) { return s->get_name() == name; });
    return found.empty() ? nullptr : found.front();
}

}  // namespace

std::size_t editDistance(const std::string& a, const std::string& b) {
    // d[i][j] is the distance between the first i characters of a and the first j of b, so row 0
    // and column 0 are pure insertions or deletions.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // For "brun" and "burn" this applies at i = j = 3: the swapped pair costs d[1][1] + 1
            // = 1 instead of two substitutions.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

std::optional<std::string> suggestionFor(const CLI::App& app, int argc, const char* const* argv) {
    const CLI::App* current = &app;
    bool valueNext = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (valueNext) {
            valueNext = false;
            continue;
        }
        if (arg.rfind("--", 0) == 0) {
            const std::string name = arg.substr(0, arg.find('='));
            const CLI::Option* opt = findLong(current, name);
            if (opt == nullptr) {
                if (auto closest = nearest(name, longNames(current)))
                    return "unknown option " + name + "; did you mean " + *closest + "?";
                return std::nullopt;
            }
            // An option that needs a value and has no "=" takes the next argument, which must not
            // be mistaken for a subcommand.
            valueNext = opt->get_expected_min() > 0 && arg.find('=') == std::string::npos;
            continue;
        }
        if (arg.rfind('-', 0) == 0) continue;
        if (const CLI::App* sub = subcommandNamed(current, arg)) {
            current = sub;
            continue;
        }
        std::vector<std::string> names;
        for (const CLI::App* s : current->get_subcommands([](const CLI::App*) { return true; }))
            names.push_back(s->get_name());
        // A command without subcommands takes this word as a positional argument, so there is no
        // name to compare it with.
        if (names.empty()) return std::nullopt;
        if (auto closest = nearest(arg, names))
            return "unknown subcommand " + arg + "; did you mean " + *closest + "?";
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace zn417::cli
