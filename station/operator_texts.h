#pragma once
// What the operator reads: the device layer and the flows say why something failed
// in English, and the console, the trace and the scripts that match them keep that
// text; the window shows it in Chinese, as the rest of the window, through the one
// table in operator_texts.cpp.
#include <string>
#include <string_view>

namespace zn417 {

// The reason in the operator's words. A reason is one or more clauses joined by
// "; "; each clause the table knows is translated (the parts it names, such as a
// file or a number, are kept), an unknown one stays English. When the first clause
// is unknown the text leads with kUnknownReasonLead, so that it never reads as
// nothing or as a bare English line.
std::string operatorReason(std::string_view english);

inline constexpr std::string_view kUnknownReasonLead = "原因: ";

}  // namespace zn417
