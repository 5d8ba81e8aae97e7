#include "device/rate_fallback.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "device/baud_rates.h"
#include "device/chip_mac.h"
#include "device/failure_reason.h"
#include "device/port_error.h"
#include "device/uart_imp.h"
#include "store/console.h"

namespace zn417 {

namespace {

unsigned nextHigherRate(unsigned rate, unsigned chosen) {
    for (unsigned listed : kListedBaudrates) {
        if (listed > rate) return std::min(listed, chosen);
    }
    return chosen;
}

}  // namespace

std::optional<unsigned> nextLowerRate(unsigned rate) {
    std::optional<unsigned> lower;
    for (unsigned listed : kListedBaudrates) {
        if (listed < rate && listed >= kLowestFallbackRate) lower = listed;
    }
    return lower;
}

unsigned startRateOf(const std::optional<HeldRate>& held, unsigned chosen) {
    if (!held || held->rate >= chosen) return chosen;
    if (held->cleanChips >= kCleanChipsBeforeStepUp) return nextHigherRate(held->rate, chosen);
    return held->rate;
}

std::optional<HeldRate> rateAfterChip(const std::optional<HeldRate>& held, unsigned chosen,
                                      unsigned started, unsigned burned, bool success,
                                      unsigned lineFailedAt) {
    if (!success) {
        // A chip that failed for another reason says nothing of the line.
        if (lineFailedAt == 0) return held;
        const unsigned next = nextLowerRate(lineFailedAt).value_or(lineFailedAt);
        if (next >= chosen) return held;
        return HeldRate{next, 0};
    }
    if (burned >= chosen) return std::nullopt;
    // Lowered (by this chip's fallback) or a step up that held: counting starts again.
    if (burned != started || !held || burned > held->rate) return HeldRate{burned, 0};
    return HeldRate{held->rate, std::min(held->cleanChips + 1, kCleanChipsBeforeStepUp)};
}

unsigned switchRateFallingBack(UART_IMP& link, unsigned rate, std::string& note,
                               unsigned* notConfirmed) {
    const unsigned confirmedBefore = link.UartBaudrate;
    for (unsigned tried = rate;;) {
        try {
            link.UartSyncBaudrate(tried);
            link.UartBaudrate = tried;
            return tried;
        } catch (const FlowError&) {
            // A chip that did not even answer the command is gone, not failed by the line.
            if (notConfirmed != nullptr && link.rateCommandAnswered()) *notConfirmed = tried;
            const std::optional<unsigned> lower = nextLowerRate(tried);
            if (!lower) throw;
            note += fmt::format("{}rate lowered from {} to {}: rate switch not confirmed",
                                note.empty() ? "" : "; ", tried, *lower);
            consoleLine(fmt::format("port {}: the switch to {} is not confirmed; trying {}",
                                    link.UartSer.name(), tried, *lower));
            // The chip took the rate command or it did not: the lower rate is asked at the
            // rate not confirmed first, then, found again where it answers, from there.
            try {
                link.UartSyncBaudrate(*lower);
                link.UartBaudrate = *lower;
                return *lower;
            } catch (const FlowError&) {
                link.UartBaudrate = confirmedBefore;
                link.UartSyncPort();
            }
            tried = *lower;
        }
    }
}

RateFallback::RateFallback(UART_IMP& link) : link_(link) {}

void RateFallback::addNote(const std::string& text) {
    note_ += (note_.empty() ? "" : "; ") + text;
}

Failure RateFallback::begin(const std::string& socket, unsigned chosen,
                            const std::string& wifiMac1) {
    socket_ = socket;
    chosen_ = chosen;
    wifiMac1_ = wifiMac1;
    note_.clear();
    lineFailedAt_ = 0;
    started_ = startRateOf(socketRateOf(file_, socket_), chosen_);
    rate_ = link_.UartBaudrate;
    if (started_ != chosen_) {
        consoleLine(fmt::format("port {}: this socket held {}; the chip starts there",
                                link_.UartSer.name(), started_));
    }
    if (started_ == link_.UartBaudrate && link_.UartSer.baudrate() == started_) return {};
    if (Failure refused = caughtFailure(
            [&] { rate_ = switchRateFallingBack(link_, started_, note_, &lineFailedAt_); });
        refused.failed()) {
        remember(false);  // no job: the socket learns here what the line did
        return refused;
    }
    // A switch not confirmed: the socket's next switch starts lower, whatever the burn does.
    if (lineFailedAt_ != 0) remember(false);
    return {};
}

bool RateFallback::burnAgain(const Failure& lineFailure) {
    lineFailedAt_ = rate_;
    const std::optional<unsigned> lower = nextLowerRate(rate_);
    if (!lower) return false;
    const std::string cause = lineFailure.english();
    addNote(fmt::format("rate lowered from {} to {}: {}", rate_, *lower, cause));
    consoleLine(fmt::format("port {}: the line failed at {} ({}); burning the chip again at {}",
                            link_.UartSer.name(), rate_, cause, *lower));
    try {
        // The sender cancelled the chip's receiver: its shell answers at the failed rate.
        std::string switched;
        rate_ = switchRateFallingBack(link_, *lower, switched, &lineFailedAt_);
        if (!switched.empty()) addNote(switched);
        // The second burn is the same chip's, or none.
        const std::string now = readWifiMac1(link_);
        if (wifiMac1_.empty() || now != wifiMac1_) {
            addNote(
                fmt::format("not burned again: the socket holds WIFI_MAC1 {}, not {}", now,
                            wifiMac1_.empty() ? "the unread one of the first burn" : wifiMac1_));
            return false;
        }
    } catch (const std::exception& e) {
        addNote(std::string("not burned again: ") + e.what());
        return false;
    }
    return true;
}

void RateFallback::burnEnded(bool success) {
    remember(success);
}

void RateFallback::remember(bool success) {
    try {
        updateSocketRate(file_, socket_, [&](std::optional<HeldRate>& held) {
            held = rateAfterChip(held, chosen_, started_, rate_, success, lineFailedAt_);
        });
    } catch (const std::exception& e) {
        consoleWarning("the rate socket " + socket_ + " held is not remembered: " + e.what());
    }
}

}  // namespace zn417
