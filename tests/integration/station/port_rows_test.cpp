// The rows' port lists against simulated chips: a row keeps the port it opened,
// and the ports chosen come back at the next start while the system lists them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "integration/device/sim_rig.h"
#include "sim/simulated_chip.h"
#include "station/gui.h"
#include "unit/station/recording_view.h"

namespace zn417::test {
namespace {

struct RowsRig {
    explicit RowsRig(int chips) : farm(chips, quickChip()) {}

    // A start of the window, with `listed` as every port the system reports.
    GUI& start(const std::vector<std::string>& listed) {
        gui.reset();
        view = RecordingView();
        GuiOptions options;
        options.extraPorts = listed;
        gui = std::make_unique<GUI>(view, options);
        return *gui;
    }

    std::string port(int chip) { return farm.chip(chip).devicePath(); }

    WorkDir work;  // first: the layer's files live here
    sim::SimFarm farm;
    RecordingView view;
    std::unique_ptr<GUI> gui;
};

TEST(StationPortRows, AnOpenRowKeepsItsPortAndBurnsTheOneItShows) {
    RowsRig rig(2);
    GUI& gui = rig.start(rig.farm.paths());
    gui.processPortChoice(0, rig.port(1));
    EXPECT_TRUE(rig.view.controls.rows[0].portList.enabled);
    gui.processOpenCloseUartButton(0);
    ASSERT_TRUE(gui.row(0).UartStat());
    EXPECT_FALSE(rig.view.controls.rows[0].portList.enabled);
    EXPECT_TRUE(rig.view.controls.rows[1].portList.enabled);  // a closed row still chooses

    // A choice that reaches the layer anyway (a view that let it through) is refused
    // and the list shows the open port again.
    gui.processPortChoice(0, rig.port(0));
    EXPECT_EQ(gui.row(0).COM(), rig.port(1));
    EXPECT_EQ(rig.view.controls.rows[0].port, rig.port(1));
    EXPECT_EQ(gui.settings().ReadCfgByName("SetComPort1"), rig.port(1));

    gui.processOpenCloseUartButton(0);  // closed: the list takes a choice again
    EXPECT_TRUE(rig.view.controls.rows[0].portList.enabled);
    gui.processPortChoice(0, rig.port(0));
    EXPECT_EQ(gui.row(0).COM(), rig.port(0));
}

TEST(StationPortRows, ChosenPortsComeBackAtTheNextStartWhileListedAndNothingOpens) {
    RowsRig rig(3);
    GUI& first = rig.start(rig.farm.paths());
    first.processPortChoice(0, rig.port(2));
    first.processPortChoice(5, rig.port(0));
    first.processPortChoice(7, rig.port(1));
    // On disk at once: a crash before the window closes loses no choice.
    const std::string saved = readFile(rig.work.path() / "download_cfg.ini");
    EXPECT_NE(saved.find("setcomport1 = " + rig.port(2)), std::string::npos) << saved;
    EXPECT_NE(saved.find("setcomport8 = " + rig.port(1)), std::string::npos) << saved;
    rig.gui.reset();  // no close handler: as after a crash

    // The next morning chip 1's adapter is not plugged in.
    GUI& next = rig.start({rig.port(0), rig.port(2)});
    EXPECT_EQ(rig.view.controls.rows[0].port, rig.port(2));
    EXPECT_EQ(rig.view.controls.rows[5].port, rig.port(0));
    EXPECT_EQ(rig.view.controls.rows[7].port, "");
    EXPECT_EQ(rig.view.controls.rows[1].port, "");
    for (int i = 0; i < GUI::UART_NUM; ++i) EXPECT_FALSE(next.row(i).UartStat()) << i;
    // The gone port's key stays for the day its adapter is back.
    EXPECT_EQ(next.settings().ReadCfgByName("SetComPort8"), rig.port(1));

    rig.start(rig.farm.paths());
    EXPECT_EQ(rig.view.controls.rows[7].port, rig.port(1));
}

TEST(StationPortRows, ADeviceNamedOnTheCommandLineWinsOverARememberedOne) {
    RowsRig rig(2);
    rig.start(rig.farm.paths()).processPortChoice(1, rig.port(0));
    rig.gui.reset();
    GuiOptions options;
    options.extraPorts = rig.farm.paths();
    options.preselectedPorts = {rig.port(0)};  // row 1 takes the device row 2 had
    rig.view = RecordingView();
    rig.gui = std::make_unique<GUI>(rig.view, options);
    EXPECT_EQ(rig.view.controls.rows[0].port, rig.port(0));
    EXPECT_EQ(rig.view.controls.rows[1].port, "");  // never one port in two rows
}

}  // namespace
}  // namespace zn417::test
