// emulated_chip --link PATH [--wifi-mac1 MAC] [--garble-above RATE] [--seed N] [--paced]
// [--revert-rate-ms N] [--verbose]
// Serves one emulated chip on a new pseudo-terminal whose slave PATH links to, until
// SIGINT or SIGTERM. SIGUSR1 power-cycles the chip. --verbose prints every command line
// the chip takes and every change of its state; --paced gives every byte its wire time;
// --revert-rate-ms N makes a chip that goes back to auto-baud when no command it knows
// follows a rate switch within N ms.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "tests/emulated_chip/emulated_chip.h"

namespace {

// Returns the exit status for a bad command line, so callers can return its result directly;
// failures to set up the terminal or link give 1.
int usage(const char* why) {
    std::cerr << "emulated_chip: " << why << "\n"
              << "usage: emulated_chip --link PATH [--wifi-mac1 aa:bb:cc:dd:ee:ff]"
                 " [--garble-above RATE] [--seed N] [--paced] [--revert-rate-ms N] [--verbose]\n";
    return 2;
}

// %2x also takes a single digit, so the length check is what refuses "2:0:0:0:0:2a". The trailing
// %c would raise the count to 7 if anything followed the sixth field.
bool parseMac(const std::string& text, std::array<std::uint8_t, 6>& mac) {
    unsigned b[6];
    char tail;
    if (text.size() != 17 || std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1],
                                         &b[2], &b[3], &b[4], &b[5], &tail) != 6)
        return false;
    for (int i = 0; i < 6; ++i) mac[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(b[i]);
    return true;
}

// strtoull reports overflow only through errno, which it never clears, hence the reset. The check
// of *end refuses "12x".
bool parseNumber(const std::string& text, unsigned long long& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text.c_str(), &end, 10);
    return !text.empty() && *end == '\0' && errno == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string link;
    int revertRateMs = 0;
    zn417::test::EmulatedChipOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--paced") {
            options.paced = true;
            continue;
        }
        if (arg == "--verbose") {
            options.log = [](const std::string& what) { std::cout << what << std::endl; };
            continue;
        }
        // The options without a value have already gone on to the next turn, so whatever gets here
        // must be followed by one.
        if (i + 1 >= argc) return usage(("missing value of " + arg).c_str());
        std::string value = argv[++i];
        unsigned long long number = 0;
        if (arg == "--link") {
            link = value;
        } else if (arg == "--wifi-mac1") {
            std::array<std::uint8_t, 6> mac{};
            if (!parseMac(value, mac)) return usage("--wifi-mac1 takes aa:bb:cc:dd:ee:ff");
            options.wifiMac1 = mac;
        } else if (arg == "--garble-above") {
            // The upper bound keeps the cast to unsigned from losing digits; the one for
            // milliseconds does the same for int.
            if (!parseNumber(value, number) || number > 100000000)
                return usage("--garble-above takes a rate");
            options.garbleAbove = static_cast<unsigned>(number);
        } else if (arg == "--revert-rate-ms") {
            if (!parseNumber(value, number) || number > 600000)
                return usage("--revert-rate-ms takes milliseconds");
            revertRateMs = static_cast<int>(number);
        } else if (arg == "--seed") {
            if (!parseNumber(value, number)) return usage("--seed takes a number");
            options.seed = number;
        } else {
            return usage(("unknown option " + arg).c_str());
        }
    }
    if (link.empty()) return usage("--link is required");
    // Waits until all options are read, since --seed may come after --revert-rate-ms. With 0 the
    // personality stays unset and the chip draws it from the seed itself.
    if (revertRateMs > 0) {
        auto personality = zn417::test::ChipPersonality::fromSeed(options.seed);
        personality.revertRateAfterMs = revertRateMs;
        options.personality = personality;
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    // Threads inherit the mask. sigwait() needs these signals blocked in every thread, or one
    // delivered to the chip's thread would take its default action and end the process.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the chip's thread starts

    zn417::test::Pty pty;
    try {
        pty = zn417::test::openPty();
    } catch (const std::exception& e) {
        std::cerr << "emulated_chip: " << e.what() << "\n";
        return 1;
    }
    // lstat looks at the link itself, so a dangling one left by an earlier run is found and
    // replaced. A regular file or a directory is refused rather than removed.
    struct stat existing {};
    if (lstat(link.c_str(), &existing) == 0) {
        if (!S_ISLNK(existing.st_mode)) return usage("--link names something that is not a link");
        ::unlink(link.c_str());
    }
    if (symlink(pty.slavePath.c_str(), link.c_str()) != 0) {
        std::cerr << "emulated_chip: cannot link " << link << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    int master = pty.master;
    options.hostRate = [master] { return zn417::test::terminalRate(master); };
    int exitCode = 0;
    {
        // The inner scope makes the destructor join the chip's thread before the master is closed
        // below; the thread must not poll a closed descriptor.
        zn417::test::EmulatedChip chip(master, options);
        // Comes after the link exists and the chip's thread has started, and is flushed at once,
        // so a script can wait for this line before it opens PATH.
        std::cout << link << " -> " << pty.slavePath << std::endl;
        for (;;) {
            int signal = 0;
            if (sigwait(&signals, &signal) != 0) {
                exitCode = 1;
                break;
            }
            // SIGINT and SIGTERM leave the loop and go through the cleanup; SIGUSR1 restarts the
            // chip and waits again.
            if (signal != SIGUSR1) break;
            chip.powerCycle();
        }
    }
    ::unlink(link.c_str());
    ::close(master);
    return exitCode;
}
