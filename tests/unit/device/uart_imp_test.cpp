// The command primitives of the link against a scripted chip on a pseudo-terminal.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <functional>
#include <thread>

#include "device/port_error.h"
#include "device/uart_imp.h"
#include "pty_peer.h"

namespace zn417 {
namespace {

using test::PtyPeer;

// Runs the link's command calls on the main thread while a script on a second thread plays the
// chip at the other end of a pseudo-terminal. A test starts the script first and then sends the
// command, which the script reads and answers with an echo and replies. The script thread must be
// joined before another one starts and before the main thread looks at the command it stored.
// Tests that loop over cases keep one open port, so its settings and unread input carry over from
// case to case.
class LinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        port.open(peer.path());
        // The 3 is the row index that the event test expects back in each message.
        link = std::make_unique<UART_IMP>(port, 3, queue);
    }
    void TearDown() override {
        // Destroying a thread that was not joined would end the whole test program, so this also
        // covers tests that leave the join to the fixture.
        if (chip.joinable()) chip.join();
    }
    // Runs the chip's side on its own thread.
    void playChip(std::function<void(PtyPeer&)> script) {
        // The script is copied into the thread because it outlives this call. Whatever the script
        // itself holds by reference must live until the join.
        chip = std::thread([this, script] { script(peer); });
    }
    // A chip that answers one command line with its echo (unless told not to) and `replies`.
    void answerOnce(std::vector<std::string> replies, bool echo = true) {
        playChip([this, replies, echo](PtyPeer& p) {
            received = p.readLine();
            if (echo) p.write(received + "\r\n");
            for (const auto& r : replies) p.write(r);
        });
    }

    PtyPeer peer;
    SerialPort port;
    MessageQueue queue;
    // Declared after port and queue, so it is destroyed before them.
    std::unique_ptr<UART_IMP> link;
    std::thread chip;
    std::string received;
};

TEST_F(LinkTest, ReplyLinesAreMatchedByCaseSensitiveSubstringWithinRetryPlusOneLines) {
    struct Case {
        std::vector<std::string> replies;
        std::string expect;
        int retry;
        bool ok;
        std::string text;
    };
    // The text returned is the last line read with the outer blanks trimmed, on failure too: with
    // retry 0 the first case stops at busy, with retry 1 the second goes on to OK.
    const std::vector<Case> cases = {
        {{"busy\r\n", "OK\r\n"}, "OK", 0, false, "busy"},  // marker on the second line
        {{"busy\r\n", "OK\r\n"}, "OK", 1, true, "OK"},
        {{"  BOOKS done \r\n"}, "OK", 0, true, "BOOKS done"},
        {{"it is ok\r\n"}, "OK", 0, false, "it is ok"},
        {{"reg write 0x1\r\n"}, "reg", 2, true, "reg write 0x1"},
        {{"caf\xc3\xa9 \xff\xfeOK\r\n"}, "OK", 0, true, "caf\xc3\xa9 OK"},  // invalid UTF-8 dropped
    };
    for (const auto& c : cases) {
        // The first case leaves its OK unread, so the second passes only if that leftover is not
        // taken for the echo of the new command.
        answerOnce(c.replies);
        auto [ok, text] = link->UartSendCommand("regw 0x1000 0x9F", c.expect, c.retry);
        chip.join();
        EXPECT_EQ(received, "regw 0x1000 0x9F") << "one line, LF only, no CR";
        EXPECT_EQ(ok, c.ok) << c.replies.front();
        EXPECT_EQ(text, c.text) << c.replies.front();
    }
}

