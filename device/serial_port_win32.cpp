// SerialPort on Win32 COM ports, with overlapped I/O and our own waits.
//
// The port is opened for overlapped I/O with all read time-outs off (a read completes
// when its bytes are there). A read asks the driver how many bytes it holds and takes
// them in one call; with none there, it starts a one-byte read and waits for it, for
// the deadline and for the close event at once. A time-out or a close cancels the read
// with CancelIoEx and collects what it got. Cancelling a synchronous read, the
// "return at once or after N ms" time-outs and PURGE_RXABORT behave differently from
// driver to driver (and under wine), so none of them is relied on.
//
// Cross-thread close works as on POSIX: every call holds a lease taken under the mutex;
// close() (or a reopen) bumps the generation, sets the close event that every wait
// watches, and waits until no lease is left before it closes the handle.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "device/baud_rates.h"
#include "device/serial_port.h"
#include "store/windows_text.h"

namespace zn417 {

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kMaxBaudrate = 3'000'000;
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr DWORD kDriverQueue = 64 * 1024;

DWORD msUntil(Clock::time_point deadline) {
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    // round up so that a wait never ends just before its deadline and spins
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<DWORD>(std::min<long long>(ms, 0x7fffffff));
}

Clock::time_point deadlineAfter(double seconds) {
    if (seconds <= 0) return Clock::now();
    if (seconds > 1e6) seconds = 1e6;
    return Clock::now() +
           std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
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

[[noreturn]] void failWith(const std::string& what, DWORD error = ::GetLastError()) {
    throw PortError(windowsErrorText(what, error));
}

// 8N1, raw: no flow control, no character substitution, errors never abort I/O. The
// whole DCB is ours rather than read back with GetCommState first: under wine that
// fails for a line left at a rate its table lacks (by another program, the simulator).
void applySettings(HANDLE port, unsigned rate, const std::string& what) {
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
        failWith(what);
    }
}

// A manual-reset event that lives as long as its owner.
class Event {
  public:
    Event() : handle_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        if (handle_ == nullptr) failWith("cannot create an event");
    }
    ~Event() { ::CloseHandle(handle_); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

}  // namespace

struct SerialPort::Impl {
    // Guarded by mutex.
    std::mutex mutex;
    std::condition_variable idle;
    HANDLE port = INVALID_HANDLE_VALUE;
    int leases = 0;
    bool closing = false;
    std::string name;
    std::atomic<std::uint64_t> generation{0};
    Event wake;  // set while a close is under way: ends any wait in progress
    Event readDone;
    Event writeDone;

    std::atomic<unsigned> baud{9600};
    std::atomic<double> timeoutSeconds{1.0};

    // Received, not yet returned. Touched only under a lease (or with no lease left).
    Bytes buffer;
    std::size_t head = 0;
    std::size_t scanned = 0;  // bytes from head known to hold no LF

    ~Impl() { closePort(); }

    std::size_t available() const { return buffer.size() - head; }

    void clearBuffer() {
        buffer.clear();
        head = 0;
        scanned = 0;
    }

    void take(std::size_t count, Bytes& out) {
        out.insert(out.end(), buffer.begin() + static_cast<std::ptrdiff_t>(head),
                   buffer.begin() + static_cast<std::ptrdiff_t>(head + count));
        head += count;
        scanned = scanned > count ? scanned - count : 0;
        if (head == buffer.size()) {
            buffer.clear();
            head = 0;
        }
    }

    // Waits until no call holds the handle, then closes it. Caller holds `lock`.
    void closeLocked(std::unique_lock<std::mutex>& lock) {
        if (port == INVALID_HANDLE_VALUE) return;
        closing = true;
        generation.fetch_add(1);
        ::SetEvent(wake.get());
        idle.wait(lock, [this] { return leases == 0; });
        ::CloseHandle(port);
        port = INVALID_HANDLE_VALUE;
        clearBuffer();
        ::ResetEvent(wake.get());
        closing = false;
    }

    void closePort() {
        std::unique_lock<std::mutex> lock(mutex);
        closeLocked(lock);
    }

    // One call's hold on the open handle.
    class Lease {
      public:
        explicit Lease(Impl& impl) : impl_(impl) {
            std::lock_guard<std::mutex> lock(impl.mutex);
            if (impl.port == INVALID_HANDLE_VALUE || impl.closing) {
                throw PortError("port not open");
            }
            port_ = impl.port;
            generation_ = impl.generation.load();
            ++impl.leases;
        }
        ~Lease() {
            std::lock_guard<std::mutex> lock(impl_.mutex);
            if (--impl_.leases == 0) impl_.idle.notify_all();
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        HANDLE port() const { return port_; }
        bool current() const { return impl_.generation.load() == generation_; }

      private:
        Impl& impl_;
        HANDLE port_ = INVALID_HANDLE_VALUE;
        std::uint64_t generation_ = 0;
    };

