#include "device/adapter_return.h"

#include <algorithm>

#include "device/failure_reason.h"
#include "device/port_list.h"

namespace zn417 {

AdapterPlace adapterPlaceOf(const SerialPort& port) {
    AdapterPlace place{port.name(), port.device(), {}};
    // The socket is the location where the system knew one, else the name again.
    if (const std::string socket = port.identity().socket; socket != place.device)
        place.location = socket;
    return place;
}

Failure adapterGoneFailure(const AdapterPlace& place) {
    if (place.location.empty()) return Failure(FailureKind::adapter_gone, {place.device});
    return Failure(FailureKind::adapter_gone_at_usb, {place.device, place.location});
}

std::string adapterGoneReason(const AdapterPlace& place) {
    return adapterGoneFailure(place).english();
}

bool saysAdapterGone(const Failure& failure) {
    const FailureKind kind = failure.ownKind();
    if (kind == FailureKind::adapter_gone || kind == FailureKind::adapter_gone_at_usb) return true;
    const auto& values = failure.values();
    const auto& clauses = failure.clauses();
    return std::any_of(values.begin(), values.end(),
                       [](const Failure::Value& value) {
                           return !value.cause.empty() && saysAdapterGone(value.cause.front());
                       }) ||
           std::any_of(clauses.begin(), clauses.end(),
                       [](const Failure& clause) { return saysAdapterGone(clause); });
}

std::string adapterAt(const AdapterPlace& place) {
    if (place.location.empty())
        return SerialPort::devicePresent(place.device) ? place.name : std::string();
    std::string device;
    // No adapter there yet, or the system cannot list its ports right now: not back.
    if (!failureReason([&] {
             device = deviceAt(std::string(kSocketPrefix) + place.location);
         }).empty())
        return {};
    return namesSocket(place.name) ? place.name : device;
}

bool keepHandleWhileAway(const SerialPort& port) {
    return port.pseudoTerminal();
}

AdapterWatch::AdapterWatch(AdapterPlace place, std::chrono::milliseconds interval)
    : place_(std::move(place)), interval_(interval) {}

std::string AdapterWatch::look(Clock::time_point now) {
    if (now < next_) return {};
    next_ = now + interval_;
    return adapterAt(place_);
}

std::chrono::milliseconds AdapterWatch::untilNextLook(Clock::time_point now) const {
    if (now >= next_) return std::chrono::milliseconds(0);
    return std::chrono::ceil<std::chrono::milliseconds>(next_ - now);
}

}  // namespace zn417
