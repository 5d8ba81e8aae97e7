// SerialPort's portable side: the settings, the receive buffer with its bounded
// reads, and the leases; the system calls are SerialLine's (device/serial_line.h).
//
// Cross-thread close: every call that touches the line holds a "lease" taken under
// the mutex. close() (or a reopen) moves the generation on, wakes the holder (every
// wait of the line watches for it) and waits until no lease is left before it closes
// the handle. So a blocked call ends at once with a PortError, and a handle is never
// closed, nor its number reused, under a running call.
#include "device/serial_port.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "device/baud_rates.h"
#include "device/port_list.h"
#include "device/serial_line.h"

namespace zn417 {

namespace {

constexpr unsigned kMaxBaudrate = 3'000'000;
constexpr std::size_t kBufferedReadChunk = 64 * 1024;

SerialClock::time_point deadlineAfter(double seconds) {
    if (seconds <= 0) return SerialClock::now();
    if (seconds > 1e6) seconds = 1e6;
    return SerialClock::now() + std::chrono::duration_cast<SerialClock::duration>(
                                    std::chrono::duration<double>(seconds));
}

}  // namespace

struct SerialPort::Impl {
    // Guarded by mutex: the line's opening and closing, leases, closing, name.
    std::mutex mutex;
    std::condition_variable idle;
    SerialLine line;
    int leases = 0;
    bool closing = false;
    std::string name;
    std::string device;  // what `name` opened (a socket's device), kept after the close
    PortIdentity identity;
    std::atomic<std::uint64_t> generation{0};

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

    // Waits until no call holds the line, then closes it. Caller holds `lock`.
    void closeLocked(std::unique_lock<std::mutex>& lock) {
        if (!line.isOpen()) return;
        closing = true;
        generation.fetch_add(1);
        line.wake();
        idle.wait(lock, [this] { return leases == 0; });
        line.close();
        clearBuffer();
        closing = false;
    }

    void closePort() {
        std::unique_lock<std::mutex> lock(mutex);
        closeLocked(lock);
    }

    // One call's hold on the open line.
    class Lease {
      public:
        explicit Lease(Impl& impl) : impl_(impl), call_{impl.generation, 0} {
            std::lock_guard<std::mutex> lock(impl.mutex);
            if (!impl.line.isOpen() || impl.closing)
                throw PortError(Failure(FailureKind::port_not_open));
            call_.began = impl.generation.load();
            ++impl.leases;
        }
        ~Lease() {
            std::lock_guard<std::mutex> lock(impl_.mutex);
            if (--impl_.leases == 0) impl_.idle.notify_all();
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        const CallTicket& call() const { return call_; }

      private:
        Impl& impl_;
        CallTicket call_;
    };

    // Reads what the line has into the buffer, waiting up to `deadline`.
    // False when the time-out ran out with nothing new.
    bool fill(const Lease& lease, SerialClock::time_point deadline, std::size_t want) {
        if (head > 0 && head >= buffer.size() / 2) {
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(head));
            head = 0;
        }
        return line.readInto(buffer, want, deadline, lease.call());
    }
};

SerialPort::SerialPort() : impl_(std::make_unique<Impl>()) {}

SerialPort::~SerialPort() = default;

void SerialPort::open(const std::string& name) {
    // A socket ("usb:1-2.3") opens the device that sits there now; both looked up
    // before the lock, which reads and writes of the port wait on.
    std::vector<PortInfo> ports;
    try {
        ports = listPortInfos();
    } catch (const PortError&) {
        // listed nowhere: a device name opens as it is, a socket names none
    }
    const std::string device = deviceAt(name, ports);
    PortIdentity identity = portIdentityOf(device, ports);
    std::unique_lock<std::mutex> lock(impl_->mutex);
    impl_->closeLocked(lock);
    impl_->identity = {};  // a failed open names no socket
    impl_->line.open(device, impl_->baud.load());
    impl_->name = name;
    impl_->device = device;
    impl_->identity = std::move(identity);
}

bool SerialPort::lowLatency() const {
    return impl_->line.lowLatency();
}

void SerialPort::close() {
    impl_->closePort();
}

bool SerialPort::isOpen() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->line.isOpen() && !impl_->closing;
}

std::string SerialPort::name() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->name;
}

PortIdentity SerialPort::identity() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->identity;
}

void SerialPort::setBaudrate(unsigned rate) {
    if (rate == 0 || rate > kMaxBaudrate) {
        throw PortError(Failure(FailureKind::baud_rate_not_supported, {std::to_string(rate)}));
    }
    std::unique_lock<std::mutex> lock(impl_->mutex);
    // under the mutex: a close cannot pull the handle away meanwhile, and the call
    // does not block
    if (impl_->line.isOpen() && !impl_->closing) impl_->line.setBaudrate(rate);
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
    impl_->line.write(bytes, deadlineAfter(impl_->timeoutSeconds.load() + 2 * lineSeconds + 1.0),
                      lease.call());
}

void SerialPort::write(const std::string& text) {
    write(Bytes(text.begin(), text.end()));
}

Bytes SerialPort::read(std::size_t n) {
    Impl::Lease lease(*impl_);
    auto deadline = deadlineAfter(impl_->timeoutSeconds.load());
    Bytes out;
    out.reserve(std::min(n, kBufferedReadChunk));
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
    impl_->line.discardInput();
    impl_->clearBuffer();
}

void SerialPort::resetOutputBuffer() {
    Impl::Lease lease(*impl_);
    impl_->line.discardOutput();
}

std::vector<std::string> SerialPort::listPorts() {
    std::vector<std::string> names;
    for (auto& port : listPortInfos()) names.push_back(std::move(port.name));
    return names;
}

bool SerialPort::deviceGone() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return !impl_->device.empty() && impl_->line.deviceGone(impl_->device);
}

bool SerialPort::pseudoTerminal() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->line.pseudoTerminal();
}

std::string SerialPort::device() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->device;
}

bool SerialPort::devicePresent(const std::string& name) {
    return SerialLine::devicePresent(name);
}

}  // namespace zn417
