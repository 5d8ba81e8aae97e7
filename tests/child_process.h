#pragma once
// Starts a program of the tests as a child process: in a working folder of its own, with
// each standard stream on a file, a descriptor or a terminal, and the signals a shell
// would give back their defaults. The one place the tests spawn a process.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace zn417::test {

class ChildProcess {
  public:
    ChildProcess() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }

    ChildProcess& workIn(const std::filesystem::path& dir) {
        posix_spawn_file_actions_addchdir_np(&actions_, dir.c_str());
        return *this;
    }
    // Stream `fd` written to `file`, emptied first.
    ChildProcess& writeTo(int fd, const std::filesystem::path& file) {
        return open(fd, file, O_WRONLY | O_CREAT | O_TRUNC);
    }
    ChildProcess& open(int fd, const std::filesystem::path& file, int flags) {
        posix_spawn_file_actions_addopen(&actions_, fd, file.c_str(), flags, 0644);
        return *this;
    }
    // Stream `fd` on the parent's descriptor `from` (a pipe's or socket's end).
    ChildProcess& attach(int fd, int from) {
        posix_spawn_file_actions_adddup2(&actions_, from, fd);
        return *this;
    }
    // `signal` at its default in the child, as a shell starts a program (a test runner
    // may ignore SIGPIPE).
    ChildProcess& defaultSignal(int signal) {
        sigaddset(&defaults_, signal);
        posix_spawnattr_setsigdefault(&attributes_, &defaults_);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF);
        return *this;
    }

    // "NAME=VALUE" set in the child's environment besides (or over) the parent's.
    ChildProcess& environment(const std::vector<std::string>& variables) {
        for (const auto& v : variables) extra_.push_back(v);
        return *this;
    }

    // Starts `args` (the program first: a path, or a name looked up in PATH); -1 when it
    // did not start.
    pid_t start(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view entry(*e);
            const bool replaced = std::any_of(extra_.begin(), extra_.end(), [&](const auto& v) {
                const auto eq = v.find('=');
                return entry.substr(0, entry.find('=')) == std::string_view(v).substr(0, eq);
            });
            if (!replaced) envp.push_back(*e);
        }
        for (auto& v : extra_) envp.push_back(v.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawnp(&pid, argv[0], &actions_, &attributes_, argv.data(), envp.data()) != 0)
            return -1;
        return pid;
    }

  private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
    sigset_t defaults_ = emptySet();
    std::vector<std::string> extra_;

    static sigset_t emptySet() {
        sigset_t set;
        sigemptyset(&set);
        return set;
    }
};

}  // namespace zn417::test
