#include "store/sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "unit/store/temp_dir.h"

namespace zn417 {
namespace {

// Feeds the message `piece` bytes at a time; substr shortens the last piece by itself. An empty
// message makes no update() call, so finish() must also work on a fresh object. `piece` must not
// be 0, or the loop would not end.
std::string digestOf(const std::string& message, std::size_t piece) {
    Sha256 sha;
    for (std::size_t at = 0; at < message.size(); at += piece) {
        sha.update(std::string_view(message).substr(at, piece));
    }
    return hexOfDigest(sha.finish());
}

// FIPS 180-4 examples and the usual long-message vector, fed whole and in odd pieces
// so that the buffering across block boundaries is exercised.
TEST(Sha256, GivesTheStandardDigests) {
    struct Case {
        std::string message;
        const char* digest;
    };
    // The lengths matter too: 56 bytes leave no room for the length field in the first block, and
    // 64 bytes fill a block exactly, so both need a second block for padding.
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
    };
    // Pieces of 7 straddle the 64-byte blocks, pieces of 64 match them, and 1 << 20 (1048576)
    // exceeds the longest message, so that one goes in whole.
    for (const auto& c : cases) {
        for (std::size_t piece :
             {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{1} << 20}) {
            EXPECT_EQ(digestOf(c.message, piece), c.digest)
                << c.message.size() << " bytes in pieces of " << piece;
        }
    }
}

TEST(Sha256, DigestsAFileAndNamesOneThatIsMissing) {
    test::TempDir dir;
    test::writeText(dir / "image.bin", "abc");
    EXPECT_EQ(sha256OfFile(dir / "image.bin"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    try {
        (void)sha256OfFile(dir / "missing.bin");
        FAIL() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("missing.bin"), std::string::npos);
    }
}

}  // namespace
}  // namespace zn417
