#pragma once
// A fresh folder per test, removed afterwards, and whole-file helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "store/line_end.h"

namespace zn417::test {

class TempDir {
  public:
    TempDir() {
        std::random_device seed;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "zn417-store-";
        if (info != nullptr) name += std::string(info->name()) + "-";
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        path_ = std::filesystem::temp_directory_path() / (name + std::to_string(seed()));
        std::filesystem::create_directories(path_);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

inline void writeText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text as the tool writes it on this platform: every "\n" becomes the
// platform's file line end.
inline std::string withFileLineEnds(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += kFileLineEnd;
        } else {
            out += c;
        }
    }
    return out;
}

// Runs `body` and gives what it printed: console lines (standard output), then
// warnings (standard error).
template <typename Body>
std::string consoleOf(Body&& body) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    body();
    std::string out = ::testing::internal::GetCapturedStdout();
    return out + ::testing::internal::GetCapturedStderr();
}

}  // namespace zn417::test
