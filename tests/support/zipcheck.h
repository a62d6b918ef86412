// Checks of a written archive: a reader of its records written here from the
// format's description (local headers, central directory, end records), and
// the readers nobody here wrote (Python's zipfile, Info-ZIP unzip, 7-Zip,
// libarchive's bsdtar), run as processes on Linux.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace drovlin::testing {

/// The CRC-32 of ZIP, bit by bit: no table and no library shared with the
/// writer.
std::uint32_t plainCRC32(std::string_view data, std::uint32_t crc = 0);

/// One entry as the archive's records tell it.
struct readEntry {
  std::string Name;
  std::uint16_t Flags = 0, Method = 0, LocalFlags = 0;
  std::uint16_t LocalVersion = 0, CentralVersion = 0;  // the version needed to extract
  std::uint32_t CRC = 0;
  std::uint64_t Size = 0, CompressedSize = 0, HeaderOffset = 0, DataOffset = 0;
  std::uint16_t DosTime = 0, DosDate = 0;
  std::vector<std::uint16_t> LocalExtras, CentralExtras;  // extra field IDs in order
  std::optional<std::uint32_t> LocalUnixTime, CentralUnixTime;
  bool LocalZip64 = false, CentralZip64 = false;
  std::string LocalName;
};

/// The whole archive as its records tell it.
struct readArchive {
  bool Zip64End = false;
  std::uint64_t Count = 0;
  std::vector<readEntry> Entries;
};

/// Reads the end records, the central directory and each local header back.
readArchive readBack(const std::string& path);

/// The bytes of one entry's data, read from the archive.
std::string entryData(const std::string& archive, const readEntry& e);

/// Whether the readers of other projects can run here: Linux programs, not
/// run from a Windows build under Wine.
bool outsideReadersRun();

/// Whether they also read archives of several GiB, minutes of reading: not
/// when DROVLIN_BIG_ARCHIVE_READERS is 0 (the quick check, and the suite with
/// sanitizers, which still runs the door on those archives while the native
/// suite has the readers check the same bytes).
bool bigArchiveReadersRun();

/// Runs cmd (a Linux shell command, in a UTF-8 locale) with its output in
/// log; the output on failure.
::testing::AssertionResult runs(const std::string& cmd, const std::string& log);

/// Which readers of other projects check an archive.
struct outsideReaders {
  bool Python = true, Unzip = true, SevenZip = true;
  /// bsdtar extracts every entry (only BsdtarOnly, when set) into an empty
  /// scratch folder and the bytes are compared; extracting every entry must
  /// make exactly one plain file per entry, and no folder.
  bool Bsdtar = true;
  std::string BsdtarOnly;
};

/// Checks archive with the readers of other projects; manifest is each
/// entry's name and the source it must equal, in archive order.
void checkWithOutsideReaders(const std::string& archive,
                             const std::vector<std::pair<std::string, std::string>>& manifest,
                             const std::string& scratch, outsideReaders which = {});

}  // namespace drovlin::testing
