// The XMODEM-1K sender's behaviour on the wire, against a scripted receiver.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <sstream>

#include "device/crc16.h"
#include "device/xmodem_sender.h"

namespace zn417 {
namespace {

using namespace xmodem;

// One thing the receiver sends: a byte (none = silence), `delay` seconds late.
struct Answer {
    // Not explicit, so a script can list bare bytes such as ACK or 'x' and leave the delay at
    // zero.
    Answer(std::uint8_t b, double late = 0) : byte(b), delay(late) {}
    Answer(std::optional<std::uint8_t> b) : byte(b) {}
    // Without this overload a bare std::nullopt could not stand in a script: it would need two
    // user-defined conversions in a row, to the optional and then to Answer, and C++ applies at
    // most one implicitly.
    Answer(std::nullopt_t) {}
    std::optional<std::uint8_t> byte;
    double delay = 0;
};

// A receiver on a virtual clock. Until the sender writes, each read that finds
// the line empty takes the next answer (the start handshake); afterwards each
// write gets the next answer, and ACK once the script has run out. Bytes leave
// in order, each read waits at most its time-out, and the sender's clock is this one.
struct ScriptedReceiver {
    ScriptedReceiver(std::initializer_list<Answer> script) : answers(script) {}
    explicit ScriptedReceiver(const std::vector<Answer>& script)
        : answers(script.begin(), script.end()) {}

    std::deque<Answer> answers;
    // Instead of the script: what the receiver sends about each frame it gets.
    std::function<std::vector<Answer>(const Bytes& frame)> respond;
    std::deque<std::pair<double, std::uint8_t>> line;  // bytes under way: when they arrive
    // Only read() moves the clock, so writes take no virtual time and a test of long time-outs
    // does not really wait.
    double clock = 0;
    std::vector<Bytes> sent;
    std::vector<double> sentAt;
    // Where the image stream stood at each write; it shows whether a block was taken before it was
    // sent. Zero when no image is set.
    std::vector<std::streamoff> positionAtWrite;
    std::istream* image = nullptr;

    Answer next() {
        if (answers.empty()) return Answer(ACK);
        Answer a = answers.front();
        answers.pop_front();
        return a;
    }
    // Silence puts nothing on the line, so the sender finds out about it only by letting a read
    // time out.
    void schedule(const Answer& a) {
        if (!a.byte) return;
        double at = clock + a.delay;
        // A byte cannot overtake one queued before it. With an ACK due at 2.3 s still under way,
        // an answer without delay sent at 1.0 s also arrives at 2.3 s.
        if (!line.empty()) at = std::max(at, line.back().first);
        line.emplace_back(at, *a.byte);
    }
    Bytes read(double timeout) {
        // Holds only during the start handshake. After the first write the script is consumed by
        // writes, so that each answer belongs to one frame and not to one read.
        if (sent.empty() && line.empty()) {
            Answer a = next();
            if (!a.byte) {
                clock += timeout;
                return {};
            }
            schedule(a);
        }
        // A byte due after the time-out stays queued, and the read costs its full time-out. For an
        // ACK due at 2.3 s, reads of 1 s from time 0 come back empty at 1.0 and 2.0, and the third
        // returns the byte at 2.3.
        if (line.empty() || line.front().first > clock + timeout) {
            clock += timeout;
            return {};
        }
        // A byte that arrived while nobody was reading is due in the past; the maximum keeps the
        // clock from running backwards.
        clock = std::max(clock, line.front().first);
        std::uint8_t b = line.front().second;
        line.pop_front();
        return Bytes{b};
    }

    // The callbacks hold this object's address, so the receiver must stay in place and outlive the
    // sender it hands out.
    XmodemSender sender() {
        return XmodemSender(
            [this](std::size_t, double timeout) { return read(timeout); },
            [this](const Bytes& data, double) {
                sent.push_back(data);
                sentAt.push_back(clock);
                positionAtWrite.push_back(image ? static_cast<std::streamoff>(image->tellg()) : 0);
                // A lone CAN is the sender's abort and gets no answer. Returning here also keeps
                // the one-byte frame away from the chip() responder, which reads frame[1].
                if (data == Bytes{CAN}) return;
                if (!respond) return schedule(next());
                for (const Answer& a : respond(data)) schedule(a);
            },
            FILL, [this] { return clock; });
    }
};

// Since 1024 * 31 is a multiple of 256, i * 31 alone would make each 1024-byte block identical.
// The i / 1024 term shifts each block by one, so a block sent twice or out of turn differs from
// its neighbour.
std::string imageOf(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + i / 1024) & 0xFF);
    return s;
}

TEST(XmodemSender, CrcHasTheStandardCheckValue) {
    const std::string check = "123456789";
    EXPECT_EQ(crc16Xmodem(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()),
              0x31C3);
    // The CRC starts from zero, so no input leaves zero; with length 0 the null pointer must not
    // be read.
    EXPECT_EQ(crc16Xmodem(nullptr, 0), 0);
}

