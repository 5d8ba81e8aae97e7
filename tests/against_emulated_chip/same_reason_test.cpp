// A chip that fails is recorded with the same reason and kind whichever front end burned
// it: the command line's trace and the window's (its operator layer, driven as the window
// drives it, headless) against a chip that is not our simulator.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "station/gui.h"
#include "tests/against_emulated_chip/against_emulated_chip.h"
#include "unit/station/preset_settings.h"
#include "unit/station/recording_view.h"

namespace zn417::test {
namespace {

nlohmann::json onlyLineOf(const std::filesystem::path& trace) {
    const std::string text = slurp(trace);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    return nlohmann::json::parse(text.substr(0, text.find('\n')), nullptr, false);
}

// The window's station in a folder of its own (its settings, record and trace live in
// the current folder), burning one chip in its first row.
nlohmann::json windowTraceOf(const std::filesystem::path& folder, const std::string& port,
                             const std::filesystem::path& firmware, bool burnAll) {
    std::filesystem::create_directories(folder);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    presetSettings({{"SetTraceFile", "trace.jsonl"}});
    {
        RecordingView view;
        GuiOptions options;
        options.extraPorts = {port};
        GUI gui(view, options);
        view.files.push_back(firmware.string());
        gui.processImageOpenButten();
        gui.processBurnModeChoice(burnAll ? 0 : 1);
        gui.processPortChoice(0, port);
        gui.processOpenCloseUartButton(0);
        EXPECT_TRUE(gui.row(0).UartStat()) << (view.errors().empty() ? "" : view.errors()[0]);
        gui.processStartDownload();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        do {
            gui.processThreadMsg();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (gui.burnStarted() && std::chrono::steady_clock::now() < end);
        EXPECT_FALSE(gui.burnStarted());
        EXPECT_EQ(view.failures, 1);
    }
    std::filesystem::current_path(previous);
    return onlyLineOf(folder / "trace.jsonl");
}

TEST_F(AgainstEmulatedChip, AFailedChipHasTheSameReasonInTheCommandLinesTraceAndTheWindows) {
    struct Case {
        std::string mode;
        std::size_t imageSize;
        std::string kind;
        std::string reason;
    };
    const Case cases[] = {
        // The flash is too small: found after the chip named its flash, before the erase.
        {"all", kFlashSize + 4096, "image_too_big",
         "image is 2101248 bytes, the flash holds "
         "2097152 bytes"},
        // A blank chip has no firmware to update in place.
        {"xip", 4096, "fw_not_exist", "FW isn't Exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const auto firmware = image(c.imageSize, 7, c.mode + ".bin");
        ChipOnPty line(chip(11));
        const auto cliTrace = dir / (c.mode + "_cli.jsonl");
        const auto run = runTool(dir, {"burn", "--port", line.port(), "--image", firmware.string(),
                                       "--mode", c.mode, "--trace", cliTrace.string()});
        EXPECT_EQ(run.exitCode, 1) << describe(run);
        line.chip->powerCycle();
        const auto cli = onlyLineOf(cliTrace);
        const auto window =
            windowTraceOf(dir / (c.mode + "_window"), line.port(), firmware, c.mode == "all");

        EXPECT_EQ(cli.value("reason", ""), c.reason) << cli.dump();
        EXPECT_EQ(window.value("reason", ""), c.reason) << window.dump();
        EXPECT_EQ(cli.value("failure_kind", ""), c.kind) << cli.dump();
        EXPECT_EQ(window.value("failure_kind", ""), c.kind) << window.dump();
    }
}

}  // namespace
}  // namespace zn417::test
