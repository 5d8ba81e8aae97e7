#include "efuse/bound_efuse_write.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <span>

#include "device/chip_mac.h"
#include "device/failure_reason.h"
#include "efuse/efuse_settings.h"

namespace zn417 {

namespace {

bool fieldHasBits(const EfuseCtrl::Image& image, std::string_view name) {
    EfuseCtrl ctrl;
    ctrl.efuseBytes = image;
    const auto field = ctrl.getEfuseValue(name);
    return std::any_of(field.begin(), field.end(), [](std::uint8_t b) { return b != 0; });
}

// What the bits write, as the operator typed it: MAC2 as it will read, and
// whether an SWD key.
std::string describeBits(const EfuseCtrl::Image& bits, const EfuseCtrl::Image& chip) {
    // A fuse bit can be set but not cleared, so the MAC2 shown is chip OR bits: a chip byte 0x10
    // with new bits 0x02 will read 0x12.
    std::string what;
    if (fieldHasBits(bits, "WIFI_MAC2")) {
        EfuseCtrl after;
        for (std::size_t i = 0; i < EFUSE_SIZE; ++i) after.efuseBytes[i] = chip[i] | bits[i];
        const auto mac2 = after.getEfuseValue("WIFI_MAC2");
        what = "MAC2 " +
               macFieldText(std::span<const std::uint8_t, kMacLength>(mac2.data(), kMacLength));
    }
    if (fieldHasBits(bits, "SWD_KEY")) what += what.empty() ? "SWD Key" : ", SWD Key";
    return what;
}

// A WIFI_MAC1 of all 0 or all FF names no chip: two such chips cannot be told apart.
bool namesNoChip(const std::string& mac) {
    return mac == "00:00:00:00:00:00" || mac == "ff:ff:ff:ff:ff:ff";
}

// The bits an image read from a chip stands for: an SWD key field that reads back
// as its blank pattern holds none.
EfuseCtrl::Image programmedBits(const EfuseCtrl::Image& read) {
    // Works on a copy. Left in place, the blank pattern would count as bits the chip holds, and
    // bitsToAdd would drop those bits from a new key.
    EfuseCtrl ctrl;
    ctrl.efuseBytes = read;
    if (swdKeyText(ctrl) == kSwdBlankPattern) ctrl.zeroEfuseValue("SWD_KEY");
    return ctrl.efuseBytes;
}

// asRead keeps the raw answer while chip has the blank key cleared; a later comparison with a
// fresh read needs the raw one.
EfuseWritePlan planFor(const EfuseCtrl& image, const EfusePort& port,
                       const EfuseCtrl::Image& chipRead) {
    EfuseWritePlan plan;
    plan.port = port;
    plan.chip = programmedBits(chipRead);
    plan.asRead = chipRead;
    plan.bits = bitsToAdd(programmedBits(image.asRead), image.efuseBytes, plan.chip);
    plan.what = describeBits(plan.bits, plan.chip);
    return plan;
}

}  // namespace

// Counts single bits, not bytes, the same unit as the tally's bitsProgrammed.
std::size_t EfuseWritePlan::bitCount() const {
    std::size_t n = 0;
    for (std::uint8_t b : bits) n += static_cast<std::size_t>(std::popcount(b));
    return n;
}

EfuseCtrl::Image bitsToAdd(const EfuseCtrl::Image& asRead, const EfuseCtrl::Image& edited,
                           const EfuseCtrl::Image& chip) {
    EfuseCtrl::Image bits{};
    // With edited 0x0F, asRead 0x03 and chip 0x05 the result is 0x08: bits 0 and 1 were there at
    // the read, and bit 2 is in the chip. A bit the operator cleared drops out as well. The cast
    // undoes the promotion to int that ~ causes.
    for (std::size_t i = 0; i < bits.size(); ++i)
        bits[i] = static_cast<std::uint8_t>(edited[i] & ~asRead[i] & ~chip[i]);
    return bits;
}

EfuseWritePlan planOnChipJustRead(const EfuseCtrl& image, const EfusePort& port) {
    return planFor(image, port, image.asRead);
}

BoundWriteCheck checkBoundEfuseWrite(const EfuseCtrl& image, UART_IMP* link) {
    const auto refused = [](Failure why) { return BoundWriteCheck{{}, std::move(why)}; };
    if (!image.source) return refused(Failure(FailureKind::efuse_not_read));
    const EfuseChip& read = *image.source;
    if (link == nullptr) return refused(Failure(FailureKind::efuse_port_closed, {read.port}));
    if (namesNoChip(read.wifiMac1))
        return refused(Failure(FailureKind::efuse_chip_unnamed, {read.port}));
    EfuseCtrl now;
    if (Failure why = caughtFailure([&] { now.readChip(*link, read.port); }); why.failed())
        return refused(Failure(FailureKind::efuse_read_again_failed, {read.port, std::move(why)}));
    if (now.source->wifiMac1 != read.wifiMac1)
        return refused(Failure(FailureKind::efuse_other_chip_on_port,
                               {read.port, read.wifiMac1, now.source->wifiMac1}));
    EfuseWritePlan plan = planFor(image, EfusePort{read.port, link}, now.efuseBytes);
    plan.readAgainFirst = true;
    if (plan.bitCount() == 0) return refused(Failure(FailureKind::efuse_nothing_to_write));
    if (now.efuseBytes != image.asRead)
        return refused(Failure(FailureKind::efuse_changed_on_port, {read.port}));
    return {std::move(plan), {}};
}

std::string efuseWriteResultText(const EfuseWritePlan& plan, const ChipReport& report,
                                 const std::string& reason) {
    if (report.ok())
        return fmt::format("串口 {} 写入Efuse成功：{}（{} 位，已读回核对）", plan.port.name,
                           plan.what, report.tally.bitsProgrammed);
    return fmt::format("串口 {} 写入Efuse失败：已烧写 {} 位（共 {} 位）。{}", plan.port.name,
                       report.tally.bitsProgrammed, plan.bitCount(), reason);
}

}  // namespace zn417
