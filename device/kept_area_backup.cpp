// The full burn's safety net for the kept areas: saved to disk before the erase,
// written back when the burn fails after it, and named in the failure text, so
// that a chip's calibration is never held only in memory.
#include <chrono>
#include <string>
#include <thread>

#include "device/chip_mac.h"
#include "device/kept_area_files.h"
#include "device/port_error.h"
#include "device/scoped_flag.h"
#include "device/uart_imp.h"
#include "store/console.h"
#include "store/utf8_path.h"

namespace zn417 {

namespace {

// A stop in the window closes the port and opens it again under the job.
constexpr auto kReopenWait = std::chrono::seconds(1);

// An eFuse that was never programmed reads the same on every chip: such a MAC
// would give two chips one file name.
bool namesOneChip(const std::string& chip) {
    return chip.find_first_not_of('0') != std::string::npos &&
           chip.find_first_not_of('F') != std::string::npos;
}

}  // namespace

std::string UART_IMP::readChipForBackup() {
    std::string why;
    try {
        std::string chip = keptAreaChipOfMac(readWifiMac1(*this));
        if (namesOneChip(chip)) return chip;
        why = "it is not programmed";
    } catch (const FlowError& e) {
        why = e.what();
    }
    std::string chip = keptAreaChipOfPort(UartSer.name());
    consoleLine("WIFI_MAC1 not read (" + why +
                "): the kept areas are saved under the port's name " + chip);
    return chip;
}

void UART_IMP::saveKeptAreaFiles(const std::string& chip) {
    try {
        KeptAreaFiles = saveKeptAreas(KeptAreaFolder, chip, MetaList);
    } catch (const std::exception& e) {
        throw FlowError(std::string("kept areas could not be saved, nothing erased: ") + e.what());
    }
    if (!KeptAreaFiles.empty())
        consoleLine("kept areas saved in " + keptAreaFileList(KeptAreaFiles));
}

std::string UART_IMP::keptAreasAfterFailure(bool erased) {
    const std::string files = keptAreaFileList(KeptAreaFiles);
    if (!erased) return "; the chip was not erased, kept areas also saved in " + files;
    // The burn's own write-back failed: its text names the areas it could not write.
    if (restoreTried_) return "; kept areas saved in " + files;
    const std::string why = writeBackKeptAreas();
    if (why.empty()) return "; kept areas written back, also saved in " + files;
    return "; kept areas not written back (" + why + "), saved in " + files;
}

// Runs after any failure past the erase, a stop included: the stop ends the burn,
// not the chip's calibration, and every step here is bounded.
std::string UART_IMP::writeBackKeptAreas() {
    const ScopedFlag writing(WritingBack);
    consoleLine("writing the kept areas back");
    try {
        auto deadline = std::chrono::steady_clock::now() + kReopenWait;
        while (!UartSer.isOpen() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!UartSer.isOpen()) return "port closed";
        // Wherever the failure left the chip (a cancelled receiver, a reset to
        // 9600), a new synchronisation brings back its shell at the working rate.
        UartSyncPort();
        UartSyncBaudrate(UartBaudrate);
        if (isFWExist() != 1) return "no firmware on the chip to take them";
        if (!RestoreAreas(MetaList)) return "Enter Meta fails";
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

void UART_IMP::forgetKeptAreaFiles() {
    for (const auto& file : KeptAreaFiles) {
        std::error_code ec;
        if (!std::filesystem::remove(file, ec) && ec) {
            consoleWarning("cannot remove " + pathText(file) + ": " + ec.message());
        }
    }
    KeptAreaFiles.clear();
}

}  // namespace zn417
