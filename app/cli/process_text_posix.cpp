#include "app/cli/process_text.h"

namespace zn417::cli {

// POSIX arguments are bytes, passed on as they came; terminals take UTF-8 as it is.
std::vector<std::string> utf8Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void useUtf8Console() {}

}  // namespace zn417::cli