TEST(XmodemSender, CrcFramesCarryDataFillAndCrcHighByteFirst) {
    std::istringstream image(imageOf(1000));
    ScriptedReceiver rx{CRC_REQUEST};
    rx.image = &image;
    EXPECT_TRUE(rx.sender().send(image, 5));
    ASSERT_EQ(rx.sent.size(), 2u);
    const Bytes& f = rx.sent[0];
    // 3 header bytes, 1024 data bytes and 2 CRC bytes.
    ASSERT_EQ(f.size(), 1029u);
    EXPECT_EQ(f[0], STX);
    EXPECT_EQ(f[1], 1);
    EXPECT_EQ(f[2], 254);
    std::string data(f.begin() + 3, f.begin() + 1027);
    EXPECT_EQ(data.substr(0, 1000), imageOf(1000));
    EXPECT_EQ(data.substr(1000), std::string(24, '\x1a'));
    // The CRC covers the data and the fill but not the three header bytes.
    std::uint16_t crc = crc16Xmodem(f.data() + 3, 1024);
    EXPECT_EQ(f[1027], crc >> 8);
    EXPECT_EQ(f[1028], crc & 0xFF);
    EXPECT_EQ(rx.sent[1], Bytes{EOT});
    // tellg() returns -1 on a stream that has failed or hit its end, so 1000 also shows that the
    // short last read left the stream usable.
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
        // The cast keeps the sum modulo 256, which is the one-byte checksum that replaces the two
        // CRC bytes and makes the frame 1028 bytes long.
        for (std::size_t k = 3; k < 1027; ++k) sum = static_cast<std::uint8_t>(sum + f[k]);
        EXPECT_EQ(f[1027], sum);
        EXPECT_NE(f[1026], FILL) << "a multiple of 1024 needs no fill";
    }
}

// 257 blocks are the fewest that show both the step from 255 to 0 and the one from 0 to 1; the EOT
// makes the 258th write.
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

// NAK, a lone CAN, silence and a noise byte each cost one resend. Six sends per block and one EOT
// make 13 writes; the script is used up by then, so the EOT gets the default ACK.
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
    // One send of block 1, six of block 2 (the first and five resends), then the two CANs.
    ASSERT_EQ(rx.sent.size(), 1u + 6u + 2u);
    EXPECT_EQ(rx.sent[7], Bytes{CAN});
    EXPECT_EQ(rx.sent[8], Bytes{CAN});
    // Two blocks of 1024 bytes were read, so resends repeat the frame in memory and do not go back
    // to the stream.
    EXPECT_EQ(image.tellg(), 2048) << "the refused block was taken once";
}

