/*
 * Settles MAC reservations left over from this station's earlier processes, using the chips now in
 * the sockets. It does nothing without a MAC2 source, and trouble on the way is printed rather
 * than passed on, so the caller carries on either way.
 */
#include "app/cli/burn_start_settling.h"
#include "device/failure_reason.h"

#include "app/cli/cli_output.h"
#include "device/message_queue.h"
#include "device/uart_imp.h"
#include "efuse/efuse_chip_port.h"
#include "efuse/mac2_recovery.h"

namespace zn417::cli {

void settleLeftoverReservationsAtStart(const CheckedBurn& burn,
                                       const std::vector<std::string>& names,
                                       const std::vector<SerialPort*>& ports) {
    if (!burn.mac2) return;
    ProductionDb& db = *burn.mac2->db;
    const std::string& station = burn.mac2->station;
    const std::string why = failureReason([&] {
        // The database is asked first, so the ports are left alone when there is nothing to
        // settle.
        if (!hasLeftoverReservations(db, station)) return;
        MessageQueue queue;  // the synchronisation's events are not the burn's
        const auto links = startChipLinks(ports, burn.baud, queue);
        std::vector<EfusePort> sockets;
        for (std::size_t i = 0; i < links.size(); ++i) {
            // A link that failed is reported and still listed, so the sockets stay in step with
            // the names.
            if (links[i].failure.failed()) errorLine(names[i] + ": " + links[i].failure.english());
            sockets.push_back({names[i], links[i].link.get()});
        }
        const StartSettling settling = settleAtStart(db, station, sockets);
        for (const SettledReservation& one : settling.settled)
            errorLine("leftover MAC reservation: " + settledText(one));
        for (const Failure& failure : settling.unread) errorLine(failure.english());
    });
    if (!why.empty()) errorLine("leftover MAC reservations not settled: database: " + why);
}

}  // namespace zn417::cli
