#pragma once
// A failure as the step that failed made it: its kind and the values its text names,
// in order (a port, an offset, or the failure it wraps), and the clauses that follow
// it ("...; kept areas saved in ..."). The English text is rendered from the kinds and
// is exactly what the console and the trace print; the operator's text is rendered
// from the same kinds by the window (station/operator_texts.h).
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/failure_kind.h"

namespace zn417 {

class Failure {
  public:
    // One value of a failure: a text shown as it is in every language (a file, a
    // number, an operating system's message), or a failure of its own.
    struct Value {
        Value(std::string shown) : text(std::move(shown)) {}
        Value(const char* shown) : text(shown) {}
        Value(Failure failure) : cause{std::move(failure)} {}
        std::string text;
        std::vector<Failure> cause;  // one failure, or none for a text
    };

    Failure() = default;  // nothing failed
    explicit Failure(FailureKind kind, std::vector<Value> values = {});
    // A text of no known kind, kept as it was given.
    [[nodiscard]] static Failure text(std::string english);
    // The failure a text reads as: each clause ("; " outside parentheses) of a kind
    // whose English it matches, with its values, the others as text. For reasons that
    // come as text only: rows and trace lines stored before failures had kinds.
    [[nodiscard]] static Failure parse(std::string_view english);

    // Adds a clause that follows this one, after "; ".
    Failure& then(Failure clause);

    [[nodiscard]] bool failed() const { return kind_ != FailureKind::none; }
    // What failed: the kind of the first clause, or of the known cause it only leads in
    // to ("transfer failed: ...") or wraps ("... (kept in ...)").
    [[nodiscard]] FailureKind kind() const;
    // The first clause's own kind, as its text is made.
    [[nodiscard]] FailureKind ownKind() const { return kind_; }
    [[nodiscard]] const std::vector<Value>& values() const { return values_; }
    [[nodiscard]] const std::vector<Failure>& clauses() const {
        return clauses_;
    }  // those that follow

    [[nodiscard]] std::string english() const;

  private:
    FailureKind kind_ = FailureKind::none;
    std::vector<Value> values_;
    std::vector<Failure> clauses_;
};

// The kind of a reason stored as text ("" is none).
[[nodiscard]] FailureKind failureKindOf(std::string_view reason);

// Fills `pattern`'s "{}" with `parts` in order.
[[nodiscard]] std::string filledIn(std::string_view pattern, const std::vector<std::string>& parts);

}  // namespace zn417
