/*
 * Checks that a file is replaced as a whole or not at all: after a successful write the target
 * holds exactly the new bytes, after a failed one still the old ones. The tests work in temporary
 * folders, and several count the entries there to catch a leftover temporary file. Refusals arrive
 * as exceptions and must leave the target as it was. Permissions, size limits, links and FIFOs are
 * tested only where POSIX offers them.
 */
#include "store/atomic_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <csignal>
#include <system_error>

#include "unit/store/temp_dir.h"

namespace zn417 {
namespace {

using test::readText;
using test::TempDir;
using test::writeText;

// Counts direct entries only: a subfolder is one entry, whatever it contains.
std::size_t entriesIn(const std::filesystem::path& dir) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

TEST(AtomicFile, CreatesAndReplacesWithoutLeavingTemporaries) {
    TempDir dir;
    const auto file = dir / "a b%c.txt";
    writeFileAtomically(file, std::string_view("first, longer content\n"));
    // Shorter than the first text, so any remainder of the old content would show up in the
    // comparison.
    writeFileAtomically(file, std::string_view("second\n"));
    EXPECT_EQ(readText(file), "second\n");
    const std::uint8_t bytes[] = {0x00, 0xFF, 0x0A};
    writeFileAtomically(file, std::span<const std::uint8_t>(bytes));
    // The length is given because a string built from the literal alone would end at its leading
    // zero byte.
    EXPECT_EQ(readText(file), std::string("\x00\xFF\x0A", 3));
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

// POSIX permissions and resource limits
#ifndef _WIN32
TEST(AtomicFile, KeepsThePermissionsOfTheReplacedFile) {
    TempDir dir;
    const auto file = dir / "f";
    writeText(file, "old");
    // Mode 0640 differs from both a private 0600 and the common default 0644, so the check cannot
    // pass by accident with either of them.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
    writeFileAtomically(file, std::string_view("new"));
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_write |
                                                               std::filesystem::perms::group_read);
}

TEST(AtomicFile, FailedWriteLeavesOldFileIntact) {
    TempDir dir;
    const auto file = dir / "record.txt";
    writeText(file, "[2024-05-17] Success:9 Fail:3\n");

    // A file-size limit makes the write fail part way, as a full disk does.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Only 16 of the 4096 bytes fit. With SIGXFSZ ignored, the write beyond them fails with an
    // error instead of ending the process. The hard limit stays as it is, since an unprivileged
    // process could not raise it again.
    small.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    try {
        writeFileAtomically(file, std::string(4096, 'x'));
    } catch (const std::system_error& e) {
        threw = true;
        EXPECT_NE(std::string(e.what()).find("record.txt"), std::string::npos) << e.what();
    }
    // The limit holds for the whole process, so it is lifted before the checks and the tests that
    // follow.
    setrlimit(RLIMIT_FSIZE, &old);

    EXPECT_TRUE(threw);
    EXPECT_EQ(readText(file), "[2024-05-17] Success:9 Fail:3\n");
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

#endif

TEST(AtomicFile, RefusesAFolderAndAMissingFolder) {
    TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    EXPECT_THROW(writeFileAtomically(dir / "sub", std::string_view("x")), std::system_error);
    EXPECT_THROW(writeFileAtomically(dir / "missing" / "f", std::string_view("x")),
                 std::system_error);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "sub"));
}

// Links and FIFOs as POSIX systems have them.
#ifndef _WIN32
TEST(AtomicFile, WritesThroughASymlinkToItsTargetAndKeepsTheLink) {
    TempDir dir;
    std::filesystem::create_directory(dir / "shared");
    writeText(dir / "shared" / "record.txt", "old");
    std::filesystem::create_symlink("shared/record.txt", dir / "record.txt");
    // A chain of two links, one of them dangling until the write creates its target.
    std::filesystem::create_symlink("record.txt", dir / "alias");
    std::filesystem::create_symlink(dir / "shared" / "new.bin", dir / "out.bin");

    // The write follows alias to record.txt and on to shared/record.txt. A relative link target
    // counts from the folder of the link, not from the working folder.
    writeFileAtomically(dir / "alias", std::string_view("new"));
    writeFileAtomically(dir / "out.bin", std::string_view("bytes"));

    EXPECT_TRUE(std::filesystem::is_symlink(dir / "record.txt"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "alias"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "out.bin"));
    EXPECT_EQ(readText(dir / "shared" / "record.txt"), "new");
    EXPECT_EQ(readText(dir / "shared" / "new.bin"), "bytes");
    // Just record.txt and new.bin; a temporary left beside the real target would be a third entry.
    EXPECT_EQ(entriesIn(dir / "shared"), 2u);
}

TEST(AtomicFile, RefusesTargetsThatAreNotRegularFiles) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir / "fifo", dir / "link-to-fifo");
    std::filesystem::create_symlink("loop", dir / "loop");
    // The refusal has to come before the target is opened for writing, because opening a FIFO that
    // has no reader would block the test.
    for (const std::filesystem::path& target :
         {dir / "fifo", dir / "link-to-fifo", std::filesystem::path("/dev/null")}) {
        try {
            writeFileAtomically(target, std::string_view("x"));
            ADD_FAILURE() << target << " was written";
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos)
                << e.what();
        }
    }
    // This link points to itself, so resolving it already fails; there is no file type to report,
    // and only the exception's type is checked.
    EXPECT_THROW(writeFileAtomically(dir / "loop", std::string_view("x")), std::system_error);
    EXPECT_EQ(std::filesystem::status(dir / "fifo").type(), std::filesystem::file_type::fifo);
    EXPECT_EQ(std::filesystem::status("/dev/null").type(), std::filesystem::file_type::character);
}
#endif

}  // namespace
}  // namespace zn417
