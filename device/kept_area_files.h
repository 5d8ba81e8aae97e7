#pragma once
// The kept areas of a full burn on disk: before the erase each saved area goes
// into a file of its own in the working folder, so that a burn that fails after
// the erase never loses a chip's calibration. A file holds the area's raw bytes
// (an engineer can look at it as it is); its name says which area of which chip,
// on which port, from which run, and how many bytes the chip reported:
//   AREA_CHIP_PORT_YYYYMMDD-HHMMSS-UNIQUE_SIZE.bin
// CHIP is the chip's WIFI_MAC1 in hex (AABBCCDDEEFF), PORT the port's name in
// characters any file system takes, UNIQUE tells two runs of one second apart.
// Files of the earlier form AREA_CHIP_YYYYMMDD-HHMMSS.bin (CHIP also "port-" and a
// port's name) are still read; they carry no size.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zn417 {

struct KeptArea;

// The chip part of a file name from a MAC text ("aa:bb:cc:dd:ee:ff" gives
// "AABBCCDDEEFF"), or from a port name ("/dev/ttyUSB0" gives "port-ttyUSB0").
[[nodiscard]] std::string keptAreaChipOfMac(std::string_view mac);
[[nodiscard]] std::string keptAreaChipOfPort(std::string_view port);

// The local time as file names carry it: 20261215-153000.
[[nodiscard]] std::string keptAreaTimeNow();

// What a kept-area file's name says.
struct KeptAreaFileName {
    std::string area;
    std::string chip;                 // AABBCCDDEEFF, or "port-..." in the earlier form
    std::string port;                 // "" in the earlier form
    std::string run;                  // the time and unique part
    std::optional<std::size_t> size;  // the size the chip reported; none in the earlier form
};

[[nodiscard]] std::string keptAreaFileName(const KeptAreaFileName& name);

// The parts of a file's name; nullopt when it names no known area or has neither form.
[[nodiscard]] std::optional<KeptAreaFileName> parseKeptAreaFileName(
    const std::filesystem::path& file);
[[nodiscard]] std::optional<std::string> areaOfKeptAreaFile(const std::filesystem::path& file);

// A chip part that names a chip: twelve hex digits that are not all 0 or all F
// (an eFuse that was never programmed reads the same on every chip).
[[nodiscard]] bool keptAreaChipNamesOneChip(std::string_view chip);

// Writes every area that holds data into `folder` (empty: the working folder),
// each atomically and flushed to disk, under names no earlier file has, each held
// (holdKeptAreaFiles) before it is written; returns the files in the order written. Throws
// std::runtime_error naming the file that could not be written, after removing the ones already
// written for this call.
[[nodiscard]] std::vector<std::filesystem::path> saveKeptAreas(const std::filesystem::path& folder,
                                                               std::string_view chip,
                                                               std::string_view port,
                                                               const std::vector<KeptArea>& areas);

// Reads kept-area files for a write-back, in the order in which a burn writes the
// areas back. Throws FlowError with a clear text when a file cannot be
// read, is empty or larger than any flash, holds another size than its name says,
// names no known area, or when two files hold the same area.
[[nodiscard]] std::vector<KeptArea> loadKeptAreas(const std::vector<std::filesystem::path>& files);

// The kept-area files in `folder` whose name carries `chip`, oldest run first,
// leaving out the files of runs still under way in this process (held).
[[nodiscard]] std::vector<std::filesystem::path> earlierKeptAreaFilesOfChip(
    const std::filesystem::path& folder, std::string_view chip);

// The files of the runs under way in this process: another port's burn of a chip
// with the same WIFI_MAC1 must not take them for an earlier run's.
void holdKeptAreaFiles(const std::vector<std::filesystem::path>& files);
void releaseKeptAreaFiles(const std::vector<std::filesystem::path>& files);
[[nodiscard]] std::vector<std::filesystem::path> heldKeptAreaFiles();

// "a.bin, b.bin": the files as the failure texts name them.
[[nodiscard]] std::string keptAreaFileList(const std::vector<std::filesystem::path>& files);

// The command line that writes the files back into the chip on `port`.
[[nodiscard]] std::string keptAreaRestoreCommand(std::string_view port,
                                                 const std::vector<std::filesystem::path>& files);

}  // namespace zn417
