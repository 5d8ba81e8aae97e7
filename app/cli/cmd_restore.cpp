// `zn417 restore`: writes the kept areas that a full burn saved to disk back into
// a chip through its meta mode, each confirmed by the chip, for a burn that
// failed after the erase.
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/cli_output.h"
#include "app/cli/commands.h"
#include "app/cli/stop_signal.h"
#include "app/cli/up_front_checks.h"
#include "device/kept_area_files.h"
#include "device/message_queue.h"
#include "device/port_error.h"
#include "device/port_session.h"
#include "device/serial_port.h"
#include "device/uart_imp.h"
#include "store/dltcfg.h"
#include "store/logging.h"
#include "store/utf8_path.h"

namespace zn417::cli {

namespace {

struct RestoreOptions {
    std::string port;
    std::vector<std::string> files;
    std::optional<unsigned> baud;
};

int runRestore(const RestoreOptions& o) {
    ResultOutput io;
    // Everything is checked before the port opens: a mistake sends nothing.
    std::vector<std::filesystem::path> files;
    for (const auto& file : o.files) files.push_back(utf8Path(file));
    std::vector<MetaItem> areas;
    try {
        areas = loadKeptAreas(files);
    } catch (const std::exception& e) {
        errorLine(std::string(e.what()) + "; nothing sent");
        return kExitUsage;
    }
    DLTCFG cfg(DLTCFG::LoadOnly{});
    if (std::string why = cfg.loadProblem(); !why.empty()) {
        errorLine("settings file unusable, nothing sent: " + why);
        return kExitUsage;
    }
    unsigned baud = 0;
    try {
        baud = workingBaudrate(cfg, o.baud);
    } catch (const std::invalid_argument& e) {
        errorLine(std::string(e.what()) + "; nothing sent");
        return kExitUsage;
    }
    SetLoggingLevel(cfg);
    // A stop never cuts a write-back short: an area half written is lost on the
    // chip. The one under way is finished, and the report says so.
    catchStopSignals();

    SerialPort port;
    MessageQueue queue;
    std::unique_ptr<UART_IMP> link;
    try {
        link = openPortSession(port, o.port, baud, 0, queue);
    } catch (const PortError& e) {
        errorLine(o.port + ": " + e.what() + "; nothing sent");
        return kExitUsage;
    } catch (const std::exception& e) {
        io.line(o.port + ": failed: " + e.what());
        return kExitDeviceFailure;
    }
    if (int signal = stopSignal(); signal != 0) {
        io.line(o.port + ": stopped on request before the write-back; nothing written");
        return exitCodeOfSignal(signal);
    }
    std::string written;
    for (const auto& item : areas) {
        written += fmt::format("{}{} ({} bytes)", written.empty() ? "" : ", ", item.area,
                               item.data.size());
    }
    std::string result = o.port + ": restored " + written;
    int exitCode = kExitOk;
    try {
        if (!link->RestoreAreas(areas)) {
            result = o.port + ": failed: Enter Meta fails; nothing written";
            exitCode = kExitDeviceFailure;
        }
    } catch (const std::exception& e) {
        result = o.port + ": failed: " + e.what();
        exitCode = kExitDeviceFailure;
    }
    if (int signal = stopSignal(); signal != 0) {
        io.line(result + " (stopped on request: the write-back under way was finished first)");
        return exitCodeOfSignal(signal);
    }
    io.line(result);
    return exitCode;
}

}  // namespace

void addRestoreCommand(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<RestoreOptions>();
    auto* restore = app.add_subcommand(
        "restore", "write kept areas saved by a failed full burn back into a chip");
    restore->footer(
        "A full burn that keeps areas saves each one before the erase, in the current folder, "
        "as AREA_CHIP_TIME.bin: the area's raw bytes, the area named by the file name's "
        "beginning (rf_AABBCCDDEEFF_20261215-153000.bin holds rf). The chip must carry "
        "firmware (meta mode).\nExit status: 0 every area confirmed by the chip; 1 the chip "
        "failed or did not confirm an area; 2 usage or input error, nothing sent; 130/143 "
        "Ctrl-C/SIGTERM (a write-back under way is finished first).\n");
    restore->add_option("--port", options->port, "serial port")->required();
    restore->add_option("--from", options->files, "saved area files (one per area)")
        ->required()
        ->expected(1, -1);
    restore->add_option("--baud", options->baud,
                        "working baud rate. Default: SetBaudrate in download_cfg.ini; without "
                        "it, 921600");
    restore->callback([options, &exitCode] { exitCode = runRestore(*options); });
}

}  // namespace zn417::cli
