// The port list on Windows: the names from the registry's SERIALCOMM map (every COM
// port, wine's included), what each is from SetupAPI's Ports class (ids, serial,
// friendly name, location), read into WindowsPortProperties. Values larger than
// their bound are taken as absent.
// clang-format off
#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>
// clang-format on

#include <algorithm>
#include <iterator>
#include <map>

#include "device/port_list.h"
#include "device/windows_port_properties.h"
#include "store/windows_text.h"

namespace zn417 {

namespace {

// Both property readers size their buffer from this and pass it on as the capacity in bytes, so
// the two must stay in step: 8192 bytes are 4096 wide characters.
constexpr DWORD kPropertyBound = 8192;  // bytes of one property

// {4D36E978-E325-11CE-BFC1-08002BE10318}: the Ports (COM & LPT) device class.
constexpr GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// A REG_SZ or REG_MULTI_SZ buffer as its strings.
std::vector<std::string> stringsOf(const std::vector<wchar_t>& buffer, std::size_t chars) {
    std::vector<std::string> out;
    std::wstring current;
    // Each null ends a string and empty strings are dropped, so the double null closing a
    // REG_MULTI_SZ adds nothing: A, null, B, null, null gives "A" and "B".
    for (std::size_t i = 0; i < chars; ++i) {
        if (buffer[i] == L'\0') {
            if (!current.empty()) out.push_back(utf8FromWide(current));
            current.clear();
        } else {
            current.push_back(buffer[i]);
        }
    }
    // Registry data may be stored without its final null; the last string still counts.
    if (!current.empty()) out.push_back(utf8FromWide(current));
    return out;
}

std::vector<std::string> deviceProperty(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    std::vector<wchar_t> buffer(kPropertyBound / sizeof(wchar_t));
    DWORD type = 0;
    DWORD size = 0;
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type,
                                             reinterpret_cast<BYTE*>(buffer.data()), kPropertyBound,
                                             &size))
        return {};
    // The buffer is read as text only when the registry says it is text; a number or binary value
    // yields no strings.
    if (type != REG_SZ && type != REG_MULTI_SZ) return {};
    // The size comes back in bytes. The division drops an odd last byte, and the minimum keeps the
    // walk inside the buffer.
    return stringsOf(buffer, std::min<std::size_t>(size / sizeof(wchar_t), buffer.size()));
}

// Does for a bare device node what deviceProperty does for a member of the device set.
// propertiesOf needs it for a parent, which it reaches by node and not through the set.
std::vector<std::string> nodeProperty(DEVINST node, ULONG property) {
    std::vector<wchar_t> buffer(kPropertyBound / sizeof(wchar_t));
    ULONG type = 0;
    // In and out: the buffer's capacity before the call, the bytes of the property after it.
    ULONG size = kPropertyBound;
    if (::CM_Get_DevNode_Registry_PropertyW(node, property, &type, buffer.data(), &size, 0) !=
        CR_SUCCESS)
        return {};
    if (type != REG_SZ && type != REG_MULTI_SZ) return {};
    return stringsOf(buffer, std::min<std::size_t>(size / sizeof(wchar_t), buffer.size()));
}

std::string first(const std::vector<std::string>& values) {
    return values.empty() ? std::string() : values.front();
}

