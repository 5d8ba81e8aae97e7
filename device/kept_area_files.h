#pragma once
// The kept areas of a full burn on disk: before the erase each saved area goes
// into a file of its own in the working folder, so that a burn that fails after
// the erase never loses a chip's calibration. A file holds the area's raw bytes
// (an engineer can look at it as it is); its name says which area of which chip
// and when: AREA_CHIP_YYYYMMDD-HHMMSS.bin, CHIP being the chip's WIFI_MAC1 in
// hex (AABBCCDDEEFF) or, when that could not be read, "port-" and the port's name.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zn417 {

struct MetaItem;

// The chip part of a file name from a MAC text ("aa:bb:cc:dd:ee:ff" gives
// "AABBCCDDEEFF"), or from a port name ("/dev/ttyUSB0" gives "port-ttyUSB0").
std::string keptAreaChipOfMac(std::string_view mac);
std::string keptAreaChipOfPort(std::string_view port);

// The local time as file names carry it: 20261215-153000.
std::string keptAreaTimeNow();

std::string keptAreaFileName(std::string_view area, std::string_view chip, std::string_view time);

// The area a file holds, from its name; empty when the name starts with no
// known area name followed by "_".
std::optional<std::string> areaOfKeptAreaFile(const std::filesystem::path& file);

// Writes every area that holds data into `folder` (empty: the working folder),
// each atomically and flushed to disk; returns the files in the order written.
// Throws std::runtime_error naming the file that could not be written, after
// removing the ones already written for this call.
std::vector<std::filesystem::path> saveKeptAreas(const std::filesystem::path& folder,
                                                 std::string_view chip,
                                                 const std::vector<MetaItem>& areas);

// Reads kept-area files for a write-back, in the order in which a burn writes the
// areas back. Throws std::runtime_error with a clear text when a file cannot be
// read, is empty or larger than any flash, names no known area, or when two files
// hold the same area.
std::vector<MetaItem> loadKeptAreas(const std::vector<std::filesystem::path>& files);

// "a.bin, b.bin": the files as the failure texts name them.
std::string keptAreaFileList(const std::vector<std::filesystem::path>& files);

}  // namespace zn417
