// zn417-download-tool: the operator window. Without arguments it works on the
// system's serial ports in the current folder; --simulate N adds N simulated
// chips and --port PATH a device the system does not list.
#include <CLI/CLI.hpp>
#include <QApplication>
#include <memory>
#include <string>
#include <vector>

#include "sim/simulated_chip.h"
#include "ui/qt_station_view.h"
#include "ui/qt_translation.h"

int main(int argc, char** argv) {
    CLI::App cli{"ZN417 Download Tool: burns firmware into up to eight ZN417 chips."};
    int simulate = 0;
    std::vector<std::string> ports;
    cli.add_option("--simulate", simulate,
                   "start N simulated chips in this process and list their device paths in "
                   "every row's port list")
        ->check(CLI::Range(0, 16));
    cli.add_option("--port", ports,
                   "also list this device path in every row (a pseudo-terminal, a network "
                   "serial bridge); repeatable")
        ->allow_extra_args(false);
    cli.allow_extras();  // Qt's own options (-platform, -style, ...) go to Qt
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return cli.exit(e);  // --help works without a display
    }
    QApplication app(argc, argv);
    zn417::loadQtChineseTranslation(app);

    // The chips outlive the window object, which joins every job that uses them.
    std::unique_ptr<zn417::sim::SimFarm> farm;
    zn417::GuiOptions options;
    options.extraPorts = ports;
    if (simulate > 0) {
        zn417::sim::ChipConfig chips;
        chips.wifiMac1 =
            zn417::sim::ChipConfig::kFactoryWifiMac1;  // each its own, as from the factory
        farm = std::make_unique<zn417::sim::SimFarm>(simulate, chips, true);
        for (const auto& path : farm->paths()) options.extraPorts.push_back(path);
        options.preselectedPorts = farm->paths();  // rows 1..N start on chips 1..N
    }
    zn417::QtStationView window(options);
    return window.run();
}
