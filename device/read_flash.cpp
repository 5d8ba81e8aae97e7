// Read-back: the chip's flash, raw after "f dump", into a file.
#include <fmt/format.h>
#include <algorithm>

#include "device/port_error.h"
#include "device/uart_imp.h"
#include "store/atomic_file.h"
#include "store/console.h"
#include "store/utf8_path.h"

namespace zn417 {

bool UART_IMP::StartReadFlashData(const std::string& filepath, std::size_t filesize) {
    // One port carries one job at a time.
    if (ThreadStatus || ReadFlashRunning.exchange(true)) {
        setFailText("a job is already running on this port");
        return false;
    }
    consoleLine(" StartReadFlashData");
    if (UartReadFlashThread.joinable()) UartReadFlashThread.join();
    setFailText("");
    UartReadFlashThread = std::thread([this, filepath, filesize] {
        ReadFlashData(filepath, filesize);
        ReadFlashRunning = false;
    });
    return true;
}

void UART_IMP::WaitReadFlash() {
    if (UartReadFlashThread.joinable()) UartReadFlashThread.join();
}

void UART_IMP::ReadFlashData(const std::string& filepath, std::size_t filesize) {
    PutMessage2UI("Read Flash Start");
    auto estimate = static_cast<long>(static_cast<double>(filesize) * 8.0 /
                                      static_cast<double>(UartBaudrate) * 1.4);
    double before = UartSer.timeout();
    try {
        // The chip sends its prompt after the last flash byte: a size past the end
        // of the flash would end the file in those bytes.
        identifyFlash();
        if (FlashCapacity && filesize > *FlashCapacity) {
            throw FlowError(
                fmt::format("read size {} bytes is more than the flash holds ({} bytes)", filesize,
                            *FlashCapacity));
        }
        UartSer.setTimeout(estimate > 5 ? static_cast<double>(estimate) : 5.0);
        auto [complete, data] =
            UartSendCommandRecvFile(fmt::format("f dump {}", filesize), filesize);
        if (complete) {
            SaveDataToBinFile(filepath, data);
        } else {
            // A short read is not the flash: the target stays as it was, and the
            // bytes that did arrive are kept beside it for a look.
            std::string partial = filepath + ".partial";
            writeFileAtomically(utf8Path(partial), std::span<const std::uint8_t>(data));
            throw FlowError(
                fmt::format("read {} of {} bytes (kept in {})", data.size(), filesize, partial));
        }
    } catch (const std::exception& e) {
        consoleLine("Exception ...");
        consoleLine(e.what());
        setFailText(e.what());
        PutMessage2UI("Read Flash Fail");
    }
    UartSer.setTimeout(before);
}

void UART_IMP::SaveDataToBinFile(const std::string& filepath, const Bytes& data) {
    consoleLine(" SaveDataToBinFile ");
    consoleLine(" filepath: " + filepath);
    writeFileAtomically(utf8Path(filepath), std::span<const std::uint8_t>(data));
    PutMessage2UI("Read Flash Success");
}

}  // namespace zn417
