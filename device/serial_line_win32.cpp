// SerialLine on Win32 COM ports, with overlapped I/O and our own waits.
//
// The port is opened for overlapped I/O with all read time-outs off (a read completes
// when its bytes are there). A read asks the driver how many bytes it holds and takes
// them in one call; with none there, it starts a one-byte read and waits for it, for
// the deadline and for the close event at once. A time-out or a close cancels the read
// with CancelIoEx and collects what it got. Cancelling a synchronous read, the
// "return at once or after N ms" time-outs and PURGE_RXABORT behave differently from
// driver to driver (and under wine), so none of them is relied on.
#include <windows.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "device/port_list.h"
#include "device/serial_line.h"
#include "store/windows_text.h"

namespace zn417 {

namespace {

constexpr std::size_t kLargestRead = 64 * 1024;
constexpr DWORD kDriverQueue = 64 * 1024;

DWORD msUntil(SerialClock::time_point deadline) {
    auto left = deadline - SerialClock::now();
    if (left <= SerialClock::duration::zero()) return 0;
    // round up so that a wait never ends just before its deadline and spins
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<DWORD>(std::min<long long>(ms, 0x7fffffff));
}

// "COM10" must be opened as "\\.\COM10" (names above COM9 are not DOS devices);
// the prefix works for every port, so every COMn gets it. Other names (a full device
// path) are taken as they are.
std::wstring devicePath(const std::string& name) {
    bool com =
        name.size() > 3 && (name[0] == 'C' || name[0] == 'c') &&
        (name[1] == 'O' || name[1] == 'o') && (name[2] == 'M' || name[2] == 'm') &&
        std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
    return com ? L"\\\\.\\" + wideFromUtf8(name) : wideFromUtf8(name);
}

// The failure of a call the system refused with `error`, with the system's message
// after `values`.
[[noreturn]] void failWith(FailureKind kind, DWORD error, std::vector<Failure::Value> values = {}) {
    values.emplace_back(windowsErrorMessage(error));
    throw PortError(Failure(kind, std::move(values)));
}

// 8N1, raw: no flow control, no character substitution, errors never abort I/O. The
// whole DCB is ours rather than read back with GetCommState first: under wine that
// fails for a line left at a rate its table lacks (by another program, the simulator).
// A refusal fails with `refused`, `shown` (the port or the rate) and the system's message.
void applySettings(HANDLE port, unsigned rate, FailureKind refused, const std::string& shown) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = rate;
    dcb.fBinary = TRUE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.XonLim = 2048;
    dcb.XoffLim = 512;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.XonChar = 0x11;  // unused (no XON/XOFF), but drivers refuse equal characters
    dcb.XoffChar = 0x13;
    if (!::SetCommState(port, &dcb)) {
        const DWORD error = ::GetLastError();
        failWith(refused, error, {shown});
    }
}

}  // namespace

// A manual-reset event that lives as long as its owner (named, not anonymous: the line's
// handle holds three of them).
class SerialLineEvent {
  public:
    SerialLineEvent() : handle_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        if (handle_ == nullptr) failWith(FailureKind::event_not_created, ::GetLastError());
    }
    ~SerialLineEvent() { ::CloseHandle(handle_); }
    SerialLineEvent(const SerialLineEvent&) = delete;
    SerialLineEvent& operator=(const SerialLineEvent&) = delete;
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

struct SerialLine::Handle {
    HANDLE port = INVALID_HANDLE_VALUE;
    SerialLineEvent wake;  // set while a close is under way: ends any wait in progress
    SerialLineEvent readDone;
    SerialLineEvent writeDone;

    // Cancels the operation and returns how many bytes it moved before it ended.
    DWORD cancel(OVERLAPPED& ov) const {
        ::CancelIoEx(port, &ov);
        DWORD moved = 0;
        ::GetOverlappedResult(port, &ov, &moved, TRUE);
        return moved;
    }

    // Waits for a started operation until `deadline`. Returns the bytes it moved, or
    // nothing when the deadline came first (the operation is cancelled then and
    // `moved` holds what it got). A close throws, after cancelling.
    bool await(OVERLAPPED& ov, SerialClock::time_point deadline, DWORD& moved,
               const CallTicket& call) const {
        HANDLE handles[2] = {ov.hEvent, wake.get()};
        for (;;) {
            DWORD rc = call.current()
                           ? ::WaitForMultipleObjects(2, handles, FALSE, msUntil(deadline))
                           : WAIT_OBJECT_0 + 1;
            if (rc == WAIT_OBJECT_0) {
                moved = 0;
                if (!::GetOverlappedResult(port, &ov, &moved, FALSE)) {
                    DWORD error = ::GetLastError();
                    if (!call.current()) throw PortError(Failure(FailureKind::port_closed));
                    failWith(FailureKind::port_disconnected_because, error);
                }
                return true;
            }
            if (rc == WAIT_OBJECT_0 + 1 || !call.current()) {
                cancel(ov);
                throw PortError(Failure(FailureKind::port_closed));
            }
            if (rc == WAIT_TIMEOUT) {
                if (SerialClock::now() < deadline) continue;
                moved = cancel(ov);
                return false;
            }
            DWORD error = ::GetLastError();
            cancel(ov);
            failWith(FailureKind::wait_failed, error);
        }
    }
};

SerialLine::SerialLine() : handle_(std::make_unique<Handle>()) {}

SerialLine::~SerialLine() {
    close();
}

