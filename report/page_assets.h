#pragma once
// The files the report page carries inside itself, compiled into the program from
// report/page/ and third_party/uplot/ (cmake/EmbedFiles.cmake), so that the page opens
// with no network and no file beside it.
#include <string_view>

namespace zn417::page_assets {

std::string_view uplotScript();       // uPlot, minified
std::string_view uplotStyle();        // uPlot's stylesheet
std::string_view uplotLicence();      // uPlot's MIT licence, shown in the page's footer
std::string_view errorCatchScript();  // first: writes script errors into the page
std::string_view chartsScript();      // draws the charts from the report's data
std::string_view pageStyle();

}  // namespace zn417::page_assets
