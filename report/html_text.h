#pragma once
// Text from results (reasons, host names, ports) is outside input: in the page it is
// always escaped for where it goes, markup or script.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zn417 {

// For HTML text and attribute values: & < > " ' as character references.
std::string htmlEscaped(std::string_view text);

// JSON that may stand inside a <script> element: "<", ">" and "&" (which occur only
// inside strings) and the line separators U+2028/U+2029 as \u escapes, so no text
// can end the element or open a comment; bytes that are not UTF-8 are replaced.
std::string scriptJson(const nlohmann::ordered_json& value);

}  // namespace zn417
