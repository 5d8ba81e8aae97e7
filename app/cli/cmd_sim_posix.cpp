// `zn417 sim`: simulated chips on pseudo-terminals, for trying the tool, training
// operators and checking a set-up without hardware. Runs until SIGINT or SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "app/cli/commands.h"
#include "sim/chip_config.h"
#include "sim/fault_spec.h"
#include "sim/simulated_chip.h"

namespace zn417::cli {

namespace {

namespace fs = std::filesystem;

// Turns the simulator's command-line options into a running farm of chips and keeps it alive while
// the calling thread waits for signals. The option parser fills a shared SimOptions, from which
// runSim builds one chip configuration and a hook that adjusts single chips. With a link folder,
// Links takes a FolderClaim on it before it replaces or creates a link. Signals have to be blocked
// before the farm starts, and links and farm are gone before the old mask returns.
struct SimOptions {
    int chips = 1;
    bool pace = false;
    int latencyMs = 0;
    int sendPercent = 100;
    std::string faults;
    std::string linkDir;
    std::string jedec;
    bool noFirmware = false;
    std::uint64_t seed = 0;
    bool seedGiven = false;
    double swapSeconds = -1.0;
    double swapSpreadSeconds = 0.0;
    std::vector<int> keptChips;
};

// Takes one to eight hexadecimal digits after an optional 0x and leaves value untouched on
// failure. A bare "0x" keeps its x and is refused at that character.
bool parseHex32(const std::string& text, std::uint32_t& value) {
    std::string digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits = digits.substr(2);
    }
    // Eight digits fill 32 bits, so the shift below never loses a set bit; leading zeros count
    // towards the eight.
    if (digits.empty() || digits.size() > 8) return false;
    std::uint32_t v = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        // For "1f" the first digit gives 1, the second 1 << 4 | 15 = 31.
        v = v << 4 | static_cast<std::uint32_t>(d);
    }
    value = v;
    return true;
}

// The claim of a --link folder: a lock file that the simulator holds locked for the
// whole run and removes when it ends. It is removed while still locked, so whoever
// locks a file checks that it is still the one at the path: a claim taken on a file
// that its owner had just removed is no claim, and is taken again on a fresh one.
class FolderClaim {
  public:
    // A throw from a constructor skips the destructor, so an opened descriptor is closed by hand
    // before each retry or throw.
    explicit FolderClaim(fs::path lockFile) : path_(std::move(lockFile)) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            // O_NOFOLLOW makes the open fail when the lock path is itself a symbolic link, so no
            // file elsewhere gets created or locked through it.
            fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (fd_ < 0) {
                throw std::system_error(errno, std::generic_category(),
                                        "cannot open the lock file " + path_.string());
            }
            // The kernel drops the lock when its holder dies, so a lock file left by a killed run
            // does not block the next one. LOCK_NB reports a held lock at once instead of waiting.
            if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
                ::close(fd_);
                throw std::runtime_error("the links in " + path_.parent_path().string() +
                                         " belong to a simulator that is still running; stop "
                                         "it or choose another --link folder");
            }
            // Between the open and the lock the former owner may have unlinked the file. The lock
            // then sits on an inode without a name, while another simulator can create and lock a
            // new file at the same path. Equal device and inode numbers show that the locked file
            // is still the named one.
            struct stat held {};
            struct stat named {};
            if (::fstat(fd_, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
                return;
            }
            ::close(fd_);
        }
        throw std::runtime_error("cannot claim " + path_.parent_path().string() +
                                 ": its lock file keeps changing");
    }
    // Closing gives up the lock, so the unlink comes first: in the other order another simulator
    // could claim the file in between and have it removed under it.
    ~FolderClaim() {
        ::unlink(path_.c_str());
        ::close(fd_);
    }
    FolderClaim(const FolderClaim&) = delete;
    FolderClaim& operator=(const FolderClaim&) = delete;

  private:
    fs::path path_;
    int fd_ = -1;
};

