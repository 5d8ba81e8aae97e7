#pragma once
// "Did you mean ...?" for a mistyped subcommand or option.
#include <CLI/CLI.hpp>

#include <optional>
#include <string>

namespace zn417::cli {

// Edit distance with adjacent transpositions ("brun" is one step from "burn").
std::size_t editDistance(const std::string& a, const std::string& b);

// Walks the arguments as the parser did and, at the first subcommand or long
// option that `app` does not know, names the nearest known one.
std::optional<std::string> suggestionFor(const CLI::App& app, int argc, const char* const* argv);

}  // namespace zn417::cli
