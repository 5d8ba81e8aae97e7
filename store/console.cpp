#include "store/console.h"

#include <cstdio>
#include <mutex>

namespace zn417 {

void consoleLine(std::string_view line) {
    static std::mutex lock;
    std::lock_guard guard(lock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace zn417