// The links DIR/zn417-sim0 ...; removed again when the run ends.
class Links {
  public:
    // Also runs when make throws halfway, and removes the links made until then. A path that is no
    // longer a symbolic link is left alone, and the error codes keep the destructor from throwing.
    ~Links() {
        for (const auto& link : made_) {
            std::error_code ec;
            if (fs::is_symlink(fs::symlink_status(link, ec))) fs::remove(link, ec);
        }
    }
    void make(const fs::path& dir, const std::vector<std::string>& targets) {
        fs::create_directories(dir);
        // The folder's links belong to the simulator that holds its claim for the whole
        // run; links without a holder were left by a run that was killed.
        claim_ = std::make_unique<FolderClaim>(dir / ".zn417-sim.lock");
        for (std::size_t i = 0; i < targets.size(); ++i) {
            fs::path link = dir / ("zn417-sim" + std::to_string(i));
            // Looks at the link itself, so a dangling link to a terminal that is gone is still
            // found. Following it would report nothing there, and create_symlink would then fail
            // on the taken name.
            auto status = fs::symlink_status(link);
            if (fs::exists(status) || fs::is_symlink(status)) {
                // a link left by a run that was killed is replaced; anything else stays
                if (!fs::is_symlink(status)) {
                    throw fs::filesystem_error("not a symbolic link, left alone", link,
                                               std::make_error_code(std::errc::file_exists));
                }
                fs::remove(link);
            }
            fs::create_symlink(targets[i], link);
            made_.push_back(link);
        }
    }

  private:
    std::unique_ptr<FolderClaim> claim_;  // declared first: let go after the links are gone
    std::vector<fs::path> made_;
};

// Returns 0 after a stop by signal and 1 when something in the try block throws. The result of
// parseHex32 is not looked at here, so the options must have passed the checks in addSimCommand.
int runSim(const SimOptions& o) {
    sim::ChipConfig config;
    config.wifiMac1 = sim::ChipConfig::kFactoryWifiMac1;  // each chip its own, as from the factory
    config.hasFirmware = !o.noFirmware;
    config.usbLatencyMs = o.latencyMs;
    config.sendPercent = o.sendPercent;
    if (!o.jedec.empty()) parseHex32(o.jedec, config.jedec);  // checked by the option
    if (o.seedGiven) config.faults.seed = o.seed;
    sim::applyFaultSpec(o.faults, config.faults);  // checked by the option
    // Negative means --swap was not given, as the option accepts 0 to 3600; the spread is then
    // ignored. Seconds become whole milliseconds: 2.5 gives 2500, and the largest, 3600000, fits
    // an int.
    if (o.swapSeconds >= 0) {
        config.swap.awayMs = static_cast<int>(o.swapSeconds * 1000);
        config.swap.spreadMs = static_cast<int>(o.swapSpreadSeconds * 1000);
    }
    // Marks a chip listed with --keep by a negative away time in the configuration passed in, not
    // in the shared one.
    const auto keepChip = [&o](int i, sim::ChipConfig& own) {
        if (std::find(o.keptChips.begin(), o.keptChips.end(), i) != o.keptChips.end()) {
            own.swap.awayMs = -1;
        }
    };

    // SIGINT, SIGTERM and SIGUSR1 are taken by sigwait below: block them before the chip
    // threads start, so that they inherit the mask and the signal reaches this thread.
    sigset_t handled;
    sigemptyset(&handled);
    sigaddset(&handled, SIGINT);
    sigaddset(&handled, SIGTERM);
    sigaddset(&handled, SIGUSR1);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &handled, &previous);

    int code = 0;
    try {
        sim::SimFarm farm(o.chips, config, o.pace, keepChip);
        // Declared after farm and so destroyed before it: the links go while the terminals they
        // point to still exist.
        Links links;
        std::vector<std::string> paths = farm.paths();
        if (!o.linkDir.empty()) links.make(o.linkDir, paths);
        for (std::size_t i = 0; i < paths.size(); ++i) {
            std::string line = paths[i];
            if (!o.linkDir.empty()) {
                line += " " + (fs::path(o.linkDir) / ("zn417-sim" + std::to_string(i))).string();
            }
            std::printf("%s\n", line.c_str());  // a result: standard output
        }
        // Output to a pipe or file is normally held in a buffer; without the flush a script
        // waiting for the paths could see nothing while the simulator runs.
        std::cout.flush();
        std::fflush(stdout);
        std::fprintf(stderr,
                     "%d simulated chip(s) running; Ctrl-C stops them, SIGUSR1 power-cycles "
                     "them (pid %d)\n",
                     o.chips, static_cast<int>(::getpid()));
        // SIGUSR1 power-cycles the chips and waits again; the other two signals of the set end the
        // loop, and a failed sigwait is retried.
        for (;;) {
            int signal = 0;
            if (sigwait(&handled, &signal) != 0) continue;
            if (signal != SIGUSR1) break;
            farm.powerCycleAll();
            std::fprintf(stderr, "power-cycled the simulated chip(s)\n");
        }
        std::fprintf(stderr, "stopping the simulated chips\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zn417 sim: %s\n", e.what());
        code = 1;
    }
    // Links and farm are gone by now, however the block was left. A second Ctrl-C during the
    // teardown stays pending until here, so it cannot interrupt the removal of the links.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return code;
}

}  // namespace

