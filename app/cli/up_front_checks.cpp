#include "app/cli/up_front_checks.h"

#include "app/cli/cli_output.h"
#include "app/cli/command_failure.h"
#include "device/baud_rates.h"
#include "device/failure_reason.h"
#include "device/port_session.h"
#include "store/dltcfg.h"

namespace zn417::cli {

unsigned workingBaudrate(const DLTCFG& cfg, std::optional<unsigned> option,
                         std::string_view after) {
    const std::string text = option ? std::to_string(*option) : cfg.ReadCfgByName("SetBaudrate");
    unsigned rate = 0;
    if (std::string why = failureReason([&] { rate = parseBaudrate(text); }); !why.empty())
        refuse((option ? "--baud: " : "setting SetBaudrate: ") + why + std::string(after));
    return rate;
}

bool openEveryPort(const std::vector<SerialPort*>& ports, const std::vector<std::string>& names,
                   unsigned baudrate) {
    bool all = true;
    for (std::size_t i = 0; i < ports.size() && i < names.size(); ++i) {
        if (std::string why = failureReason([&] { openPortAtRate(*ports[i], names[i], baudrate); });
            !why.empty()) {
            errorLine(why + "; nothing sent to any chip");
            all = false;
        }
    }
    if (!all) {
        for (SerialPort* port : ports) port->close();
    }
    return all;
}

}  // namespace zn417::cli
