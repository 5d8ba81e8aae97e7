#pragma once
#include <string_view>

namespace zn417 {

// The fixed names of what workers post. The text of each is what the console
// shows when the window takes the event.
enum class PortEventName {
    ProcessBarReset,
    ProcessBarVal,
    ProcessBarError,
    BurnSuccess,
    BurnFail,
    ThreadExit,
    ReadFlashStart,
    ReadFlashSuccess,
    ReadFlashFail,
    WriteKeyStart,
    WriteKeyEnd,
    WriteSettingStart,
    WriteSettingEnd,
    // Posted by the window's own wrappers when a flow refused before its start event.
    WriteKeyRefused,
    WriteSettingRefused,
    // Continuous burning: the port waits for a chip; the burned chip is still in
    // place (value 1 after a success, 0 after a failure); the port has stopped.
    WaitChip,
    SwapChip,
    ContinuousExit,
    // Continuous burning: the port's adapter left the system, and the port looks for it;
    // it came back and the port opened it again (its chip is looked for next).
    AdapterGone,
    AdapterBack,
};

// Its text, for the console. With warnings as errors, a name without its case here
// does not compile.
[[nodiscard]] constexpr std::string_view portEventText(PortEventName name) {
    switch (name) {
        case PortEventName::ProcessBarReset:
            return "ProcessBar Reset";
        case PortEventName::ProcessBarVal:
            return "ProcessBar Val";
        case PortEventName::ProcessBarError:
            return "ProcessBar Error";
        case PortEventName::BurnSuccess:
            return "Burn Success";
        case PortEventName::BurnFail:
            return "Burn Fail";
        case PortEventName::ThreadExit:
            return "Thread Exit";
        case PortEventName::ReadFlashStart:
            return "Read Flash Start";
        case PortEventName::ReadFlashSuccess:
            return "Read Flash Success";
        case PortEventName::ReadFlashFail:
            return "Read Flash Fail";
        case PortEventName::WriteKeyStart:
            return "Write key to e-Fuse start";
        case PortEventName::WriteKeyEnd:
            return "Write key to e-Fuse end";
        case PortEventName::WriteSettingStart:
            return "Write Setting to e-Fuse start";
        case PortEventName::WriteSettingEnd:
            return "Write Setting to e-Fuse end";
        case PortEventName::WriteKeyRefused:
            return "Write key to e-Fuse refused";
        case PortEventName::WriteSettingRefused:
            return "Write Setting to e-Fuse refused";
        case PortEventName::WaitChip:
            return "Wait Chip";
        case PortEventName::SwapChip:
            return "Swap Chip";
        case PortEventName::ContinuousExit:
            return "Continuous Exit";
        case PortEventName::AdapterGone:
            return "Adapter Gone";
        case PortEventName::AdapterBack:
            return "Adapter Back";
    }
    return {};
}

// What a worker posts to the window: the port row's index (0 for flows not tied
// to one port), one of the fixed event names and a value (a progress percentage
// for the progress events, else 0). The name travels as itself: there is no way
// to post a text, so a misspelt name does not compile, and only the console's
// print of an event turns it into its text.
struct PortEvent {
    int port = 0;
    PortEventName name = PortEventName::ProcessBarReset;
    int value = 0;

    bool operator==(const PortEvent&) const = default;
};

}  // namespace zn417
