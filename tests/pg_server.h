#pragma once
// A throwaway PostgreSQL 15 server for the tests and the benchmarks: initdb and pg_ctl
// on a temporary folder, listening on a Unix socket in that folder and on a free TCP
// port of 127.0.0.1 (the way of the ODBC client, and of a Windows program), run as an
// unprivileged user when we are root (the server refuses to run as root; CI is root).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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
        runAsNobodyWhenRoot();
        run({std::string(kBin) + "/initdb", "-D", data(), "-U", "zn417", "-A", "trust", "-E",
             "UTF8", "--locale=C", "--no-sync"},
            "initdb");
        start();
    }
    // A server whose folder is kept between runs (a benchmark's generated data):
    // made there the first time, started again after; `settings` are more of the
    // server's "-c name=value" options.
    PgServer(const std::filesystem::path& keptFolder, bool durable, std::string settings = "")
        : durable_(durable), dir_(keptFolder), kept_(true), settings_(std::move(settings)) {
        std::filesystem::create_directories(dir_);
        runAsNobodyWhenRoot();
        if (!std::filesystem::exists(dir_ / "data" / "PG_VERSION")) {
            std::filesystem::remove_all(dir_ / "data");
            run({std::string(kBin) + "/initdb", "-D", data(), "-U", "zn417", "-A", "trust", "-E",
                 "UTF8", "--locale=C", "--no-sync"},
                "initdb");
        }
        start();
    }
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;
    ~PgServer() {
        stop();
        if (kept_) return;
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // On the port of the first start: a restart keeps its URL. A port another program
    // took between our look and the server's start is left for the next free one.
    void start() {
        for (int attempt = 0;; ++attempt) {
            if (port_ == 0 || (attempt > 0 && !restart_)) port_ = freePort();
            std::string options =
                "-k " + dir_.string() +
                " -c listen_addresses=127.0.0.1 -c port=" + std::to_string(port_) +
                " -c max_connections=200";
            if (!durable_) options += " -F";
            if (!settings_.empty()) options += " " + settings_;
            try {
                run({std::string(kBin) + "/pg_ctl", "-D", data(), "-o", options, "-l",
                     (dir_ / "server.log").string(), "-w", "start"},
                    "pg_ctl start");
                break;
            } catch (const std::runtime_error&) {
                if (attempt >= 4) throw;
            }
        }
        running_ = true;
        restart_ = true;
    }
    void stop() {
        if (!running_) return;
        run({std::string(kBin) + "/pg_ctl", "-D", data(), "-m", "fast", "-w", "stop"},
            "pg_ctl stop");
        running_ = false;
    }

    // The URL of database `name` (the server's own "postgres" by default): over TCP
    // for a test program of the ODBC client, else on the Unix socket.
    std::string url(const std::string& name = "postgres") const {
#ifdef ZN417_TEST_PG_OVER_TCP
        return tcpUrl(name);
#else
        return "postgresql:///" + name + "?host=" + dir_.string() +
               "&port=" + std::to_string(port_) + "&user=zn417";
#endif
    }
    std::string tcpUrl(const std::string& name = "postgres") const {
        return "postgresql://zn417@127.0.0.1:" + std::to_string(port_) + "/" + name;
    }
    const std::filesystem::path& dir() const {
        return dir_;
    }

    // `role` logs in over TCP with its password only (the rest stays trusted).
    void requirePassword(const std::string& role) {
        const std::filesystem::path hba = dir_ / "data" / "pg_hba.conf";
        std::string rules = "host all " + role + " 127.0.0.1/32 scram-sha-256\n";
        {
            std::ifstream in(hba);
            rules += std::string(std::istreambuf_iterator<char>(in), {});
        }
        std::ofstream(hba, std::ios::trunc) << rules;
        run({std::string(kBin) + "/pg_ctl", "-D", data(), "reload"}, "pg_ctl reload");
    }

  private:
    // The server refuses to run as root (CI is root): it runs as nobody then.
    void runAsNobodyWhenRoot() {
        if (geteuid() != 0) return;
        const passwd* nobody = getpwnam("nobody");
        if (nobody == nullptr) throw std::runtime_error("no user nobody to run the server");
        if (chown(dir_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
            throw std::runtime_error("cannot give the server's folder to nobody");
        asUser_ = {"runuser", "-u", "nobody", "--"};
    }

    static int freePort() {
        const int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (probe < 0 || bind(probe, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no free TCP port on 127.0.0.1");
        close(probe);
        return ntohs(address.sin_port);
    }

    std::string data() const {
        return (dir_ / "data").string();
    }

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
    bool kept_ = false;
    std::string settings_;
    std::vector<std::string> asUser_;
    bool running_ = false;
    bool restart_ = false;  // started once: the port stays
    int port_ = 0;
};

}  // namespace zn417::test
