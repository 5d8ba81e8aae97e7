#include "efuse/mac2_assignment.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <span>

#include "device/chip_mac.h"
#include "device/failure_reason.h"
#include "device/message_queue.h"
#include "efuse/bound_efuse_write.h"
#include "efuse/efuse_ctrl.h"
#include "efuse/efuse_write_flow.h"
#include "efuse/field_edit.h"
#include "store/chip_name.h"
#include "store/decimal_text.h"
#include "store/mac_address.h"
#include "store/process_owner.h"

namespace zn417 {

namespace {

// A lowWater of 0 turns the warning off, and the pool is then not even counted. The comparison is
// strict: with 1000 set, 1000 free addresses stay silent and 999 warn.
void warnIfLow(const Mac2Source& source) {
    if (!source.warn || source.lowWater == 0) return;
    const MacPoolCounts counts = source.db->macCounts();
    if (counts.free < source.lowWater)
        source.warn(fmt::format("only {} addresses left in the MAC pool (SetMacLowWater {})",
                                counts.free, source.lowWater));
}

// What became of the address: settled as `done` when the pool took the settle, else
// that the pool no longer held it for the chip (settled elsewhere meanwhile), so that
// the result never claims a quarantine that did not happen.
[[nodiscard]] Failure settledNote(bool tookIt, bool quarantined, const std::string& wifiMac1) {
    if (tookIt)
        return Failure(quarantined ? FailureKind::address_quarantined
                                   : FailureKind::address_released);
    return Failure(
        quarantined ? FailureKind::address_not_quarantined : FailureKind::address_not_released,
        {wifiMac1});
}

// Programs `address` into the chip's WIFI_MAC2 (the image as read just now) and
// settles the reservation by how far the write got.
ChipStepOutcome burnReserved(ProductionDb& db, EfuseCtrl& ctrl, UART_IMP& link,
                             const std::string& port, std::uint64_t address,
                             const std::string& wifiMac1) {
    const std::string text = macAddressText(address);
    const FieldSettling settled = settleFieldsAgainstChip(FieldTexts{text, std::nullopt}, ctrl);
    if (settled.outcome != FieldSettling::Outcome::Write) {
        return {Failure(FailureKind::mac2_not_written, {text, settled.failure})
                    .then(settledNote(db.releaseMac(address, wifiMac1), false, wifiMac1)),
                "", ""};
    }
    // The eFuse write's own start and end events are not the burn's.
    MessageQueue ownEvents;
    const ChipReport report =
        EfuseWriteThreadFunc(planOnChipJustRead(ctrl, EfusePort{port, &link}), ownEvents, {});
    if (report.ok()) {
        if (!db.confirmMac(address, wifiMac1))
            return {Failure(FailureKind::mac2_written_unheld, {text, wifiMac1}), text, ""};
        return {{}, text, ""};
    }
    const bool fused = report.tally.bitsProgrammed > 0 || report.tally.unansweredWrites > 0;
    const bool settledHere =
        fused ? db.quarantineMac(address, wifiMac1) : db.releaseMac(address, wifiMac1);
    return {Failure(FailureKind::mac2_not_written, {text, report.failure})
                .then(Failure(FailureKind::bits_programmed_then,
                              {std::to_string(report.tally.bitsProgrammed),
                               std::to_string(report.tally.bitsToProgram),
                               settledNote(settledHere, fused, wifiMac1)})),
            "", ""};
}

}  // namespace

// Unprogrammed fuse bits read as 0, so an all-zero field means that no address has been burned.
// The span takes the first kMacLength bytes, which the field must at least have.
std::optional<std::uint64_t> wifiMac2Of(const EfuseCtrl& ctrl) {
    const auto field = ctrl.getEfuseValue("WIFI_MAC2");
    if (std::all_of(field.begin(), field.end(), [](std::uint8_t b) { return b == 0; }))
        return std::nullopt;
    return parseMacAddress(
        macFieldText(std::span<const std::uint8_t, kMacLength>(field.data(), kMacLength)));
}

std::string heldMac2Note(ProductionDb& db, std::uint64_t address, const std::string& wifiMac1) {
    const std::string text = macAddressText(address);
    const std::optional<MacHolding> held = db.showMac(address);
    if (!held) return "WIFI_MAC2 " + text + " already in the chip, not from the pool";
    if (held->wifiMac1 != wifiMac1)
        return fmt::format("WIFI_MAC2 {} already in the chip; the pool lists it {} for {}", text,
                           macStateName(held->state),
                           held->wifiMac1.empty() ? "nobody" : held->wifiMac1);
    if (held->state == MacState::reserved && !db.confirmMac(address, wifiMac1))
        return "WIFI_MAC2 " + text + " already in the chip, but the pool no longer holds it for " +
               wifiMac1 + " (settled elsewhere meanwhile)";
    if (held->state == MacState::quarantined)
        return "WIFI_MAC2 " + text + " already in the chip; the pool has it quarantined";
    return "";
}

// A set value of 0 is kept and disables the warning, while negative or unreadable text falls back
// to the default: "250" gives 250, "0" gives 0, "-5" gives 1000.
std::uint64_t macLowWaterOf(const DLTCFG& settings) {
    const auto set = parseDecimal(settings.ReadCfgByName("SetMacLowWater"));
    return set && *set >= 0 ? static_cast<std::uint64_t>(*set) : kDefaultMacLowWater;
}

Failure mac2SourceProblem(const ProductionDb* db) {
    if (db != nullptr) return {};
    return Failure(FailureKind::mac2_needs_database);
}

Mac2Assignment::Mac2Assignment(Mac2Source source, std::string port)
    : source_(std::move(source)), port_(std::move(port)) {}

ChipStepOutcome Mac2Assignment::run(UART_IMP& link, const std::string& wifiMac1) {
    // Keyed by WIFI_MAC1: a chip without one could take an address on every retry.
    if (!namesAChip(wifiMac1))
        return {Failure(FailureKind::no_mac1_for_mac2,
                        {wifiMac1.empty() ? std::string("not read") : wifiMac1})
                    .then(Failure(FailureKind::nothing_taken)),
                "", ""};
    try {
        EfuseCtrl ctrl;
        ctrl.readChip(link, port_);
        if (ctrl.source->wifiMac1 != wifiMac1)
            return {
                Failure(FailureKind::chip_changed_before_mac2, {wifiMac1, ctrl.source->wifiMac1})
                    .then(Failure(FailureKind::nothing_taken)),
                "", ""};
        if (const auto held = wifiMac2Of(ctrl))
            return {{}, macAddressText(*held), heldMac2Note(*source_.db, *held, wifiMac1)};
        // Owned by this process: another process of the station settles it only
        // once this one is gone.
        static const std::string owner = thisProcessOwner();
        const auto address = source_.db->reserveMac({wifiMac1, source_.station, port_, owner});
        warnIfLow(source_);
        if (!address)
            return {Failure(FailureKind::mac_pool_empty).then(Failure(FailureKind::nothing_burned)),
                    "", ""};
        return burnReserved(*source_.db, ctrl, link, port_, *address, wifiMac1);
    } catch (const MacHeldElsewhere& e) {
        // The other burn keeps its address; this chip gets none until that one is settled.
        return {Failure(FailureKind::mac2_refused, {failureOf(e)})
                    .then(Failure(FailureKind::nothing_taken_nothing_burned)),
                "", ""};
    } catch (const std::exception& e) {
        // Before a reservation (eFuse read, pool unreachable) or while settling one:
        // an address left reserved is settled by zn417 macs recover.
        return {Failure(FailureKind::mac2_not_assigned, {failureOf(e)}), "", ""};
    }
}

}  // namespace zn417
