// Synchronisation against a scripted boot shell on a pseudo-terminal.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "device/port_error.h"
#include "device/uart_imp.h"
#include "pty_peer.h"

namespace zn417 {
namespace {

using namespace std::chrono_literals;
using test::PtyPeer;

Bytes commandBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

class SyncTest : public ::testing::Test {
  protected:
    void SetUp() override {
        port.open(peer.path());
        link = std::make_unique<UART_IMP>(port, 0, queue);
    }
    void TearDown() override {
        stop = true;
        if (chip.joinable()) chip.join();
    }
    void playChip(std::function<void(PtyPeer&)> script) {
        chip = std::thread([this, script] { script(peer); });
    }
    std::string failureOf(const std::function<void()>& step) {
        try {
            step();
        } catch (const FlowError& e) {
            return e.what();
        }
        return "";
    }

    PtyPeer peer;
    SerialPort port;
    MessageQueue queue;
    std::unique_ptr<UART_IMP> link;
    std::thread chip;
    std::atomic<bool> stop{false};
};

TEST_F(SyncTest, PromptIsALineBeginningWithQuestionMarkAndAngle) {
    struct Case {
        std::vector<std::string> lines;
        bool ok;
    };
    const std::vector<Case> cases = {
        {{"?>"}, true},  // no line end: the read ends after 0.2 s of silence
        {{"ZN417 boot rom v1\r\n", "\r\n", "  ?>\r\n"}, true},
        {{"help ?>\r\n"}, false},  // other text before the prompt: skipped, then silence
        {{}, false},               // silent chip
    };
    for (const auto& c : cases) {
        playChip([&](PtyPeer& p) {
            EXPECT_EQ(p.read(1), Bytes{'U'});
            for (const auto& l : c.lines) p.write(l);
            // No prompt at 9600: the link looks for a shell still at the working rate.
            if (!c.ok) {
                EXPECT_EQ(p.read(10), commandBytes("\x18\x18\nb 9600\n"));
            }
        });
        std::string failure = failureOf([&] { link->UartSyncPort(); });
        chip.join();
        EXPECT_EQ(failure, c.ok ? "" : "sync port error") << (c.lines.empty() ? "" : c.lines[0]);
        EXPECT_EQ(port.baudrate(), IAP_SYNC_BAUDRATE);
        EXPECT_EQ(port.timeout(), 0.2);
    }
}

// A chip left powered after an earlier session: its shell still runs at that
// session's rate, and the "U" at 9600 is noise to it.
TEST_F(SyncTest, ShellStillAtTheWorkingRateIsFoundThere) {
    link->UartBaudrate = 921600;
    playChip([&](PtyPeer& p) {
        EXPECT_EQ(p.read(1), Bytes{'U'});
        const std::string command = "\nb 921600\n";
        EXPECT_EQ(p.read(2 + command.size()), commandBytes("\x18\x18" + command));
        p.write("\x18\x18\r\nERR unknown command\r\n?>b 921600\r\nXtal: 40MHz\r\n?>");
        EXPECT_EQ(p.read(command.size()), commandBytes(command));  // the rate switch
        p.write("b 921600\r\nXtal: 40MHz\r\n?>");
        EXPECT_EQ(p.read(command.size()), commandBytes(command));
        p.write("b 921600\r\nXtal: 40MHz\r\n?>");
    });
    EXPECT_EQ(failureOf([&] {
                  link->UartSyncPort();
                  link->UartSyncBaudrate(link->UartBaudrate);
              }),
              "");
    chip.join();
    EXPECT_EQ(port.baudrate(), 921600u);
}

TEST_F(SyncTest, ChattyChipWithoutPromptFailsWithinTheBound) {
    link->setBusyLineSeconds(1.0);
    playChip([&](PtyPeer& p) {
        p.read(1);
        while (!stop) {
            p.write("log line without a prompt\r\n");
            std::this_thread::sleep_for(5ms);
        }
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOf([&] { link->UartSyncPort(); }),
              "sync port error: the chip kept sending for 1 s (still busy with an earlier "
              "session's read?); wait for it or power-cycle it");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // hang guard
}

// A chip still sending the flash a stopped read asked for takes no command until it is
// done; the commands sent meanwhile wait in its receiver and are answered afterwards.
TEST_F(SyncTest, ChipStillDumpingForAnEarlierSessionIsWaitedForOrNamed) {
    struct Case {
        std::chrono::milliseconds dumping;
        double bound;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {3000ms, 0.0, ""},  // past both looks for a shell; the default bound
        {6000ms, 1.0, "sync port error: the chip kept sending for 1 s"},
    };
    for (const auto& c : cases) {
        stop = false;
        link->UartBaudrate = 921600;
        link->setBusyLineSeconds(c.bound);
        playChip([&](PtyPeer& p) {
            const auto end = std::chrono::steady_clock::now() + c.dumping;
            while (!stop && std::chrono::steady_clock::now() < end) {
                p.write(std::string(512, '\xA5') + "\n");  // flash bytes, a line feed among them
                std::this_thread::sleep_for(5ms);
            }
            while (!p.read(4096, 50ms).empty()) {
            }  // what the tool sent meanwhile; a real receiver would drop most of it
            p.write("\r\n?>b 921600\r\nXtal:40M baudrate 921600\r\n?>");
            const std::string command = "\nb 921600\n";
            if (p.read(2 + command.size(), 1000ms).size() == 2 + command.size())
                p.write("b 921600\r\nXtal:40M baudrate 921600\r\n?>");
        });
        std::string failure = failureOf([&] { link->UartSyncPort(); });
        stop = true;
        chip.join();
        EXPECT_EQ(failure.substr(0, c.failure.size()), c.failure) << failure;
        if (c.failure.empty()) {
            EXPECT_EQ(failure, "");
        }
        EXPECT_EQ(port.timeout(), 0.2);
    }
}

TEST_F(SyncTest, RateSwitchConfirmedByXtalWithinFiveLines) {
    struct Case {
        int xtalLine;  // 1-based; 0 = never
        bool ok;
    };
    for (Case c : {Case{1, true}, Case{5, true}, Case{0, false}}) {
        port.setTimeout(0.2);
        playChip([&](PtyPeer& p) {
            EXPECT_EQ(p.read(10), (Bytes{'\n', 'b', ' ', '9', '2', '1', '6', '0', '0', '\n'}));
            p.write("garbage at the old rate\r\n");  // dropped by the drain
            EXPECT_EQ(p.read(10).size(), 10u);       // the command again, at the new rate
            for (int i = 1; i <= 6; ++i) {
                p.write(i == c.xtalLine ? "Xtal:40M baudrate 921600\r\n" : "b 921600\r\n");
            }
        });
        std::string failure = failureOf([&] { link->UartSyncBaudrate(921600); });
        chip.join();
        EXPECT_EQ(failure, c.ok ? "" : "sync baudrate error") << c.xtalLine;
        EXPECT_EQ(port.baudrate(), 921600u);
    }
}

TEST_F(SyncTest, LineThatNeverFallsQuietFailsTheRateSwitch) {
    port.setTimeout(0.2);
    playChip([&](PtyPeer& p) {
        p.read(10);
        while (!stop) {
            p.write("x");
            std::this_thread::sleep_for(2ms);
        }
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOf([&] { link->UartSyncBaudrate(115200); }), "sync baudrate error");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace zn417