// The callback keeps a reference to exitCode, so the caller's variable must still exist when the
// command line is parsed.
void addSimCommand(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<SimOptions>();
    CLI::App* cmd = app.add_subcommand(
        "sim",
        "Run simulated ZN417 chips on pseudo-terminals until interrupted (Ctrl-C or SIGTERM).\n"
        "Prints one line per chip: its device path (and its link with --link). Open that path\n"
        "with `zn417 burn --port PATH` or any serial tool. Like real chips they stay at the\n"
        "last rate a tool chose until power-cycled: SIGUSR1 (kill -USR1 PID) power-cycles\n"
        "every chip (flash and eFuse kept).");
    cmd->add_option("--chips", options->chips, "number of chips (1 to 64)")
        ->type_name("N")
        ->check(CLI::Range(1, 64))
        ->default_val(1);
    cmd->add_flag("--pace", options->pace,
                  "deliver bytes at the chip's baud rate (10 bits a byte), both ways, as a real "
                  "line does; without it bytes move as fast as the terminal allows");
    cmd->add_option("--send-percent", options->sendPercent,
                    "with --pace: the chip's bytes leave at P percent of its rate, as from a "
                    "chip or adapter that stalls between bytes (default 100)")
        ->type_name("P")
        ->check(CLI::Range(1, 100));
    cmd->add_option("--latency", options->latencyMs,
                    "hold the chip's bytes like a USB serial adapter with this latency timer: "
                    "they reach the tool when 62 have gathered or at the next tick of the timer "
                    "(16 is the default of common adapters; 0, the default here, holds nothing)")
        ->type_name("MS")
        ->check(CLI::Range(0, 1000));
    cmd->add_option("--fault", options->faults,
                    "faults every chip injects: a comma-separated list of the names below")
        ->type_name("SPEC")
        ->check([](const std::string& spec) -> std::string {
            // The parser takes a returned text as the error and an empty one as a pass, so a bad
            // list is refused before a chip starts.
            try {
                sim::parseFaultSpec(spec);
            } catch (const sim::FaultSpecError& e) {
                return e.what();
            }
            return {};
        });
    cmd->add_option("--link", options->linkDir,
                    "also make symbolic links DIR/zn417-sim0, DIR/zn417-sim1, ... to the device "
                    "paths (DIR is created; the links are removed at the end)")
        ->type_name("DIR");
    cmd->add_option("--jedec", options->jedec,
                    "JEDEC value the flash identification gives, hexadecimal (default 0x1540c8, a "
                    "2 MiB flash)")
        ->type_name("HEX")
        ->check([](const std::string& text) -> std::string {
            std::uint32_t v;
            return parseHex32(text, v) ? std::string() : "not a 32-bit hexadecimal number";
        });
    cmd->add_flag("--no-firmware", options->noFirmware,
                  "flash starts without the firmware magic (a blank chip: no meta mode)");
    // seedGiven tells an explicit seed from none: --seed 0 is passed on, while without the option
    // the configuration keeps its own default.
    cmd->add_option("--seed", options->seed,
                    "seed of the random faults; chip K uses seed+K (default 1)")
        ->type_name("N")
        ->each([options](const std::string&) { options->seedGiven = true; });
    cmd->add_option("--swap", options->swapSeconds,
                    "an operator swaps each chip after its burn: once the tool has left the "
                    "chip (nothing but looking for it for 0.8 s), the line is silent for SECONDS, "
                    "then a new chip answers (fresh flash, its own WIFI_MAC1)")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.0, 3600.0));
    cmd->add_option("--swap-spread", options->swapSpreadSeconds,
                    "with --swap: each swap takes up to SECONDS longer, drawn per swap, so the "
                    "chips do not swap in step (default 0)")
        ->type_name("SECONDS")
        ->check(CLI::Range(0.0, 3600.0));
    // 0 to 63 are the indexes possible with the 64 chips that --chips allows at most.
    cmd->add_option("--keep", options->keptChips,
                    "with --swap: chip K (0 = the first) is never swapped; repeatable")
        ->type_name("K")
        ->check(CLI::Range(0, 63));
    cmd->footer("Faults (--fault), P a probability from 0 to 1:\n" + sim::faultSpecHelp() +
                "Example: zn417 sim --chips 2 --link /tmp/zn417 --fault nak-first=2,drop=0.001");
    cmd->callback([options, &exitCode] { exitCode = runSim(*options); });
}

}  // namespace zn417::cli
