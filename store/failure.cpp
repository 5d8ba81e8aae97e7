/*
 * Turns failures into English text and reads such text back into failures, both from one table of
 * patterns with "{}" holes. Writing goes from english() through filledIn, descending into wrapped
 * causes and following clauses. Reading goes from parse through clausesOf, clauseOf, knownClause
 * and match, and each hole's text goes back into parse, so nested causes are recovered. The table
 * is constant and the functions share no other state.
 */
#include "store/failure.h"

#include <array>
#include <optional>

namespace zn417 {

namespace {

// One row of the table that FailureKind values index directly. The two rows written by hand stand
// for none and other and must stay first, in that order; the rest comes from the same list as the
// enum.
struct KindText {
    std::string_view name;
    std::string_view english;
};

// Indexed by FailureKind.
constexpr std::array<KindText, kFailureKindCount> kKinds = {
    {{"", ""},
     {"other", "{}"},
#define ZN417_FAILURE_KIND_TEXT(name, english) {#name, english},
     ZN417_FAILURE_KINDS(ZN417_FAILURE_KIND_TEXT)
#undef ZN417_FAILURE_KIND_TEXT
    }};

constexpr std::string_view kHole = "{}";
// Used both to join clauses in english() and to split them in clausesOf. The two uses must agree,
// or text that was printed no longer reads back as the same clauses.
constexpr std::string_view kJoin = "; ";

// Gives the fixed text around the holes, always one piece more than there are holes, empty pieces
// included: "cannot open {}: {}" gives "cannot open ", ": " and "". The pieces are views into the
// pattern, which must outlive them.
std::vector<std::string_view> literalsOf(std::string_view pattern) {
    std::vector<std::string_view> parts;
    for (std::size_t hole; (hole = pattern.find(kHole)) != std::string_view::npos;) {
        parts.push_back(pattern.substr(0, hole));
        pattern.remove_prefix(hole + kHole.size());
    }
    // Pushed even when empty, so the result has at least one element and callers may use front()
    // unchecked.
    parts.push_back(pattern);
    return parts;
}

// The parts of `text` that stand where `pattern` has "{}", when it matches.
std::optional<std::vector<std::string_view>> match(std::string_view pattern,
                                                   std::string_view text) {
    // Example: "cannot open COM7: busy" against "cannot open {}: {}" loses its start "cannot open
    // ", finds ": " after "COM7", and the final empty literal leaves "busy" as the last value.
    const auto literals = literalsOf(pattern);
    if (!text.starts_with(literals.front())) return std::nullopt;
    text.remove_prefix(literals.front().size());
    std::vector<std::string_view> holes;
    for (std::size_t i = 1; i < literals.size(); ++i) {
        const std::string_view literal = literals[i];
        // The last literal is tied to the end of the text instead of searched for, so the last
        // value may itself contain that literal, such as a closing parenthesis inside a cause.
        if (i + 1 == literals.size()) {  // the last hole runs to the literal that ends the text
            if (!text.ends_with(literal)) return std::nullopt;
            holes.push_back(text.substr(0, text.size() - literal.size()));
            return holes;
        }
        // A hole before the last one ends at the first place its literal occurs, so it takes the
        // shortest possible value: "cannot open A: B: C" gives "A" and "B: C".
        const std::size_t at = text.find(literal);
        if (at == std::string_view::npos) return std::nullopt;
        holes.push_back(text.substr(0, at));
        text.remove_prefix(at + literal.size());
    }
    // Reached only by a pattern without holes, where the text must equal the pattern; anything
    // left over after the start is a mismatch.
    if (!text.empty()) return std::nullopt;
    return holes;
}

// The clauses of a text: split at "; " outside parentheses (a cause in parentheses
// may have clauses of its own).
std::vector<std::string_view> clausesOf(std::string_view text) {
    // Example: "x (a; b); c" gives "x (a; b)" and "c", because the first separator sits at depth
    // 1. An opening parenthesis that is never closed keeps the rest of the text in one clause.
    std::vector<std::string_view> parts;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '(') ++depth;
        // A stray closing parenthesis must not take the depth below zero, or the separators after
        // it would no longer be seen at depth 0.
        if (text[i] == ')' && depth > 0) --depth;
        if (depth == 0 && text.substr(i).starts_with(kJoin)) {
            parts.push_back(text.substr(start, i - start));
            start = i + kJoin.size();
            // Set one short of the next clause because the loop's own increment follows.
            i = start - 1;
        }
    }
    // The last clause, or the whole text when nothing was split. Empty text gives one empty part,
    // so the result is never empty.
    parts.push_back(text.substr(start));
    return parts;
}

// Matching starts after none and other. The pattern of other, "{}", fits every text and hands it
// back whole as its value, so trying it here would hide the later kinds and make valueOf and
// knownClause recurse without end. The listed patterns all contain fixed text, so each hole is
// shorter than its clause and the recursion ends.
constexpr std::size_t kFirstKnown = static_cast<std::size_t>(FailureKind::other) + 1;

// Declared ahead because the two call each other: knownClause reads its holes with valueOf, which
// comes back here through Failure::parse.
std::optional<Failure> knownClause(std::string_view english);