void SerialLine::open(const std::string& name, unsigned rate) {
    // no sharing: a port that another program (or another row) holds is refused
    HANDLE port = ::CreateFileW(devicePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        // what Windows answers for a COM port that another handle holds
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
            throw PortError(Failure(FailureKind::port_in_use, {name}));
        }
        failWith(FailureKind::port_not_opened, error, {name});
    }
    try {
        ::SetupComm(port, kDriverQueue, kDriverQueue);  // a hint; drivers may ignore it
        applySettings(port, rate, FailureKind::port_not_set_up, name);
        COMMTIMEOUTS none{};  // reads complete when their bytes are there; we time them
        if (!::SetCommTimeouts(port, &none))
            failWith(FailureKind::port_not_configured, ::GetLastError());
        ::PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR);
    } catch (...) {
        ::CloseHandle(port);
        throw;
    }
    handle_->port = port;
}

bool SerialLine::isOpen() const {
    return handle_->port != INVALID_HANDLE_VALUE;
}

void SerialLine::wake() {
    ::SetEvent(handle_->wake.get());
}

void SerialLine::close() {
    if (handle_->port != INVALID_HANDLE_VALUE) {
        ::CloseHandle(handle_->port);
        handle_->port = INVALID_HANDLE_VALUE;
    }
    ::ResetEvent(handle_->wake.get());
}

// The latency timer of a USB adapter is a property of its driver on Windows.
bool SerialLine::lowLatency() const {
    return false;
}

void SerialLine::setBaudrate(unsigned rate) {
    applySettings(handle_->port, rate, FailureKind::baud_rate_not_set_to, std::to_string(rate));
}

bool SerialLine::readInto(Bytes& buffer, std::size_t want, SerialClock::time_point deadline,
                          const CallTicket& call) {
    if (!call.current()) throw PortError(Failure(FailureKind::port_closed));
    DWORD errors = 0;
    COMSTAT status{};
    DWORD queued = ::ClearCommError(handle_->port, &errors, &status) ? status.cbInQue : 0;
    // Bytes already queued are taken in one call; otherwise one byte is awaited
    // and the rest of its burst follows on the next call.
    std::size_t ask =
        queued > 0 ? std::clamp<std::size_t>(queued, 1, std::max(want, kLargestRead)) : 1;
    std::size_t old = buffer.size();
    buffer.resize(old + ask);
    OVERLAPPED ov{};
    ov.hEvent = handle_->readDone.get();
    DWORD got = 0;
    bool completed = true;
    if (!::ReadFile(handle_->port, buffer.data() + old, static_cast<DWORD>(ask), nullptr, &ov)) {
        DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING) {
            buffer.resize(old);
            if (!call.current()) throw PortError(Failure(FailureKind::port_closed));
            failWith(FailureKind::port_disconnected_because, error);
        }
    }
    try {
        completed = handle_->await(ov, deadline, got, call);
    } catch (...) {
        buffer.resize(old);
        throw;
    }
    buffer.resize(old + got);
    if (got > 0) return true;
    if (!completed) return false;
    // A read with time-outs off ends with no byte only when the line went away.
    throw PortError(Failure(FailureKind::port_disconnected));
}

void SerialLine::write(const Bytes& bytes, SerialClock::time_point deadline,
                       const CallTicket& call) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (!call.current()) throw PortError(Failure(FailureKind::port_closed));
        OVERLAPPED ov{};
        ov.hEvent = handle_->writeDone.get();
        DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        if (!::WriteFile(handle_->port, bytes.data() + done, size, nullptr, &ov)) {
            DWORD error = ::GetLastError();
            if (error != ERROR_IO_PENDING) {
                if (!call.current()) throw PortError(Failure(FailureKind::port_closed));
                failWith(FailureKind::write_failed, error);
            }
        }
        DWORD moved = 0;
        if (!handle_->await(ov, deadline, moved, call))
            throw PortError(Failure(FailureKind::write_timed_out));
        if (moved == 0) throw PortError(Failure(FailureKind::port_disconnected));
        done += moved;
    }
}

void SerialLine::discardInput() {
    ::PurgeComm(handle_->port, PURGE_RXCLEAR);
}

void SerialLine::discardOutput() {
    ::PurgeComm(handle_->port, PURGE_TXCLEAR);
}

}  // namespace zn417

namespace zn417 {

namespace {

// "COM7", "\\.\COM7" and "com7" name one port.
std::string portKey(std::string name) {
    if (name.rfind("\\\\.\\", 0) == 0) name.erase(0, 4);
    for (char& c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return name;
}

}  // namespace

// An adapter's COM port leaves the system's list (SERIALCOMM) when the adapter leaves
// the bus; its handle only fails its calls.
bool SerialLine::deviceGone(const std::string& name) const {
    // An open handle whose driver still answers is a port that is there, which costs no
    // listing (the window asks about every open row about once a second).
    if (handle_->port != INVALID_HANDLE_VALUE) {
        DWORD errors = 0;
        COMSTAT status{};
        if (::ClearCommError(handle_->port, &errors, &status)) return false;
    }
    return !name.empty() && !devicePresent(name);
}

// A COM port is a driver's device; a virtual one (com0com, wine's) stays listed.
bool SerialLine::pseudoTerminal() const {
    return false;
}

bool SerialLine::devicePresent(const std::string& name) {
    const std::string key = portKey(name);
    const auto ports = listPortInfos();
    return std::any_of(ports.begin(), ports.end(),
                       [&](const PortInfo& listed) { return portKey(listed.name) == key; });
}

}  // namespace zn417
