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
        link->DumpSilenceSeconds = 1.0;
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

TEST_F(FlashDump, DataCountOnlyWhenThePromptFollowsExactlyTheAskedSize) {
    const Bytes data = flashBytes(512);
    Bytes noise(64);
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 37);
    struct Case {
        const char* what;
        Bytes before, after;
        bool complete;
    };
    const Case cases[] = {
        {"prompt after a line end", {}, bytesOf("\r\n?>"), true},
        {"bare prompt", {}, bytesOf("?>"), true},
        {"stray line end ahead of the data", bytesOf("\r\n"), bytesOf("\r\n?>"), false},
        {"one stray byte ahead of the data", bytesOf("\n"), bytesOf("\r\n?>"), false},
        {"noise that goes on past the size", {}, noise, false},
        {"silence after the data", {}, {}, false},
        {"text before the prompt", {}, bytesOf("\r\nERR\r\n?>"), false},
    };
    for (const Case& c : cases) {
        answer([&](PtyPeer& p) {
            Bytes all = c.before;
            all.insert(all.end(), data.begin(), data.end());
            all.insert(all.end(), c.after.begin(), c.after.end());
            p.write(all);
        });
        DumpReception dump = link->receiveDump("f dump 512", data.size());
        chip.join();
        EXPECT_EQ(received, "f dump 512") << c.what;
        EXPECT_EQ(dump.complete, c.complete) << c.what;
        EXPECT_EQ(dump.data.size(), data.size()) << c.what;
        if (c.complete) {
            EXPECT_EQ(dump.data, data) << c.what;
        } else {
            EXPECT_NE(dump.problem.find("prompt"), std::string::npos) << c.what << dump.problem;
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
    EXPECT_TRUE(dump.complete) << dump.problem;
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
    EXPECT_NE(dump.problem.find("silent"), std::string::npos) << dump.problem;
}

}  // namespace
}  // namespace zn417
