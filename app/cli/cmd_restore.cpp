// `zn417 restore`: writes the kept areas that a full burn saved to disk back into
// the chip they were saved from through its meta mode, each confirmed by the chip
// and read back, for a burn that failed after the erase.
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/cli_output.h"
#include "app/cli/command_failure.h"
#include "app/cli/commands.h"
#include "app/cli/failure_text.h"
#include "app/cli/stop_signal.h"
#include "app/cli/up_front_checks.h"
#include "device/chip_mac.h"
#include "device/kept_area_files.h"
#include "device/message_queue.h"
#include "device/port_error.h"
#include "device/port_session.h"
#include "device/serial_port.h"
#include "device/uart_imp.h"
#include "store/console.h"
#include "store/dltcfg.h"
#include "store/logging.h"
#include "store/utf8_path.h"

namespace zn417::cli {

namespace {

struct RestoreOptions {
    std::string port;
    std::vector<std::string> files;
    std::optional<unsigned> baud;
    bool otherChip = false;
};

// The one chip the files name, "" when they name none (files of the earlier form
// named by their port); throws std::runtime_error when they name two.
std::string chipOfFiles(const std::vector<std::filesystem::path>& files) {
    std::string chip;
    for (const auto& file : files) {
        auto name = parseKeptAreaFileName(file);
        std::string its = name && keptAreaChipNamesOneChip(name->chip) ? name->chip : "";
        if (file != files.front() && its != chip) {
            throw std::runtime_error("the files are of different chips");
        }
        chip = its;
    }
    return chip;
}

// Why the chip on the port must not take the files ("" when it may): areas are
// bound to their chip, another chip's RF calibration would spoil this one's.
std::string otherChipProblem(UART_IMP& link, const std::string& filesChip) {
    std::string chip;
    if (std::string why = failureReason([&] { chip = keptAreaChipOfMac(readWifiMac1(link)); });
        !why.empty())
        return "the chip's WIFI_MAC1 could not be read (" + why + ")";
    if (filesChip.empty()) return "the files name no chip, the chip on the port is " + chip;
    if (filesChip != chip) {
        return "the files are chip " + filesChip + "'s, the chip on the port is " + chip;
    }
    return "";
}

// What the files and the settings give, checked before the port opens.
struct RestoreInput {
    std::vector<KeptArea> areas;
    std::string filesChip;
    unsigned baud = 0;
};

// The files and the settings; a mistake refuses the command, nothing sent.
RestoreInput checkedInput(const RestoreOptions& o) {
    RestoreInput input;
    std::vector<std::filesystem::path> files;
    for (const auto& file : o.files) files.push_back(utf8Path(file));
    if (std::string why = failureReason([&] {
            input.areas = loadKeptAreas(files);
            input.filesChip = chipOfFiles(files);
        });
        !why.empty())
        refuse(why + "; nothing sent");
    DLTCFG cfg(DLTCFG::LoadOnly{});
    if (std::string why = cfg.loadProblem(); !why.empty())
        refuse("settings file unusable, nothing sent: " + why);
    input.baud = workingBaudrate(cfg, o.baud, "; nothing sent");
    SetLoggingLevel(cfg);
    return input;
}

// The areas as the result line names them: "rf (512 bytes), ...".
std::string areasWritten(const std::vector<KeptArea>& areas) {
    std::string written;
    for (const auto& item : areas) {
        written += fmt::format("{}{} ({} bytes)", written.empty() ? "" : ", ", item.area,
                               item.data.size());
    }
    return written;
}

struct RestoreOutcome {
    std::string line;
    int exitCode = kExitOk;
};

// Writes the areas through meta mode and reads them back.
RestoreOutcome writeBack(UART_IMP& link, const std::string& portName,
                         const std::vector<KeptArea>& areas) {
    RestoreOutcome outcome{portName + ": restored and read back " + areasWritten(areas)};
    const std::string thrown = failureReason([&] {
        if (!link.RestoreAreas(areas)) {
            outcome = {portName + ": failed: Enter Meta fails; nothing written",
                       kExitDeviceFailure};
        } else if (const Failure why = link.ProveAreas(areas); why.failed()) {
            outcome = {portName + ": failed: " + why.english(), kExitDeviceFailure};
        }
    });
    if (!thrown.empty()) outcome = {portName + ": failed: " + thrown, kExitDeviceFailure};
    return outcome;
}

int runRestore(const RestoreOptions& o) {
    ResultOutput io;
    const RestoreInput input = checkedInput(o);
    // A stop never cuts a write-back short: an area half written is lost on the
    // chip. The one under way is finished, and the report says so.
    catchStopSignals();

    SerialPort port;
    MessageQueue queue;
    std::unique_ptr<UART_IMP> link;
    const StepFailure opened =
        stepFailureOf([&] { link = openPortSession(port, o.port, input.baud, 0, queue); });
    if (opened.ofThePort) refuse(o.port + ": " + opened.text() + "; nothing sent");
    if (opened.failed())
        throw CommandFailure(kExitDeviceFailure, o.port + ": failed: " + opened.text(),
                             CommandFailure::Line::result);
    if (int signal = stopSignal(); signal != 0) {
        io.line(o.port + ": stopped on request before the write-back; nothing written");
        return exitCodeOfSignal(signal);
    }
    if (std::string why = otherChipProblem(*link, input.filesChip); !why.empty()) {
        if (!o.otherChip) {
            errorLine(o.port + ": " + why +
                      "; nothing sent (--other-chip writes them into this chip all the same)");
            return kExitUsage;
        }
        consoleLine(o.port + ": " + why + "; written all the same (--other-chip)");
    }
    const RestoreOutcome outcome = writeBack(*link, o.port, input.areas);
    if (int signal = stopSignal(); signal != 0) {
        io.line(outcome.line +
                " (stopped on request: the write-back under way was finished first)");
        return exitCodeOfSignal(signal);
    }
    io.line(outcome.line);
    return outcome.exitCode;
}

}  // namespace

void addRestoreCommand(CLI::App& app, int& exitCode) {
    auto options = std::make_shared<RestoreOptions>();
    auto* restore = app.add_subcommand(
        "restore", "write kept areas saved by a failed full burn back into a chip");
    restore->footer(
        "A full burn that keeps areas saves each one before the erase, in the current folder, "
        "as AREA_CHIP_PORT_TIME_SIZE.bin: the area's raw bytes, the area named by the file "
        "name's beginning, CHIP the chip's WIFI_MAC1 (rf_AABBCCDDEEFF_ttyUSB0_20261215-153000-"
        "1a2b_512.bin holds rf, 512 bytes). Files of the earlier form AREA_CHIP_TIME.bin are "
        "read too. The files go only into their own chip (its WIFI_MAC1 is read first) and "
        "only whole (the size in the name). The chip must carry firmware (meta mode).\nExit "
        "status: 0 every area confirmed by the chip and read back as written; 1 the chip "
        "failed, did not confirm an area or reads back other bytes; 2 usage or input error, "
        "another chip's files or a damaged file: nothing sent; 130/143 Ctrl-C/SIGTERM (a "
        "write-back under way is finished first).\n");
    restore->add_option("--port", options->port, "serial port")->required();
    restore->add_option("--from", options->files, "saved area files (one per area)")
        ->required()
        ->expected(1, -1);
    restore->add_flag("--other-chip", options->otherChip,
                      "write the files even though they are another chip's (or name none)");
    restore->add_option("--baud", options->baud,
                        "working baud rate. Default: SetBaudrate in download_cfg.ini; without "
                        "it, 921600");
    restore->callback([options, &exitCode] { exitCode = runRestore(*options); });
}

}  // namespace zn417::cli
