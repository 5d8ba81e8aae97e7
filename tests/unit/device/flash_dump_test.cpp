// "f dump" as the link receives it, against scripted chips that vary what a real
// chip may vary: bytes around the data, the pace and pauses of the data.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "device/uart_imp.h"
#include "pty_peer.h"

namespace zn417 {
namespace {

using test::PtyPeer;

// Flash bytes whose end cannot pass for line ends or a prompt.
Bytes flashBytes(std::size_t size) {
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>('A' + i % 26);
    return data;
}

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

class FlashDump : public ::testing::Test {
  protected:
    void SetUp() override {
        port.open(peer.path());
        link = std::make_unique<UART_IMP>(port, 0, queue);
        link->UartBaudrate = 921600;
        link->setDumpSilenceSeconds(1.0);
    }
    void TearDown() override {
        if (chip.joinable()) chip.join();
    }
    // The chip reads the command line, echoes it and then runs `send`.
    void answer(std::function<void(PtyPeer&)> send) {
        chip = std::thread([this, send] {
            received = peer.readLine();
            peer.write(received + "\r\n");
            send(peer);
        });
    }

    PtyPeer peer;
    SerialPort port;
    MessageQueue queue;
    std::unique_ptr<UART_IMP> link;
    std::thread chip;
    std::string received;
};

// The flash is exactly the asked count, then the chip's line end and prompt. Bytes
// lost on the line let the line end and the prompt slip into the count: a short
// dump, named at the offset where the line end began.
TEST_F(FlashDump, DataCountOnlyWhenTheLineEndAndPromptFollowExactlyTheAskedSize) {
    const Bytes data = flashBytes(512);
    auto lost = [&](std::size_t n) {
        return Bytes(data.begin(), data.end() - static_cast<std::ptrdiff_t>(n));
    };
    auto endingIn = [&](const std::string& end) {
        Bytes d = data;
        std::copy(end.begin(), end.end(), d.end() - static_cast<std::ptrdiff_t>(end.size()));
        return d;
    };
    Bytes noise(64);
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 37);
    struct Case {
        const char* what;
        Bytes sent;  // what the chip sends after the echo
        bool complete;
        const char* problem;  // a part of the reason when not complete
    };
    auto framed = [](Bytes d, const std::string& after) {
        d.insert(d.end(), after.begin(), after.end());
        return d;
    };
    Bytes strayAhead = bytesOf("\r\n");
    strayAhead.insert(strayAhead.end(), data.begin(), data.end());
    const Case cases[] = {
        {"line end and prompt", framed(data, "\r\n?>"), true, ""},
        {"flash that ends in a line end", framed(endingIn("\r\n"), "\r\n?>"), true, ""},
        {"flash that ends in CR", framed(endingIn("\r"), "\r\n?>"), true, ""},
        {"one byte lost", framed(lost(1), "\r\n?>"), false, "line end came at offset 0x1ff"},
        {"two bytes lost", framed(lost(2), "\r\n?>"), false, "line end came at offset 0x1fe"},
        {"three bytes lost", framed(lost(3), "\r\n?>"), false, "line end came at offset 0x1fd"},
        {"four bytes lost", framed(lost(4), "\r\n?>"), false, "line end came at offset 0x1fc"},
        {"bare prompt", framed(data, "?>"), false, "did not follow"},
        {"stray line end ahead of the data", framed(strayAhead, "\r\n?>"), false, "did not follow"},
        {"noise that goes on past the size", framed(data, std::string(noise.begin(), noise.end())),
         false, "did not follow"},
        {"silence after the data", data, false, "did not follow"},
        {"text before the prompt", framed(data, "\r\nERR\r\n?>"), false, "did not follow"},
    };
    for (const Case& c : cases) {
        answer([&](PtyPeer& p) { p.write(c.sent); });
        DumpReception dump = link->receiveDump("f dump 512", data.size());
        chip.join();
        EXPECT_EQ(received, "f dump 512") << c.what;
        EXPECT_EQ(dump.complete, c.complete) << c.what;
        if (c.complete) {
            EXPECT_EQ(dump.data, Bytes(c.sent.begin(), c.sent.end() - 4)) << c.what;
        } else {
            EXPECT_NE(dump.failure.english().find(c.problem), std::string::npos)
                << c.what << ": " << dump.failure.english();
        }
    }
}

// The data come in pieces with pauses: the whole takes far longer than the
// caller's read time-out, but the line never falls silent for long.
TEST_F(FlashDump, DataStillFlowingAreWaitedForAndSilenceEndsTheDump) {
    const Bytes data = flashBytes(8 * 1024);
    port.setTimeout(0.2);
    answer([&](PtyPeer& p) {
        for (std::size_t at = 0; at < data.size(); at += 1024) {
            p.write(Bytes(data.begin() + static_cast<std::ptrdiff_t>(at),
                          data.begin() + static_cast<std::ptrdiff_t>(at + 1024)));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        p.write(std::string("\r\n?>"));
    });
    std::vector<std::size_t> progress;
    DumpReception dump = link->receiveDump("f dump 8192", data.size(),
                                           [&](std::size_t got) { progress.push_back(got); });
    chip.join();
    EXPECT_TRUE(dump.complete) << dump.failure.english();
    EXPECT_EQ(dump.data, data);
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), data.size());
    EXPECT_EQ(port.timeout(), 0.2) << "the caller's read time-out is back";

    // Half the data, then nothing: the dump ends at the silence with that half.
    answer([&](PtyPeer& p) { p.write(Bytes(data.begin(), data.begin() + 4096)); });
    dump = link->receiveDump("f dump 8192", data.size());
    chip.join();  // the peer reads `data`: it must be done before the test ends
    EXPECT_FALSE(dump.complete);
    EXPECT_EQ(dump.data.size(), 4096u);
    EXPECT_NE(dump.failure.english().find("silent"), std::string::npos) << dump.failure.english();
}

}  // namespace
}  // namespace zn417
