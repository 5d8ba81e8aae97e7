// Kept-area files an operator hands back: each that cannot be one fails with its kind.
#include "device/kept_area_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "device/download_job.h"
#include "device/failure_reason.h"

namespace zn417 {
namespace {

// Hands loadKeptAreas files that cannot be a kept area and compares the kind of the failure that
// caughtFailure takes from each attempt. Folder supplies a scratch directory under a random name:
// file() creates files of a chosen size, while path() lets a case name a file that was never
// written. Its destructor deletes the directory, so a Folder must outlive each load that reads
// from it.
class Folder {
  public:
    Folder()
        : path_(std::filesystem::temp_directory_path() /
                ("zn417-kept-" + std::to_string(std::random_device{}()))) {
        std::filesystem::create_directories(path_);
    }
    ~Folder() {
        std::error_code ec;
        // With the error_code overload a failed removal is ignored; an exception leaving a
        // destructor would end the whole test program.
        std::filesystem::remove_all(path_, ec);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::filesystem::path file(const std::string& name, std::size_t size) const {
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the path is returned.
        std::ofstream(path_ / name, std::ios::binary) << std::string(size, 'k');
        return path_ / name;
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

TEST(KeptAreaFiles, AFileThatCannotBeAnAreaFailsWithItsKind) {
    Folder folder;
    const std::string rf = "rf_AABBCCDDEEFF_ttyUSB0_20261215-153000-1a2b_";
    // The number before ".bin" is the size the chip reported: "512.bin" holding 100 bytes is
    // damaged, while both "6.bin" files hold 6 bytes and clash only because they share area rf.
    const struct {
        std::vector<std::filesystem::path> files;
        std::string kind;
    } cases[] = {
        {{folder.file("notes.txt", 4)}, "file_names_no_area"},
        {{folder.path() / (rf + "4.bin")}, "area_file_unreadable"},
        {{folder.file(rf + "5.bin", 0)}, "area_file_size_wrong"},
        {{folder.file(rf + "512.bin", 100)}, "area_file_damaged"},
        {{folder.file(rf + "6.bin", 6), folder.file("rf_AABBCCDDEEFF_ttyUSB0_x_6.bin", 6)},
         "two_files_for_area"},
    };
    for (const auto& c : cases) {
        const Failure failure = caughtFailure([&] { (void)loadKeptAreas(c.files); });
        EXPECT_EQ(failureKindName(failure.kind()), c.kind) << failure.english();
    }
    // the text the restore prints, unchanged
    const std::string damaged = (folder.path() / (rf + "512.bin")).string();
    EXPECT_EQ(caughtFailure([&] { (void)loadKeptAreas({damaged}); }).english(),
              "\"" + damaged +
                  "\" holds 100 bytes, but the chip reported 512 for area rf: the file is damaged");
}

}  // namespace
}  // namespace zn417
