#pragma once
// What the operator reads: the device layer and the flows say why something failed
// as a Failure, whose English the console, the trace and the scripts that match them
// keep; the window shows it in Chinese, as the rest of the window, from the one
// catalogue of each kind's Chinese text in operator_texts.cpp.
#include <optional>
#include <string>
#include <string_view>

#include "store/failure.h"

namespace zn417 {

// The failure in the operator's words: each clause from its kind's Chinese text, the
// values it names (a file, a number) kept and a cause inside it in Chinese too,
// clauses joined by "；". A text of no known kind stays English; when the first
// clause is one, the text leads with kUnknownReasonLead, so that it never reads as
// nothing or as a bare English line.
[[nodiscard]] std::string operatorReason(const Failure& failure);

// A kind's Chinese text, with "{}" for its values; none for a kind without one.
std::optional<std::string_view> chineseTextOf(FailureKind kind);

inline constexpr std::string_view kUnknownReasonLead = "原因: ";

}  // namespace zn417
