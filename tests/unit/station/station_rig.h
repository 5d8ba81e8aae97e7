#pragma once
// The operator layer on a recording view in a fresh working folder (the layer
// keeps its settings and record in the current folder).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>

#include "station/gui.h"
#include "unit/station/recording_view.h"

namespace zn417::test {

class StationDir {
  public:
    StationDir() {
        std::random_device seed;
        path_ =
            std::filesystem::temp_directory_path() / ("zn417-station-" + std::to_string(seed()));
        std::filesystem::create_directories(path_);
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(path_);
    }
    ~StationDir() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
        std::filesystem::remove_all(path_, ec);
    }
    StationDir(const StationDir&) = delete;
    StationDir& operator=(const StationDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_, previous_;
};

inline std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void putFile(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

struct StationRig {
    // Builds the layer; files written before this are what it loads.
    GUI& start(GuiOptions options = {}) {
        gui = std::make_unique<GUI>(view, std::move(options));
        return *gui;
    }
    // Posts the events and runs one poll.
    void post(const std::vector<PortEvent>& events) {
        for (const auto& event : events) gui->queue().post(event);
        gui->processThreadMsg();
    }

    StationDir dir;  // first: the layer's files live here
    RecordingView view;
    std::unique_ptr<GUI> gui;
};

}  // namespace zn417::test
