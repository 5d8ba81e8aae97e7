#pragma once
// Runs the built `zn417` in a fresh working folder as a production script does:
// standard output and standard error captured, or started in the background to
// be signalled.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

namespace zn417::test {

namespace fs = std::filesystem;

struct ToolRun {
    int exit = -1;
    std::string out;
    std::string err;
};

inline std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// A 3000-byte image that carries the firmware magic at 0x2c.
inline std::string firmwareImage() {
    std::string image(3000, 'i');
    const char magic[4] = {'\x64', '\xE1', '\xD1', '\xED'};  // 0xEDD1E164, little endian
    image.replace(0x2c, 4, magic, 4);
    return image;
}

class CliRunner : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device seed;
        dir = fs::temp_directory_path() / ("zn417-cli-" + std::to_string(seed()));
        fs::create_directories(dir);
        const char* bin = std::getenv("ZN417_TEST_BIN");
        ASSERT_NE(bin, nullptr);
        tool = fs::path(bin) / ".." / "app" / "zn417";
        ASSERT_TRUE(fs::exists(tool)) << tool;
        std::ofstream(dir / "image.bin", std::ios::binary) << firmwareImage();
    }
    void TearDown() override { fs::remove_all(dir); }

    // Starts the tool in `dir` with standard output and error going to files.
    pid_t start(std::vector<std::string> args) {
        args.insert(args.begin(), tool.string());
        return ChildProcess()
            .environment(environment)
            .workIn(dir)
            .writeTo(1, dir / "stdout.txt")
            .writeTo(2, dir / "stderr.txt")
            .start(std::move(args));
    }

    // Waits for a started tool; its exit status (-1 when it did not exit normally).
    ToolRun finish(pid_t pid) {
        ToolRun result;
        int status = 0;
        if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
            result.exit = WEXITSTATUS(status);
        }
        result.out = readText(dir / "stdout.txt");
        result.err = readText(dir / "stderr.txt");
        fs::remove(dir / "stdout.txt");
        fs::remove(dir / "stderr.txt");
        return result;
    }

    ToolRun run(std::vector<std::string> args) { return finish(start(std::move(args))); }

    fs::path dir;
    fs::path tool;
    std::vector<std::string> environment;  // set in the tool's besides the test's own
};

}  // namespace zn417::test