// A value read from a text: a failure where the text is one of a known kind.
Failure::Value valueOf(std::string_view text) {
    Failure parsed = Failure::parse(text);
    // A single clause of no known kind stays plain text, so a port name or an offset does not turn
    // into a cause. With following clauses the parsed form is kept even if its first clause is
    // unknown.
    if (parsed.ownKind() == FailureKind::other && parsed.clauses().empty())
        return std::string(text);
    return parsed;
}

std::optional<Failure> knownClause(std::string_view english) {
    for (std::size_t k = kFirstKnown; k < kKinds.size(); ++k) {
        const auto holes = match(kKinds[k].english, english);
        if (!holes) continue;
        std::vector<Failure::Value> values;
        for (std::string_view hole : *holes) values.push_back(valueOf(hole));
        return Failure(static_cast<FailureKind>(k), std::move(values));
    }
    return std::nullopt;
}

Failure clauseOf(std::string_view english) {
    if (auto known = knownClause(english)) return std::move(*known);
    return Failure::text(std::string(english));
}

}  // namespace

std::string_view failureKindName(FailureKind kind) {
    // at() throws std::out_of_range for a number cast to the enum that has no row in the table.
    return kKinds.at(static_cast<std::size_t>(kind)).name;
}

std::optional<FailureKind> failureKindNamed(std::string_view name) {
    // The empty name belongs to none in the table; without this check the loop would answer none
    // for a missing name instead of no value.
    if (name.empty()) return std::nullopt;
    for (std::size_t k = 0; k < kKinds.size(); ++k)
        if (kKinds[k].name == name) return static_cast<FailureKind>(k);
    return std::nullopt;
}

std::string_view failureKindEnglish(FailureKind kind) {
    return kKinds.at(static_cast<std::size_t>(kind)).english;
}

// Hole i - 1 stands before literal i. Missing parts leave their hole empty and surplus ones are
// ignored. The pattern is split before filling, so a "{}" inside a part is copied as it is.
std::string filledIn(std::string_view pattern, const std::vector<std::string>& parts) {
    const auto literals = literalsOf(pattern);
    std::string text(literals.front());
    for (std::size_t i = 1; i < literals.size(); ++i) {
        if (i - 1 < parts.size()) text += parts[i - 1];
        text += literals[i];
    }
    return text;
}

Failure::Failure(FailureKind kind, std::vector<Value> values)
    : kind_(kind), values_(std::move(values)) {}

FailureKind Failure::kind() const {
    // A text that only leads in to its cause ("transfer failed: {}") or wraps it
    // ("{} (kept in {})") is of its cause's kind when that is known.
    const std::string_view english = failureKindEnglish(kind_);
    // A pattern wraps when it begins with a hole, or when its only hole ends it and there is one
    // value. So "transfer failed: {}" counts, while "cannot open {}: {}" names a port first and
    // keeps its own kind.
    const bool wraps =
        english.starts_with(kHole) || (values_.size() == 1 && english.ends_with(kHole) &&
                                       english.find(kHole) == english.size() - kHole.size());
    if (wraps && !values_.empty() && !values_.front().cause.empty()) {
        // Recursive, so the innermost known cause is reported: "verify failed: transfer failed:
        // write timed out" gives write_timed_out. A cause of kind other says nothing more precise,
        // and the wrapper's own kind is returned.
        const FailureKind cause = values_.front().cause.front().kind();
        if (cause != FailureKind::other) return cause;
    }
    return kind_;
}

Failure Failure::text(std::string english) {
    // The pattern of other is a single hole, so english() gives the text back unchanged. Even an
    // empty text makes a failure for which failed() is true, unlike parse, which reads empty text
    // as no failure.
    return Failure(FailureKind::other, {std::move(english)});
}

Failure Failure::parse(std::string_view english) {
    if (english.empty()) return {};
    const auto parts = clausesOf(english);
    // The first clause becomes the failure itself and the others are attached to it in order, so
    // only the first decides kind().
    Failure failure = clauseOf(parts.front());
    for (std::size_t i = 1; i < parts.size(); ++i) failure.then(clauseOf(parts[i]));
    return failure;
}

Failure& Failure::then(Failure clause) {
    clauses_.push_back(std::move(clause));
    return *this;
}

std::string Failure::english() const {
    // An object of kind none prints nothing, even if clauses were added with then(); the first
    // clause has to come from the constructor, text or parse.
    if (!failed()) return {};
    std::vector<std::string> parts;
    for (const Value& value : values_)
        parts.push_back(value.cause.empty() ? value.text : value.cause.front().english());
    std::string text = filledIn(failureKindEnglish(kind_), parts);
    for (const Failure& clause : clauses_) {
        text += kJoin;
        text += clause.english();
    }
    return text;
}

FailureKind failureKindOf(std::string_view reason) {
    if (reason.empty()) return FailureKind::none;
    // Only the first clause is matched, which gives the same answer as parse(reason).kind()
    // without building the clauses that follow.
    if (auto known = knownClause(clausesOf(reason).front())) return known->kind();
    return FailureKind::other;
}

}  // namespace zn417
