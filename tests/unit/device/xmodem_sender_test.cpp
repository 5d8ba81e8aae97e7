// The XMODEM-1K sender's behaviour on the wire, against a scripted receiver.
#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <sstream>

#include "device/crc16.h"
#include "device/xmodem_sender.h"

namespace zn417 {
namespace {

using namespace xmodem;

// A receiver that answers each read from a script (nullopt = silence) and
// ACKs once the script has run out.
struct ScriptedReceiver {
    ScriptedReceiver(std::initializer_list<std::optional<std::uint8_t>> script) : answers(script) {}
    explicit ScriptedReceiver(const std::vector<std::optional<std::uint8_t>>& script)
        : answers(script.begin(), script.end()) {}

    std::deque<std::optional<std::uint8_t>> answers;
    std::vector<Bytes> sent;
    std::vector<std::streamoff> positionAtWrite;
    std::istream* image = nullptr;

    XmodemSender sender() {
        return XmodemSender(
            [this](std::size_t, double) -> Bytes {
                if (answers.empty()) return Bytes{ACK};
                auto a = answers.front();
                answers.pop_front();
                return a ? Bytes{*a} : Bytes{};
            },
            [this](const Bytes& data, double) {
                sent.push_back(data);
                positionAtWrite.push_back(image ? static_cast<std::streamoff>(image->tellg()) : 0);
            });
    }
};

std::string imageOf(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + i / 1024) & 0xFF);
    return s;
}

TEST(XmodemSender, CrcHasTheStandardCheckValue) {
    const std::string check = "123456789";
    EXPECT_EQ(crc16Xmodem(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()),
              0x31C3);
    EXPECT_EQ(crc16Xmodem(nullptr, 0), 0);
}

TEST(XmodemSender, CrcFramesCarryDataFillAndCrcHighByteFirst) {
    std::istringstream image(imageOf(1000));
    ScriptedReceiver rx{CRC_REQUEST};
    rx.image = &image;
    EXPECT_TRUE(rx.sender().send(image, 5));
    ASSERT_EQ(rx.sent.size(), 2u);
    const Bytes& f = rx.sent[0];
    ASSERT_EQ(f.size(), 1029u);
    EXPECT_EQ(f[0], STX);
    EXPECT_EQ(f[1], 1);
    EXPECT_EQ(f[2], 254);
    std::string data(f.begin() + 3, f.begin() + 1027);
    EXPECT_EQ(data.substr(0, 1000), imageOf(1000));
    EXPECT_EQ(data.substr(1000), std::string(24, '\x1a'));
    std::uint16_t crc = crc16Xmodem(f.data() + 3, 1024);
    EXPECT_EQ(f[1027], crc >> 8);
    EXPECT_EQ(f[1028], crc & 0xFF);
    EXPECT_EQ(rx.sent[1], Bytes{EOT});
    EXPECT_EQ(rx.positionAtWrite[0], 1000) << "a block is taken before its first write";
}

TEST(XmodemSender, NakAtTheStartChoosesTheChecksum) {
    std::istringstream image(imageOf(2048));
    ScriptedReceiver rx{NAK};
    EXPECT_TRUE(rx.sender().send(image, 5));
    ASSERT_EQ(rx.sent.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        const Bytes& f = rx.sent[static_cast<std::size_t>(i)];
        ASSERT_EQ(f.size(), 1028u);
        std::uint8_t sum = 0;
        for (std::size_t k = 3; k < 1027; ++k) sum = static_cast<std::uint8_t>(sum + f[k]);
        EXPECT_EQ(f[1027], sum);
        EXPECT_NE(f[1026], FILL) << "a multiple of 1024 needs no fill";
    }
}

TEST(XmodemSender, BlockNumbersWrapAfter255) {
    std::istringstream image(imageOf(257 * 1024));
    ScriptedReceiver rx{CRC_REQUEST};
    EXPECT_TRUE(rx.sender().send(image, 5));
    ASSERT_EQ(rx.sent.size(), 258u);
    EXPECT_EQ(rx.sent[254][1], 255);
    EXPECT_EQ(rx.sent[255][1], 0);
    EXPECT_EQ(rx.sent[255][2], 255);
    EXPECT_EQ(rx.sent[256][1], 1);
    EXPECT_EQ(rx.sent[256][2], 254);
}

TEST(XmodemSender, FiveResendsPerBlockWithAFreshCountForTheNext) {
    std::istringstream image(imageOf(2048));
    ScriptedReceiver rx{CRC_REQUEST, NAK, NAK, CAN, std::nullopt, 'x', ACK,  // block 1: 6th send
                        NAK,         NAK, NAK, NAK, NAK,          ACK};      // block 2 likewise
    EXPECT_TRUE(rx.sender().send(image, 5));
    ASSERT_EQ(rx.sent.size(), 13u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(rx.sent[static_cast<std::size_t>(i)][1], 1);
    for (int i = 6; i < 12; ++i) EXPECT_EQ(rx.sent[static_cast<std::size_t>(i)][1], 2);
}

TEST(XmodemSender, SixthRefusalOfABlockAbortsWithTwoCans) {
    std::istringstream image(imageOf(4096));
    ScriptedReceiver rx{CRC_REQUEST, ACK, NAK, NAK, NAK, NAK, NAK, NAK};
    EXPECT_FALSE(rx.sender().send(image, 5));
    ASSERT_EQ(rx.sent.size(), 1u + 6u + 2u);
    EXPECT_EQ(rx.sent[7], Bytes{CAN});
    EXPECT_EQ(rx.sent[8], Bytes{CAN});
    EXPECT_EQ(image.tellg(), 2048) << "the refused block was taken once";
}

TEST(XmodemSender, StartHandshake) {
    struct Case {
        std::vector<std::optional<std::uint8_t>> answers;
        bool ok;
        std::size_t firstFrameSize;  // 0 = nothing but the abort
        std::size_t cans;
    };
    const std::optional<std::uint8_t> none;
    const std::vector<Case> cases = {
        {{CAN, CRC_REQUEST}, true, 1029, 0},  // one CAN is one error
        {{'?', none, NAK}, true, 1028, 0},    // noise and silence count as errors
        {{CAN, 'x', CAN}, false, 0, 0},       // a second CAN ends at once, nothing sent
        {{EOT}, false, 0, 0},                 // refusal, nothing sent
        {{none, none, none, none, none, none}, false, 0, 2},  // sixth empty read aborts
        {{none, none, none, none, none, CRC_REQUEST}, true, 1029, 0},
    };
    for (const auto& c : cases) {
        std::istringstream image(imageOf(100));
        ScriptedReceiver rx(c.answers);
        EXPECT_EQ(rx.sender().send(image, 5), c.ok);
        if (c.firstFrameSize) {
            ASSERT_FALSE(rx.sent.empty());
            EXPECT_EQ(rx.sent[0].size(), c.firstFrameSize);
        } else {
            EXPECT_EQ(rx.sent.size(), c.cans);
            for (const auto& s : rx.sent) EXPECT_EQ(s, Bytes{CAN});
        }
    }
}

TEST(XmodemSender, EotIsRepeatedUntilAcknowledged) {
    std::istringstream image(imageOf(10));
    ScriptedReceiver rx{CRC_REQUEST, ACK, NAK, std::nullopt, ACK};
    EXPECT_TRUE(rx.sender().send(image, 5));
    ASSERT_EQ(rx.sent.size(), 4u);
    EXPECT_EQ(rx.sent[1], Bytes{EOT});
    EXPECT_EQ(rx.sent[3], Bytes{EOT});
}

}  // namespace
}  // namespace zn417
