#pragma once
// The terminal side of a simulated chip: holds the master of a pseudo-terminal pair,
// whose slave path the tool opens like a serial port. It reads the rate the tool set
// from the slave's termios, hands the tool's bytes to the chip model with that rate, and
// writes the model's bytes back. With pacing, bytes move at 10 bits a byte: the tool's
// bytes at the tool's rate (its side of the line sends them), the chip's at the chip's
// rate, each direction on its own schedule kept against a monotonic clock.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "sim/chip_model.h"

namespace zn417::sim {

// The model as the endpoint drives it (the chip model's contract, see chip_model.h).
class LineModel {
  public:
    virtual ~LineModel() = default;
    virtual void receive(const Bytes& bytes, unsigned hostBaud, Clock::time_point now) = 0;
    virtual Bytes transmit(Clock::time_point now) = 0;
    virtual std::optional<Clock::time_point> nextWake() const = 0;
    virtual unsigned baudrate() const = 0;
    virtual bool lineCut() const = 0;
    // The tool changed its rate without sending anything (optional for a model).
    virtual void setHostBaud(unsigned /*hostBaud*/) {}
};

// One direction of a paced line. Times are whole nanoseconds on the caller's clock and
// rates whole bits per second, so the arithmetic is exact however long the line has run.
// The line is busy until freeNs(); each byte occupies it for 10 bit times. Up to 1 ms of
// bytes (at least one byte) may go in one go. An idle line gives no credit for its idle
// time; while bytes wait (backlog), a late wake-up is made up from the schedule, for up to
// kCatchUpNs, so the average rate stays exact under load.
class LineSchedule {
  public:
    static constexpr std::int64_t kCatchUpNs = 50'000'000;

    // How many bytes may go at nowNs.
    std::size_t credit(std::int64_t nowNs, unsigned baud) const;
    // `bytes` went at nowNs.
    void spend(std::int64_t nowNs, std::size_t bytes, unsigned baud);
    // Whether bytes were left waiting at the last look.
    void setBacklog(bool backlog) { backlog_ = backlog; }
    // When to look again after credit() gave nothing: credit() is at least one byte then,
    // and at high rates half a burst.
    std::int64_t nextNs(std::int64_t nowNs, unsigned baud) const;
    std::int64_t freeNs() const { return freeNs_; }

  private:
    std::int64_t start(std::int64_t nowNs) const;

    std::int64_t freeNs_ = 0;
    bool backlog_ = false;
};

class PtyEndpoint {
  public:
    // Opens the pair; every call into `model` is made with `modelMutex` held.
    // usbLatencyMs > 0: the chip's bytes reach the tool like through a USB serial
    // adapter with that latency timer (see usb_latency.h). sendPercent: with pacing,
    // the chip's bytes leave at this share of its rate.
    // adoptMaster >= 0: serves the pseudo-terminal whose master that is (a test rig's
    // device node), on a duplicate of it; the caller keeps its own descriptor.
    PtyEndpoint(LineModel& model, std::mutex& modelMutex, bool pace, int usbLatencyMs = 0,
                int sendPercent = 100, int adoptMaster = -1);
    ~PtyEndpoint();
    PtyEndpoint(const PtyEndpoint&) = delete;
    PtyEndpoint& operator=(const PtyEndpoint&) = delete;

    // The path the tool opens (/dev/pts/N).
    const std::string& slavePath() const { return slavePath_; }

    // Moves bytes until stop(); runs on the chip's own thread.
    void run();
    // Ends run() soon; callable from any thread.
    void stop();
    // The model was changed from outside run() (a test set it up): look at it again now.
    void poke();

    // True once the model cut the line and the master was closed.
    bool lineClosed() const { return lineClosed_.load(); }

    // The rate the tool set on the slave (bits per second), non-standard rates included.
    static unsigned hostBaudrate(int slaveFd);

  private:
    struct Line;
    struct Turn;
    // The steps of one turn of run(), in order.
    void takeFromTool(Line& line, Turn& turn);
    void runModel(Line& line, Turn& turn);
    void sendToTool(Line& line, Turn& turn);
    static void dropSentBytes(Line& line);
    void releaseFromAdapter(Line& line, Turn& turn);
    void cutLine(Line& line);
    void sleepUntilDue(Line& line, const Turn& turn);
    void closeLine();

    // Thread contract: after the constructor, run()'s thread owns the line (master_,
    // slave_, wakeRead_); other threads only stop(), poke() and read lineClosed(). The
    // destructor runs once run() has returned.
    LineModel& model_;        // called only with modelMutex_ held
    std::mutex& modelMutex_;  // the owner's, shared with its inspection of the model
    const bool pace_;
    const std::int64_t usbLatencyNs_;
    const int sendPercent_;
    int master_ = -1;        // run()'s thread (closed there when the line is cut)
    int slave_ = -1;         // run()'s thread; kept open so that the master never sees a hang-up
                             // between tools
    int wakeRead_ = -1;      // run()'s thread
    int wakeWrite_ = -1;     // any thread (poke() writes a byte)
    std::string slavePath_;  // set up once, then only read
    std::atomic<bool> stop_{false};        // set by any thread, read by run()
    std::atomic<bool> lineClosed_{false};  // set by run(), read by any thread
};

}  // namespace zn417::sim
