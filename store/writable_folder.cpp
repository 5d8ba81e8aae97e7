#include "store/writable_folder.h"

#include <chrono>
#include <fstream>
#include <random>

#include "store/atomic_file.h"
#include "store/utf8_path.h"

namespace zn417 {

Failure folderWriteProblem(const std::filesystem::path& file) {
    std::filesystem::path folder;
    try {
        folder = resolveWriteTarget(file).parent_path();
    } catch (const std::exception& e) {
        return Failure::text(e.what());  // the file system's own message
    }
    if (folder.empty()) folder = ".";
    const std::string shown = "\"" + pathText(folder) + "\"";
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        return Failure(FailureKind::folder_missing, {shown});

    std::random_device seed;
    const auto probe =
        folder / (".zn417-probe-" + std::to_string(seed()) + "-" +
                  std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    bool created = false;
    {
        std::ofstream out(probe, std::ios::binary | std::ios::trunc);
        created = out.is_open() && out.put('\0') && out.flush();
    }
    std::filesystem::remove(probe, ec);
    if (!created) return Failure(FailureKind::folder_not_writable, {shown});
    return {};
}

}  // namespace zn417
