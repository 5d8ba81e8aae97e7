#pragma once
// Runs the built `zn417` in a fresh working folder as a production script does:
// standard output and standard error captured, or started in the background to
// be signalled.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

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
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        posix_spawn_file_actions_addopen(&actions, 1, (dir / "stdout.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (dir / "stderr.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        return pid;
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
};

}  // namespace zn417::test