    // Cancels the operation and returns how many bytes it moved before it ended.
    static DWORD cancel(const Lease& lease, OVERLAPPED& ov) {
        ::CancelIoEx(lease.port(), &ov);
        DWORD moved = 0;
        ::GetOverlappedResult(lease.port(), &ov, &moved, TRUE);
        return moved;
    }

    // Waits for a started operation until `deadline`. Returns the bytes it moved, or
    // nothing when the deadline came first (the operation is cancelled then and
    // `moved` holds what it got). A close throws, after cancelling.
    bool await(const Lease& lease, OVERLAPPED& ov, Clock::time_point deadline, DWORD& moved) {
        HANDLE handles[2] = {ov.hEvent, wake.get()};
        for (;;) {
            DWORD rc = lease.current()
                           ? ::WaitForMultipleObjects(2, handles, FALSE, msUntil(deadline))
                           : WAIT_OBJECT_0 + 1;
            if (rc == WAIT_OBJECT_0) {
                moved = 0;
                if (!::GetOverlappedResult(lease.port(), &ov, &moved, FALSE)) {
                    DWORD error = ::GetLastError();
                    if (!lease.current()) throw PortError("port closed");
                    failWith("port disconnected", error);
                }
                return true;
            }
            if (rc == WAIT_OBJECT_0 + 1 || !lease.current()) {
                cancel(lease, ov);
                throw PortError("port closed");
            }
            if (rc == WAIT_TIMEOUT) {
                if (Clock::now() < deadline) continue;
                moved = cancel(lease, ov);
                return false;
            }
            DWORD error = ::GetLastError();
            cancel(lease, ov);
            failWith("wait failed", error);
        }
    }

    // Reads what the port has into the buffer, waiting up to `deadline`.
    // False when the time-out ran out with nothing new.
    bool fill(const Lease& lease, Clock::time_point deadline, std::size_t want) {
        if (!lease.current()) throw PortError("port closed");
        if (head > 0 && head >= buffer.size() / 2) {
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(head));
            head = 0;
        }
        DWORD errors = 0;
        COMSTAT status{};
        DWORD queued = ::ClearCommError(lease.port(), &errors, &status) ? status.cbInQue : 0;
        // Bytes already queued are taken in one call; otherwise one byte is awaited
        // and the rest of its burst follows on the next call.
        std::size_t ask =
            queued > 0 ? std::clamp<std::size_t>(queued, 1, std::max(want, kReadChunk)) : 1;
        std::size_t old = buffer.size();
        buffer.resize(old + ask);
        OVERLAPPED ov{};
        ov.hEvent = readDone.get();
        DWORD got = 0;
        bool completed = true;
        if (!::ReadFile(lease.port(), buffer.data() + old, static_cast<DWORD>(ask), nullptr, &ov)) {
            DWORD error = ::GetLastError();
            if (error != ERROR_IO_PENDING) {
                buffer.resize(old);
                if (!lease.current()) throw PortError("port closed");
                failWith("port disconnected", error);
            }
        }
        try {
            completed = await(lease, ov, deadline, got);
        } catch (...) {
            buffer.resize(old);
            throw;
        }
        buffer.resize(old + got);
        if (got > 0) return true;
        if (!completed) return false;
        // A read with time-outs off ends with no byte only when the line went away.
        throw PortError("port disconnected");
    }
};

SerialPort::SerialPort() : impl_(std::make_unique<Impl>()) {}

SerialPort::~SerialPort() = default;

void SerialPort::open(const std::string& name) {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    impl_->closeLocked(lock);
    // no sharing: a port that another program (or another row) holds is refused
    HANDLE port = ::CreateFileW(devicePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        DWORD error = ::GetLastError();
        // what Windows answers for a COM port that another handle holds
        if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
            throw PortError("port " + name + " is in use");
        }
        failWith("cannot open " + name, error);
    }
    try {
        ::SetupComm(port, kDriverQueue, kDriverQueue);  // a hint; drivers may ignore it
        applySettings(port, impl_->baud.load(), "cannot configure " + name + " as a serial port");
        COMMTIMEOUTS none{};  // reads complete when their bytes are there; we time them
        if (!::SetCommTimeouts(port, &none)) failWith("cannot configure port");
        ::PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR);
    } catch (...) {
        ::CloseHandle(port);
        throw;
    }
    impl_->port = port;
    impl_->name = name;
}

void SerialPort::close() {
    impl_->closePort();
}

bool SerialPort::isOpen() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->port != INVALID_HANDLE_VALUE && !impl_->closing;
}

std::string SerialPort::name() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->name;
}

