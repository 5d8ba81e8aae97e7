#pragma once
// A throwaway PostgreSQL 15 server for the tests and the benchmarks: initdb and pg_ctl
// on a temporary folder, listening only on a Unix socket in that folder, run as an
// unprivileged user when we are root (the server refuses to run as root; CI is root).
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"

namespace zn417::test {

class PgServer {
  public:
    static constexpr const char* kBin = "/usr/lib/postgresql/15/bin";

    // Why no server can be started here ("" when one can): the package is missing.
    static std::string missing() {
        if (!std::filesystem::exists(std::string(kBin) + "/initdb"))
            return std::string("PostgreSQL 15 is not installed (") + kBin +
                   "/initdb is missing: apt-get install postgresql-15)";
        return "";
    }

    // `durable` false turns fsync off (tests); the benchmark measures with it on.
    explicit PgServer(bool durable = false) : durable_(durable) {
        std::string pattern = (std::filesystem::temp_directory_path() / "zn417-pg-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            if (nobody == nullptr) throw std::runtime_error("no user nobody to run the server");
            if (chown(dir_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
                throw std::runtime_error("cannot give the server's folder to nobody");
            asUser_ = {"runuser", "-u", "nobody", "--"};
        }
        run({std::string(kBin) + "/initdb", "-D", data(), "-U", "zn417", "-A", "trust", "-E",
             "UTF8", "--locale=C", "--no-sync"},
            "initdb");
        start();
    }
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;
    ~PgServer() {
        stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    void start() {
        std::string options =
            "-k " + dir_.string() + " -c listen_addresses= -c max_connections=200";
        if (!durable_) options += " -F";
        run({std::string(kBin) + "/pg_ctl", "-D", data(), "-o", options, "-l",
             (dir_ / "server.log").string(), "-w", "start"},
            "pg_ctl start");
        running_ = true;
    }
    void stop() {
        if (!running_) return;
        run({std::string(kBin) + "/pg_ctl", "-D", data(), "-m", "fast", "-w", "stop"},
            "pg_ctl stop");
        running_ = false;
    }

    // The URL of database `name` (the server's own "postgres" by default).
    std::string url(const std::string& name = "postgres") const {
        return "postgresql:///" + name + "?host=" + dir_.string() + "&user=zn417";
    }
    const std::filesystem::path& dir() const { return dir_; }

  private:
    std::string data() const { return (dir_ / "data").string(); }

    void run(std::vector<std::string> args, const std::string& what) const {
        args.insert(args.begin(), asUser_.begin(), asUser_.end());
        ChildProcess child;
        child.workIn(dir_).writeTo(1, dir_ / (what.substr(0, what.find(' ')) + ".out"));
        child.writeTo(2, dir_ / (what.substr(0, what.find(' ')) + ".err"));
        const pid_t pid = child.start(args);
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0)
            throw std::runtime_error(what + " failed; see " + dir_.string());
    }

    bool durable_;
    std::filesystem::path dir_;
    std::vector<std::string> asUser_;
    bool running_ = false;
};

}  // namespace zn417::test
