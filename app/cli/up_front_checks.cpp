/*
 * Settles one rate for the whole command, then opens the ports with it; a bad rate is thrown,
 * while port failures are printed and folded into one bool.
 */
#include "app/cli/up_front_checks.h"

#include <stdexcept>

#include "app/cli/cli_output.h"
#include "device/baud_rates.h"
#include "device/port_session.h"
#include "store/dltcfg.h"

namespace zn417::cli {

unsigned workingBaudrate(const DLTCFG& cfg, std::optional<unsigned> option) {
    try {
        // Tests whether the option is present, not its value, so a given 0 is still parsed instead
        // of falling back to the setting.
        return parseBaudrate(option ? std::to_string(*option) : cfg.ReadCfgByName("SetBaudrate"));
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument((option ? "--baud: " : "setting SetBaudrate: ") +
                                    std::string(e.what()));
    }
}

bool openEveryPort(const std::vector<SerialPort*>& ports, const std::vector<std::string>& names,
                   unsigned baudrate) {
    bool all = true;
    for (std::size_t i = 0; i < ports.size() && i < names.size(); ++i) {
        // Caught per port so the loop goes on and one run reports each failure.
        try {
            openPortAtRate(*ports[i], names[i], baudrate);
        } catch (const std::exception& e) {
            errorLine(e.what() + std::string("; nothing sent to any chip"));
            all = false;
        }
    }
    if (!all) {
        // With three ports and only the second failing, the first and third are open here and must
        // be released.
        for (SerialPort* port : ports) port->close();
    }
    return all;
}

}  // namespace zn417::cli
