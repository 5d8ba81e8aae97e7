// The rig where umockdev is not installed: every test that needs it skips, saying so.
#include <stdexcept>

#include "usb_rig/usb_adapter_rig.h"

namespace zn417::test {

struct UsbAdapterRig::Impl {};

std::string UsbAdapterRig::unavailable() {
    return "umockdev is not installed (libumockdev-dev, umockdev: scripts/setup.sh)";
}

UsbAdapterRig::UsbAdapterRig() {
    throw std::logic_error(unavailable());
}
UsbAdapterRig::~UsbAdapterRig() = default;
void UsbAdapterRig::add(const UsbAdapter&) {}
void UsbAdapterRig::remove(const std::string&) {}
int UsbAdapterRig::masterFd(const std::string&) const {
    return -1;
}
std::function<unsigned()> UsbAdapterRig::hostRate(const std::string&) const {
    return [] { return 0u; };
}
std::string UsbAdapterRig::portAttribute(const std::string&, const std::string&) const {
    return {};
}
std::vector<std::string> UsbAdapterRig::environment() const {
    return {};
}

}  // namespace zn417::test