std::string registryText(HKEY key, const wchar_t* value) {
    wchar_t data[256];
    // A value that does not fit the 256 wide characters makes the query fail and so reads as
    // absent, not as a shortened name.
    DWORD size = sizeof data;
    DWORD type = 0;
    if (::RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    // The stored size may or may not include a terminating null, so trailing nulls are stripped
    // and the length is passed explicitly instead of relying on one.
    std::size_t length = std::min<std::size_t>(size / sizeof(wchar_t), std::size(data));
    while (length > 0 && data[length - 1] == L'\0') --length;
    return utf8FromWide(std::wstring_view(data, length));
}

std::optional<unsigned> registryNumber(HKEY key, const wchar_t* value) {
    DWORD data = 0;
    DWORD size = sizeof data;
    DWORD type = 0;
    if (::RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
        return std::nullopt;
    // Reached only for a REG_DWORD, so a missing or differently typed value stays apart from a
    // timer of 0.
    return static_cast<unsigned>(data);
}

// Collects what can be read and leaves the rest empty; one failing query does not stop the others.
// setupApiPorts then drops the device if it has no port name.
WindowsPortProperties propertiesOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
    WindowsPortProperties p;
    // DIREG_DEV is the device's "Device Parameters" key: PortName, and the FTDI
    // driver's LatencyTimer.
    if (HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        key != INVALID_HANDLE_VALUE) {
        p.portName = registryText(key, L"PortName");
        p.latencyTimer = registryNumber(key, L"LatencyTimer");
        ::RegCloseKey(key);
    }
    wchar_t id[512];
    // This call takes its capacity in characters, whereas the registry calls here take bytes.
    if (::SetupDiGetDeviceInstanceIdW(set, &device, id, static_cast<DWORD>(std::size(id)), nullptr))
        p.instanceId = utf8FromWide(id);
    p.hardwareIds = deviceProperty(set, device, SPDRP_HARDWAREID);
    p.friendlyName = first(deviceProperty(set, device, SPDRP_FRIENDLYNAME));
    p.manufacturer = first(deviceProperty(set, device, SPDRP_MFG));
    p.description = first(deviceProperty(set, device, SPDRP_DEVICEDESC));
    p.locationInformation = first(deviceProperty(set, device, SPDRP_LOCATION_INFORMATION));
    p.locationPaths = deviceProperty(set, device, SPDRP_LOCATION_PATHS);
    // An FTDIBUS port is a child of its USB device, which holds the location.
    DEVINST parent = 0;
    // The parent is asked only when the device has no location paths of its own, and its location
    // information fills a gap without replacing the device's own text.
    if (p.locationPaths.empty() && ::CM_Get_Parent(&parent, device.DevInst, 0) == CR_SUCCESS) {
        p.locationPaths = nodeProperty(parent, CM_DRP_LOCATION_PATHS);
        if (p.locationInformation.empty())
            p.locationInformation = first(nodeProperty(parent, CM_DRP_LOCATION_INFORMATION));
    }
    return p;
}

std::map<std::string, WindowsPortProperties> setupApiPorts() {
    std::map<std::string, WindowsPortProperties> ports;
    // DIGCF_PRESENT leaves out devices that are installed but not plugged in now, whose COM names
    // would otherwise still be listed.
    HDEVINFO set = ::SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE) return ports;
    SP_DEVINFO_DATA device{};
    // SetupAPI checks this size to recognise the structure; the enumeration fails if it is not set
    // first.
    device.cbSize = sizeof device;
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(set, index, &device); ++index) {
        WindowsPortProperties p = propertiesOf(set, device);
        // The key is copied from portName before p is moved from, because a pair builds its first
        // member first. If two devices claim one COM name, the first enumerated stays.
        if (!p.portName.empty()) ports.emplace(p.portName, std::move(p));
    }
    ::SetupDiDestroyDeviceInfoList(set);
    return ports;
}

// The COM names the system's serial drivers published ("\Device\Serial0" -> "COM1").
std::vector<std::string> serialCommNames() {
    std::vector<std::string> names;
    HKEY key = nullptr;
    // no key: the system has no serial port
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                        &key) != ERROR_SUCCESS) {
        return names;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t valueName[256];
        // Both sizes are overwritten by each call, so they are set afresh on every pass. This one
        // counts characters, dataSize counts bytes.
        DWORD valueNameSize = static_cast<DWORD>(std::size(valueName));
        wchar_t data[256];
        DWORD dataSize = sizeof data;
        DWORD type = 0;
        LONG rc = ::RegEnumValueW(key, index, valueName, &valueNameSize, nullptr, &type,
                                  reinterpret_cast<BYTE*>(data), &dataSize);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        // An entry that cannot be read or is not text is passed over, and the index still moves on
        // to the next one.
        if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
        std::size_t length = std::min<std::size_t>(dataSize / sizeof(wchar_t), std::size(data));
        while (length > 0 && data[length - 1] == L'\0') --length;
        if (length > 0) names.push_back(utf8FromWide(std::wstring_view(data, length)));
    }
    ::RegCloseKey(key);
    return names;
}

}  // namespace

// Joins both sources by COM name, SetupAPI first. If it knows COM7 while SERIALCOMM lists COM1 and
// COM7, COM7 keeps its ids and location and COM1 is added with its name alone.
std::vector<PortInfo> listPortInfos() {
    std::map<std::string, WindowsPortProperties> known = setupApiPorts();
    for (const auto& name : serialCommNames())
        if (known.find(name) == known.end()) known[name].portName = name;
    std::vector<PortInfo> infos;
    for (const auto& [name, properties] : known) {
        PortInfo info = portInfoOf(properties);
        if (!info.name.empty()) infos.push_back(std::move(info));
    }
    // The order is that of plain text, so "COM10" comes before "COM2".
    std::sort(infos.begin(), infos.end(),
              [](const PortInfo& a, const PortInfo& b) { return a.name < b.name; });
    return infos;
}

}  // namespace zn417