TEST(XmodemSender, StartHandshake) {
    struct Case {
        std::vector<Answer> answers;
        bool ok;
        std::size_t firstFrameSize;  // 0 = nothing but the abort
        // Compared only where firstFrameSize is 0; there it is the total number of writes.
        std::size_t cans;
    };
    const std::nullopt_t none = std::nullopt;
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

// The block takes the first ACK. The first EOT meets NAK, the second silence and the third ACK,
// which gives four writes in all.
TEST(XmodemSender, EotIsRepeatedUntilAcknowledged) {
    std::istringstream image(imageOf(10));
    ScriptedReceiver rx{CRC_REQUEST, ACK, NAK, std::nullopt, ACK};
    EXPECT_TRUE(rx.sender().send(image, 5));
    ASSERT_EQ(rx.sent.size(), 4u);
    EXPECT_EQ(rx.sent[1], Bytes{EOT});
    EXPECT_EQ(rx.sent[3], Bytes{EOT});
}

// A receiver that takes each block once, ACKs copies of the block it took last
// (its ACK was lost, as far as it knows), and answers each frame as `answer` says.
std::function<std::vector<Answer>(const Bytes&)> chip(
    std::function<std::vector<Answer>(int block, bool copy)> answer) {
    // The count sits behind a shared pointer because std::function may copy the lambda, and copies
    // must go on counting together; it also lets the non-mutable lambda change it.
    auto taken = std::make_shared<int>(0);
    return [=](const Bytes& frame) -> std::vector<Answer> {
        if (frame == Bytes{EOT}) return answer(0, false);
        // Compared as a byte because the frame's block number wraps. Before the first block is
        // taken nothing can be a copy.
        const bool copy = *taken > 0 && frame[1] == static_cast<std::uint8_t>(*taken);
        std::vector<Answer> reply = answer(copy ? *taken : *taken + 1, copy);
        // A refused block is not counted, so its resend is again offered as new. A late ACK counts
        // at once: the chip has the block although the sender does not know it yet, and the resend
        // is then a copy.
        if (!copy && !reply.empty() && reply.back().byte == ACK) ++*taken;
        return reply;
    };
}

TEST(XmodemSender, LateAckIsNeverTakenForTheNextBlock) {
    // Block 19 of 20 is acknowledged late, block 20 is refused: the chip holds 19 blocks.
    for (double late : {1.5, 2.3, 3.5}) {
        SCOPED_TRACE(late);
        std::istringstream image(imageOf(20 * 1024));
        ScriptedReceiver rx{};
        rx.respond = chip([late](int block, bool copy) -> std::vector<Answer> {
            if (block == 19 && !copy) return {Answer(ACK, late)};
            if (block == 20) return {NAK};
            return {ACK};
        });
        XmodemSender sender = rx.sender();
        // Handing over the request skips the handshake, so the empty script is not needed.
        EXPECT_FALSE(sender.send(image, 5, CRC_REQUEST));
        EXPECT_EQ(sender.failure().english(), "block 20 not acknowledged after 6 sends");
        std::size_t block20 = 0;
        // The size test leaves out one-byte writes such as CAN, which have no block number.
        for (const Bytes& f : rx.sent) block20 += f.size() > 1 && f[1] == 20;
        EXPECT_EQ(block20, 6u);
        EXPECT_EQ(rx.sent.back(), Bytes{CAN});
        // Had a leftover ACK for block 19 been credited to block 20, the sender would have gone on
        // to EOT and reported success for an image with its last block missing.
        EXPECT_EQ(std::count(rx.sent.begin(), rx.sent.end(), Bytes{EOT}), 0);
    }
}

TEST(XmodemSender, EveryAckLateEndsOnlyWhenTheChipHasAcknowledgedTheEnd) {
    std::istringstream image(imageOf(5 * 1024));
    ScriptedReceiver rx{};
    bool eotAcknowledged = false;
    rx.respond = [&](const Bytes& frame) -> std::vector<Answer> {
        // Set when the chip gets the EOT; that the sender also collected the ACK for it is shown
        // by the empty line below.
        if (frame == Bytes{EOT}) eotAcknowledged = true;
        return {Answer(ACK, 2.3)};
    };
    XmodemSender sender = rx.sender();
    EXPECT_TRUE(sender.send(image, 5, CRC_REQUEST)) << sender.failure().english();
    EXPECT_TRUE(eotAcknowledged);
    EXPECT_TRUE(rx.line.empty()) << "an answer was still under way when the sender ended";
    // Each block went out only after every copy of the one before was answered.
    for (std::size_t i = 1; i < rx.sent.size(); ++i) {
        // Equal neighbours are resends of one frame. A change marks a new block or the EOT, which
        // may go out only after the last copy before it was answered, 2.3 s after that copy was
        // sent.
        if (rx.sent[i] != rx.sent[i - 1]) {
            EXPECT_GE(rx.sentAt[i], rx.sentAt[i - 1] + 2.3);
        }
    }
}

TEST(XmodemSender, RequestReadByTheCallerStartsTheFirstBlockAtOnce) {
    for (std::uint8_t request : {CRC_REQUEST, NAK}) {
        std::istringstream image(imageOf(2048));
        ScriptedReceiver rx{};
        // The receiver's next "C" crossed the first block on the line.
        rx.respond = [first = true](const Bytes&) mutable -> std::vector<Answer> {
            // std::exchange yields the old value, so only the first frame gets the stray request
            // in front of its ACK.
            if (!std::exchange(first, false)) return {ACK};
            return {CRC_REQUEST, ACK};
        };
        EXPECT_TRUE(rx.sender().send(image, 5, request));
        // Two blocks and the EOT; a stray C counted as a refusal would add a resend.
        ASSERT_EQ(rx.sent.size(), 3u) << "the stray C is no answer";
        EXPECT_EQ(rx.sentAt[0], 0.0);
        EXPECT_EQ(rx.sent[0].size(), request == NAK ? 1028u : 1029u);
        EXPECT_EQ(rx.sent[2], Bytes{EOT});
    }
}

TEST(XmodemSender, LineThatNeverFallsQuietEndsTheTransferInBoundedTime) {
    std::istringstream image(imageOf(2048));
    ScriptedReceiver rx{};
    rx.respond = [](const Bytes&) {
        std::vector<Answer> noise{NAK};
        // One noise byte every 10 ms up to 39.99 s after the NAK, so a sender that waits for a
        // quiet line before it resends keeps finding bytes.
        for (int i = 1; i < 4000; ++i) noise.emplace_back(std::uint8_t{'x'}, i * 0.01);
        return noise;
    };
    XmodemSender sender = rx.sender();
    EXPECT_FALSE(sender.send(image, 5, CRC_REQUEST));
    EXPECT_EQ(sender.failure().english(), "block 1: the line does not fall quiet");
    // The bound is in virtual time: one reply wait, then the limit on settling, with a small
    // margin for the last read.
    EXPECT_LE(rx.clock, REPLY_TIMEOUT + SETTLE_LIMIT_SECONDS + 0.1);
}

}  // namespace
}  // namespace zn417
