// `zn417 read`: the window's flash read-back for scripts. Works in the current
// folder like the window: download_cfg.ini is read (never created or saved).
// Exit codes: 0 the file holds the flash, 1 the read failed, 2 usage or input
// error, with nothing sent to the chip, 130/143 stopped by Ctrl-C/SIGTERM.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/cli/cli_output.h"
#include "app/cli/command_failure.h"
#include "app/cli/commands.h"
#include "app/cli/failure_text.h"
#include "app/cli/progress_view.h"
#include "app/cli/simulated_chips.h"
#include "app/cli/stop_signal.h"
#include "app/cli/up_front_checks.h"
#include "device/kept_areas.h"
#include "device/message_queue.h"
#include "device/port_event.h"
#include "device/port_session.h"
#include "device/serial_port.h"
#include "device/uart_imp.h"
#include "sim/simulated_chip.h"
#include "store/atomic_file.h"
#include "store/decimal_text.h"
#include "store/dltcfg.h"
#include "store/logging.h"
#include "store/utf8_path.h"
#include "store/writable_folder.h"

namespace zn417::cli {

namespace {

struct ReadOptions {
    std::string port;
    std::string out;
    std::optional<std::int64_t> size;
    std::optional<unsigned> baud;
    bool verify = false;
    int simulate = 0;
};

// Synchronises the chip on the opened port and reads its flash into o.out; the
// reason when it failed.
std::optional<std::string> readFlash(const ReadOptions& o, ResultOutput& io, SerialPort& port,
                                     const std::string& name, unsigned baud, std::size_t size) {
    MessageQueue queue;
    std::unique_ptr<UART_IMP> link;
    const StepFailure opened =
        stepFailureOf([&] { link = startPortSession(port, baud, 0, queue); });
    if (opened.failed()) return opened.resultText();
    if (stopSignal() != 0) return std::string("stopped before the read");
    if (!link->StartReadFlashData(o.out, size, o.verify)) return link->JobFailText();
    ReadProgress progress(io, name);
    std::optional<bool> success;
    while (!success) {
        // The dump stops at its next piece; what came is kept as OUT.partial.
        if (stopSignal() != 0) link->AbortJob();
        progress.show(link->readJob().percent());
        auto event = queue.waitTake(std::chrono::milliseconds(200));
        if (!event) continue;
        if (event->name == PortEventName::ReadFlashSuccess) success = true;
        if (event->name == PortEventName::ReadFlashFail) success = false;
    }
    link->WaitReadFlash();
    if (*success) progress.show(100);
    progress.finish();
    if (*success) return std::nullopt;
    return link->JobFailText();
}

int runRead(const ReadOptions& o) {
    ResultOutput io;
    // The file is checked before the chip is touched: a device, a FIFO or a
    // folder is never replaced by the read-back.
    if (std::string why = failureReason([&] { (void)resolveWriteTarget(o.out); }); !why.empty())
        refuse(why);
    // A dump takes long; the file must have somewhere to go before it starts.
    if (const Failure why = folderWriteProblem(utf8Path(o.out)); why.failed()) {
        errorLine(o.out + ": " + why.english() + ", nothing sent");
        return kExitUsage;
    }
    if (o.port.empty() && o.simulate == 0) {
        errorLine("no port given (--port PATH or --simulate N)");
        return kExitUsage;
    }
    DLTCFG cfg(DLTCFG::LoadOnly{});
    if (const Failure why = settingsProblem(cfg); why.failed()) {
        errorLine(why.english());
        return kExitUsage;
    }
    const unsigned baud = workingBaudrate(cfg, o.baud);
    if (o.size) cfg.SetCfgByName("BinFileSize", std::to_string(*o.size));
    auto size = parseDecimal(cfg.ReadCfgByName("BinFileSize"));
    if (!size || *size <= 0 || static_cast<std::uint64_t>(*size) > kMaxFlashSize) {
        errorLine("read size must be 1 to 16777216 bytes");
        return kExitUsage;
    }

    SetLoggingLevel(cfg);
    catchStopSignals();
    std::unique_ptr<sim::SimFarm> farm;
    std::string name = o.port;
    if (name.empty()) {
        farm = std::make_unique<sim::SimFarm>(o.simulate);
        name = farm->paths().front();
    }
    SerialPort port;
    if (!openEveryPort({&port}, {name}, baud)) return kExitUsage;
    auto failure = readFlash(o, io, port, name, baud, static_cast<std::size_t>(*size));
    io.line(failure ? name + ": fail: " + *failure : name + ": success");
    if (int signal = stopSignal(); signal != 0) return exitCodeOfSignal(signal);
    return failure ? kExitDeviceFailure : kExitOk;
}

}  // namespace

void addReadCommand(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<ReadOptions>();
    auto* read = app.add_subcommand("read", "read a chip's flash into a file");
    read->add_option("--port", options->port, "serial port");
    read->add_option("--out", options->out,
                     "file to write; a symbolic link is followed, a device or FIFO refused")
        ->required();
    read->add_option("--size", options->size,
                     "bytes to read. Default: BinFileSize in download_cfg.ini; without it, "
                     "2097152");
    read->add_option("--baud", options->baud,
                     "working baud rate. Default: SetBaudrate in download_cfg.ini; without it, "
                     "921600");
    read->add_flag("--verify", options->verify,
                   "read the flash twice and fail, naming the first differing offset, when "
                   "the two reads differ");
    read->add_option("--simulate", options->simulate,
                     "start N simulated chips and use the first when no port is given")
        ->check(CLI::Range(1, kMaxSimulated));
    read->callback([options, &exitCode] { exitCode = runRead(*options); });
}

}  // namespace zn417::cli
