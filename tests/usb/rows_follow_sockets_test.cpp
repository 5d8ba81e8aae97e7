// The window's rows against USB adapters whose names swap between two starts: a row
// follows the socket it was opened at. The rows run in a child of this program under
// the rig's environment (umockdev's preload); the adapters and chips stay here.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "child_process.h"
#include "integration/app/cli_runner.h"
#include "station/gui.h"
#include "tests/emulated_chip/emulated_chip.h"
#include "unit/station/recording_view.h"
#include "usb_rig/usb_adapter_rig.h"

namespace zn417 {
namespace {

using test::UsbAdapter;

const char* phase() {
    return std::getenv("ZN417_ROWS_PHASE");
}

// The child's side: one start of the window's layer in the working folder.
TEST(RowsUnderAdapters, Phase) {
    if (phase() == nullptr) GTEST_SKIP() << "run by RowsFollowSockets in a child";
    test::RecordingView view;
    GuiOptions options;
    options.extraPorts = {"usb:1-2.3", "usb:1-9"};  // `--port usb:...`: listed while occupied
    GUI gui(view, options);
    if (std::string(phase()) == "first") {
        // The operator chooses the FTDI and opens it: the row remembers its socket.
        gui.processPortChoice(0, "/dev/ttyUSB1");
        gui.processOpenCloseUartButton(0);
        ASSERT_TRUE(gui.row(0).UartStat());
        EXPECT_EQ(gui.settings().ReadCfgByName("SetComLocation1"), "1-2.4");
        gui.processOpenCloseUartButton(0);
    } else {
        // After the swap the FTDI is ttyUSB0: the row takes it, says so, and opens it.
        EXPECT_EQ(gui.row(0).COM(), "/dev/ttyUSB0");
        EXPECT_EQ(gui.settings().ReadCfgByName("SetComPort1"), "/dev/ttyUSB0");
        EXPECT_EQ(view.statuses[0].text, "USB 位置 1-2.4 的端口现为 /dev/ttyUSB0");
        // Both windows' lists show what each port is; the row takes the name.
        const std::vector<PortEntry> entries{
            {"/dev/ttyUSB0", "/dev/ttyUSB0 · FT232R · USB 1-2.4"},
            {"/dev/ttyUSB1", "/dev/ttyUSB1 · CH340 · USB 1-2.3"},
            {"usb:1-2.3", "usb:1-2.3 · /dev/ttyUSB1 · CH340 · USB 1-2.3"}};
        EXPECT_EQ(gui.portEntries(), entries);
        gui.processOpenCloseUartButton(0);
        EXPECT_TRUE(gui.row(0).UartStat());
    }
    gui.CloseWindowsHdl();
}

class RowsFollowSockets : public test::CliRunner {
  protected:
    void SetUp() override {
        if (phase() != nullptr) GTEST_SKIP() << "the child's side";
        if (std::string why = test::UsbAdapterRig::unavailable(); !why.empty()) GTEST_SKIP() << why;
        CliRunner::SetUp();
        rig = std::make_unique<test::UsbAdapterRig>();
    }
    void TearDown() override {
        chips.clear();
        rig.reset();
        if (!dir.empty()) CliRunner::TearDown();
    }
    void plugIn(const UsbAdapter& adapter, std::uint8_t tag) {
        rig->add(adapter);
        test::EmulatedChipOptions options;
        options.hostRate = rig->hostRate(adapter.name);
        options.seed = tag;
        chips[tag] = std::make_unique<test::EmulatedChip>(rig->masterFd(adapter.name), options);
    }
    // The window's layer started in a child under the adapters.
    int startWindow(const std::string& name) {
        std::vector<std::string> env = rig->environment();
        env.push_back("ZN417_ROWS_PHASE=" + name);
        const pid_t pid = test::ChildProcess()
                              .environment(env)
                              .workIn(dir)
                              .writeTo(1, dir / ("rows-" + name + ".txt"))
                              .writeTo(2, dir / ("rows-" + name + ".err"))
                              .start({std::filesystem::read_symlink("/proc/self/exe").string(),
                                      "--gtest_filter=RowsUnderAdapters.Phase"});
        int status = 0;
        if (pid <= 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }
    std::string childOutput(const std::string& name) {
        return test::readText(dir / ("rows-" + name + ".txt"));
    }

    std::unique_ptr<test::UsbAdapterRig> rig;
    std::map<std::uint8_t, std::unique_ptr<test::EmulatedChip>> chips;
};

TEST_F(RowsFollowSockets, ARowTakesTheDeviceAtItsSocketAfterTheNamesSwap) {
    const UsbAdapter ch340{"ttyUSB0", "1-2.3", "1a86", "7523", "", "USB Serial", "", {}};
    const UsbAdapter ftdi{"ttyUSB1", "1-2.4", "0403", "6001", "FTDI", "FT232R", "A5", {}};
    plugIn(ch340, 1);
    plugIn(ftdi, 2);
    ASSERT_EQ(startWindow("first"), 0) << childOutput("first");

    chips.clear();
    rig->remove("ttyUSB0");
    rig->remove("ttyUSB1");
    UsbAdapter ftdiNow = ftdi;
    ftdiNow.name = "ttyUSB0";
    UsbAdapter ch340Now = ch340;
    ch340Now.name = "ttyUSB1";
    plugIn(ftdiNow, 3);
    plugIn(ch340Now, 4);
    ASSERT_EQ(startWindow("second"), 0) << childOutput("second");
    const std::string out = childOutput("second");
    EXPECT_NE(out.find("COM1: the adapter at USB 1-2.4 is /dev/ttyUSB0 now (was /dev/ttyUSB1)"),
              std::string::npos)
        << out;
    // The row's open switched the FTDI's chip to the working rate; the other never heard.
    EXPECT_GE(chips[3]->counters().rateSwitches, 1u);
    EXPECT_EQ(chips[4]->counters().syncs, 0u);
}

}  // namespace
}  // namespace zn417