void SerialPort::setBaudrate(unsigned rate) {
    if (rate == 0 || rate > kMaxBaudrate) {
        throw PortError("baud rate not supported: " + std::to_string(rate));
    }
    std::unique_lock<std::mutex> lock(impl_->mutex);
    if (impl_->port != INVALID_HANDLE_VALUE && !impl_->closing) {
        // under the mutex: a close cannot pull the handle away meanwhile, and the
        // call does not block
        applySettings(impl_->port, rate, "cannot set baud rate " + std::to_string(rate));
    }
    impl_->baud.store(rate);
}

unsigned SerialPort::baudrate() const {
    return impl_->baud.load();
}

void SerialPort::setTimeout(double seconds) {
    impl_->timeoutSeconds.store(std::max(0.0, seconds));
}

double SerialPort::timeout() const {
    return impl_->timeoutSeconds.load();
}

void SerialPort::write(const Bytes& bytes) {
    Impl::Lease lease(*impl_);
    // A write longer than the line can carry in the read time-out still gets the time it
    // needs at the current rate, with room to spare; a line that never drains ends it.
    double lineSeconds = wireSeconds(bytes.size(), impl_->baud.load());
    auto deadline = deadlineAfter(impl_->timeoutSeconds.load() + 2 * lineSeconds + 1.0);
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (!lease.current()) throw PortError("port closed");
        OVERLAPPED ov{};
        ov.hEvent = impl_->writeDone.get();
        DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        if (!::WriteFile(lease.port(), bytes.data() + done, size, nullptr, &ov)) {
            DWORD error = ::GetLastError();
            if (error != ERROR_IO_PENDING) {
                if (!lease.current()) throw PortError("port closed");
                failWith("write failed", error);
            }
        }
        DWORD moved = 0;
        if (!impl_->await(lease, ov, deadline, moved)) throw PortError("write timed out");
        if (moved == 0) throw PortError("port disconnected");
        done += moved;
    }
}

void SerialPort::write(const std::string& text) {
    write(Bytes(text.begin(), text.end()));
}

Bytes SerialPort::read(std::size_t n) {
    Impl::Lease lease(*impl_);
    auto deadline = deadlineAfter(impl_->timeoutSeconds.load());
    Bytes out;
    out.reserve(std::min(n, kReadChunk));
    for (;;) {
        impl_->take(std::min(impl_->available(), n - out.size()), out);
        if (out.size() >= n) break;
        if (!impl_->fill(lease, deadline, n - out.size())) break;
    }
    return out;
}

Bytes SerialPort::readLine(std::size_t limit) {
    Impl::Lease lease(*impl_);
    auto deadline = deadlineAfter(impl_->timeoutSeconds.load());
    Impl& s = *impl_;
    Bytes out;
    if (limit == 0) return out;
    for (;;) {
        std::size_t avail = s.available();
        std::size_t end = std::min(avail, limit);
        auto first = s.buffer.begin() + static_cast<std::ptrdiff_t>(s.head);
        auto lf = std::find(first + static_cast<std::ptrdiff_t>(std::min(s.scanned, end)),
                            first + static_cast<std::ptrdiff_t>(end), std::uint8_t{'\n'});
        if (lf != first + static_cast<std::ptrdiff_t>(end)) {
            s.take(static_cast<std::size_t>(lf - first) + 1, out);
            return out;
        }
        s.scanned = end;
        if (avail >= limit) {
            // no LF within the bound: hand out the bounded piece, the rest stays queued
            s.take(limit, out);
            return out;
        }
        if (!s.fill(lease, deadline, 4096)) {
            s.take(s.available(), out);
            return out;
        }
    }
}

void SerialPort::resetInputBuffer() {
    Impl::Lease lease(*impl_);
    ::PurgeComm(lease.port(), PURGE_RXCLEAR);
    impl_->clearBuffer();
}

void SerialPort::resetOutputBuffer() {
    Impl::Lease lease(*impl_);
    ::PurgeComm(lease.port(), PURGE_TXCLEAR);
}

std::vector<std::string> SerialPort::listPorts() {
    std::vector<std::string> names;
    HKEY key = nullptr;
    // no key: the system has no serial port
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                        &key) != ERROR_SUCCESS) {
        return names;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t valueName[256];
        DWORD valueNameSize = static_cast<DWORD>(std::size(valueName));
        wchar_t data[256];
        DWORD dataSize = sizeof data;
        DWORD type = 0;
        LONG rc = ::RegEnumValueW(key, index, valueName, &valueNameSize, nullptr, &type,
                                  reinterpret_cast<BYTE*>(data), &dataSize);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
        std::size_t length = dataSize / sizeof(wchar_t);
        while (length > 0 && data[length - 1] == L'\0') --length;
        if (length > 0) names.push_back(utf8FromWide(std::wstring_view(data, length)));
    }
    ::RegCloseKey(key);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace zn417
