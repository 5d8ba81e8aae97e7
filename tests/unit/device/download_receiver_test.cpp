// The download job's dealings with the XMODEM receiver, against a scripted boot
// shell: the bounded wait for "C", and a last block that counts only once acknowledged.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "device/uart_imp.h"
#include "device/xmodem_sender.h"
#include "pty_peer.h"
#include "store/dltcfg.h"

namespace zn417 {
namespace {

using namespace std::chrono_literals;

// A boot shell that knows just enough for the full burn; after "xmodem" it
// either stays mute or runs a receiver that never answers the last block.
class ScriptedShell {
  public:
    ScriptedShell(test::PtyPeer& pty, bool receiver, std::size_t blocks)
        : pty_(pty), receiver_(receiver), blocks_(blocks), thread_([this] { run(); }) {}
    ~ScriptedShell() { finish(); }
    // Stops the shell; what it saw may be read afterwards.
    void finish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    std::vector<Bytes> frames;
    int eots = 0;
    int cancels = 0;

  private:
    void reply(const std::string& line) {
        std::string answer = "ERR";
        if (line == "regr 0x08D00800") answer = "read 0x8d00800 = 0x8d00808";
        if (line == "regr 0x08D00804") answer = "read 0x8d00804 = 0x8d0080c";
        if (line == "regr 0x8d0080c") answer = "read 0x8d0080c = 0x1640c8";
        if (line == "regr 0x8000002c") answer = "read 0x8000002c = 0x0";
        if (line == "regr 0x8000006c") answer = "read 0x8000006c = 0x0";
        if (line.rfind("regw", 0) == 0) answer = "reg ok";
        if (line.rfind("f ", 0) == 0) answer = "OK";
        pty_.write(line + "\r\n" + answer + "\r\n?>");
    }
    void run() {
        while (!stop_) {
            std::string line = pty_.readLine(100ms);
            if (line.empty()) continue;
            if (line != "xmodem") {
                reply(line);
                continue;
            }
            pty_.write("xmodem\r\nwaiting\r\n");
            if (!receiver_) continue;  // mute: no "C" ever
            for (std::size_t k = 0; eots == 0 && cancels == 0 && !stop_;) {
                pty_.write(k == 0 ? "C" : "");
                Bytes first = pty_.read(1, 50ms);
                if (first.empty()) continue;
                if (first[0] == xmodem::EOT) {
                    ++eots;  // never acknowledged
                    continue;
                }
                if (first[0] == xmodem::CAN) {
                    ++cancels;
                    continue;
                }
                Bytes frame = first;
                Bytes rest = pty_.read(1028);
                frame.insert(frame.end(), rest.begin(), rest.end());
                frames.push_back(frame);
                ++k;
                if (k < blocks_) pty_.write(Bytes{xmodem::ACK});  // the last one gets no answer
            }
            // Some time after the EOT the shell prints its line; a repeated EOT would
            // arrive before it.
            if (pty_.read(1, 1500ms) == Bytes{xmodem::EOT}) ++eots;
            pty_.write("\r\ndone\r\n");
        }
    }
    test::PtyPeer& pty_;
    bool receiver_;
    std::size_t blocks_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class ReceiverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("zn417-rcv-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        cfg = std::make_unique<DLTCFG>(dir / "download_cfg.ini");
        std::ofstream(dir / "image.bin", std::ios::binary) << std::string(3 * 1024, 'z');
        cfg->SetCfgByName("SetFWPath", (dir / "image.bin").string());
        cfg->SetCfgByName("SetBurnAll", "0");
        port.open(pty.path());
        link = std::make_unique<UART_IMP>(port, 1, queue);
    }
    void TearDown() override {
        link.reset();
        std::filesystem::remove_all(dir);
    }
    std::vector<std::string> eventNames() {
        std::vector<std::string> names;
        for (const auto& e : queue.takeAll()) names.push_back(std::string(portEventText(e.name)));
        return names;
    }

    std::filesystem::path dir;
    std::unique_ptr<DLTCFG> cfg;
    test::PtyPeer pty;
    SerialPort port;
    MessageQueue queue;
    std::unique_ptr<UART_IMP> link;
};

TEST_F(ReceiverTest, WaitForTheReceiverIsBounded) {
    ScriptedShell shell(pty, /*receiver=*/false, 0);
    link->downloadJob().setReceiverWait(300ms);
    ASSERT_TRUE(link->XmodemStartDownload(*cfg));
    link->WaitDownload();
    EXPECT_EQ(link->JobFailText(), "Xmodem fails: no receiver");
    auto names = eventNames();
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
              (std::vector<std::string>{"ProcessBar Error", "Burn Fail", "Thread Exit"}));
}

TEST_F(ReceiverTest, UnacknowledgedLastBlockIsResentThenFailsTheBurn) {
    ScriptedShell shell(pty, /*receiver=*/true, 3);
    ASSERT_TRUE(link->XmodemStartDownload(*cfg));
    link->WaitDownload();
    shell.finish();
    // The whole image was taken from the file, yet the chip never confirmed its end.
    EXPECT_EQ(link->JobFailText(), "transfer failed: block 3 not acknowledged after 6 sends");
    auto names = eventNames();
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
              (std::vector<std::string>{"ProcessBar Error", "Burn Fail", "Thread Exit"}));
    ASSERT_EQ(shell.frames.size(), 2u + 6u);
    for (std::size_t i = 2; i < shell.frames.size(); ++i) EXPECT_EQ(shell.frames[i][1], 3);
    EXPECT_EQ(shell.eots, 0);
    EXPECT_EQ(shell.cancels, 1);  // the receiver is told to give up, not left waiting
}

}  // namespace
}  // namespace zn417