TEST_F(LinkTest, WaitsTakenFromTheRateStayBoundedAtARateNoChipRuns) {
    // At 1 bit/s the quiet line awaited before each command would last 200 s.
    link->UartBaudrate = 1;
    answerOnce({"OK\r\n"});
    const auto start = std::chrono::steady_clock::now();
    auto [ok, text] = link->UartSendCommand("f erase", "OK", 0);
    EXPECT_TRUE(ok) << text;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(LinkTest, ChipWithoutEchoLosesItsFirstReplyAsTheEcho) {
    answerOnce({"OK\r\n"}, /*echo=*/false);
    auto [ok, text] = link->UartSendCommand("f erase", "OK", 0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, "");  // the one reply line read ended in silence
}

TEST_F(LinkTest, RegisterValueIsTheLastWordInHex) {
    struct Case {
        std::string reply;
        std::optional<std::uint32_t> value;
    };
    // The prefix is optional and the digits are hex either way, so 1000 and 0x1000 both give 4096.
    // A value of nine digits does not fit 32 bits and is refused, not cut.
    const std::vector<Case> cases = {
        {"read 0x8000002c = 0x1000\r\n", 4096},
        {"read 0x8000002c = 1000\r\n", 4096},
        {"read 0x8000002c = 0XEDD1E164\r\n", 0xEDD1E164},
        {"?>\r\n", std::nullopt},
        {"read 0x8000002c = 0x1ffffffff\r\n", std::nullopt},  // wider than a register
        {"read 0x8000002c = 0xZZ5G\r\n", std::nullopt},
    };
    for (const auto& c : cases) {
        answerOnce({c.reply});
        if (c.value) {
            EXPECT_EQ(link->UartRegReadCommand("regr 0x8000002c", "read", 0), *c.value) << c.reply;
        } else {
            EXPECT_THROW((void)link->UartRegReadCommand("regr 0x8000002c", "read", 0), FlowError)
                << c.reply;
        }
        chip.join();
    }
}

TEST_F(LinkTest, UserRawRestoreWaitsTenSecondsPerLineOthersOne) {
    answerOnce({"OK\r\n"});
    (void)link->UartSendCommand("meta_restore=user_raw,16", "OK", 2);
    chip.join();
    // The timeout a command sets stays on the port after it returns, so the second command has to
    // bring it back down to 1 s.
    EXPECT_EQ(port.timeout(), 10.0);
    answerOnce({"OK\r\n"});
    (void)link->UartSendCommand("meta_restore=rf,16", "OK", 2);
    EXPECT_EQ(port.timeout(), 1.0);
}

TEST_F(LinkTest, RawReceptionReturnsWhatArrivedWithItsCompletenessFlag) {
    Bytes data(100);
    // The values wrap at 256, so index 38 gives 266 - 256 = 10, a line feed, and index 75 a
    // carriage return. A reception that stopped at line ends would come up short.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    playChip([&](PtyPeer& p) {
        received = p.readLine();
        p.write(received + "\r\n");
        p.write(data);
    });
    port.setTimeout(0.3);  // the caller sets the time-out of a raw reception
    // Asks for far more than the 100 bytes sent, so the call ends by timeout and reports the data
    // as incomplete.
    auto [complete, got] = link->UartSendCommandRecv("meta_get=rf", 4096);
    EXPECT_FALSE(complete);
    EXPECT_EQ(got, data);
    chip.join();
    EXPECT_EQ(received, "meta_get=rf");

    playChip([&](PtyPeer& p) {
        received = p.readLine();
        p.write(received + "\r\n");
        p.write(data);
        p.write(std::string("\r\n?>"));  // a dump counts only with the prompt behind it
    });
    auto [whole, exact] = link->UartSendCommandRecvFile("f dump 100", 100);
    EXPECT_TRUE(whole);
    EXPECT_EQ(exact, data);
    chip.join();  // the chip's script uses `data`
}

TEST_F(LinkTest, DebugLogShowsCommandEchoAndRawRepliesEscaped) {
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(32);
    auto previous = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>("capture", sink);
    logger->set_level(spdlog::level::debug);
    // Message text alone, without time or level, so that the lines can be compared exactly.
    logger->set_pattern("%v");
    spdlog::set_default_logger(logger);

    answerOnce({"read 0x1 = \x01\r\n"});
    (void)link->UartSendCommand("regr 0x1", "read", 0);
    // The default logger is shared by the whole process, so it is put back before the checks and
    // later tests do not log into this sink.
    spdlog::set_default_logger(previous);

    std::vector<std::string> lines = sink->last_formatted();
    for (auto& l : lines) {
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    }
    // In order: the command, the raw echo, the raw reply and the trimmed reply. The raw forms
    // spell the control byte out as four characters, while the last line holds the byte itself.
    const std::vector<std::string> expected = {
        "regr 0x1", "b'regr 0x1\\r\\n'", "read line b'read 0x1 = \\x01\\r\\n'", "read 0x1 = \x01"};
    EXPECT_EQ(lines, expected);
}

TEST_F(LinkTest, EventsCarryTheRowIndex) {
    link->PutMessage2UI(PortEventName::ProcessBarVal, 45);
    link->PutMessage2UI(PortEventName::BurnSuccess);
    // An event posted without a value carries 0, and the queue hands events out in the order they
    // were posted.
    EXPECT_EQ(queue.takeAll(), (std::vector<PortEvent>{{3, PortEventName::ProcessBarVal, 45},
                                                       {3, PortEventName::BurnSuccess, 0}}));
}

TEST_F(LinkTest, ClosedPortReachesTheCallerAsPortError) {
    port.close();
    // The error must come through as it is, not as a failed result or a FlowError.
    EXPECT_THROW(link->UartSendCommand("regr 0x1", "read", 0), PortError);
}

}  // namespace
}  // namespace zn417
