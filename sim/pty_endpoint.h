#pragma once
// The terminal side of a simulated chip: holds the master of a pseudo-terminal pair,
// whose slave path the tool opens like a serial port. It reads the rate the tool set
// from the slave's termios, hands the tool's bytes to the chip model with that rate, and
// writes the model's bytes back. With pacing, bytes move in both directions at the
// chip's baud rate (10 bits a byte), on a schedule kept against a monotonic clock.
#include <atomic>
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

class PtyEndpoint {
  public:
    // Opens the pair; every call into `model` is made with `modelMutex` held.
    PtyEndpoint(LineModel& model, std::mutex& modelMutex, bool pace);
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
    void closeLine();

    LineModel& model_;
    std::mutex& modelMutex_;
    bool pace_;
    int master_ = -1;
    int slave_ = -1;  // kept open so that the master never sees a hang-up between tools
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::string slavePath_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> lineClosed_{false};
};

}  // namespace zn417::sim
