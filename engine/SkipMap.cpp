/*
 * Writes and reads skip maps in two forms: binary, one bit per granule of 1 MiB worth of sectors,
 * and text, one bit per item. The Open and Create calls go through Start, which closes any open
 * map and then opens the file to verify (read) or create (write). Mark and Test serve the binary
 * form, AddBit and TestBit the text form. The binary form holds one 512-byte page of bits in
 * memory, written when Mark moves past it or on Close; the text form holds one 32-byte line.
 */
#include "engine/SkipMap.h"

#include <cstring>

#include "foundation/UiServices.h"
#include "platform/Text.h"

namespace {
constexpr uint64_t kGranuleBytes = 1 << 20;
// One page holds 512 * 8 = 4096 granule bits.
constexpr uint32_t kGranulesPerPage = SkipMap::kPageBytes * 8;
}  // namespace

SkipMap::SkipMap(uint32_t sectorBytes) {
  // granule_ is sectors per MiB: 2048 for 512-byte sectors, 256 for 4096. A sector over 1 MiB
  // would give 0, which is raised to 1.
  granule_ = kGranuleBytes / (sectorBytes ? sectorBytes : 512);
  if (!granule_) granule_ = 1;
  Reset();
}

SkipMap::~SkipMap() { Close(); }

void SkipMap::Reset() {
  bit_ = byte_ = 0;
  std::memset(line_, 0, sizeof line_);
  std::memset(page_, 0, sizeof page_);
  pageAt_ = -1;
  current_ = -1;
  flagged_ = false;
}

bool SkipMap::OpenFile(const char* how) {
  if (file_) std::fclose(file_);
  file_ = std::fopen(path_.c_str(), how);
  return file_ != nullptr;
}

bool SkipMap::Start(const std::string& path, bool binary, bool verify) {
  // Close runs first, so what an earlier create left pending is written before the new map starts.
  Close();
  path_ = path;
  binary_ = binary;
  return binary ? SetBinaryMode(verify) : SetTextMode(verify);
}

bool SkipMap::OpenBinary(const std::string& path, bool keepOpen) {
  keepOpen_ = keepOpen;
  return Start(path, true, true);
}

bool SkipMap::OpenText(const std::string& path, bool keepOpen) {
  keepOpen_ = keepOpen;
  return Start(path, false, true);
}

bool SkipMap::CreateBinary(const std::string& path) { return Start(path, true, false); }

bool SkipMap::CreateText(const std::string& path, bool keepOpen) {
  keepOpen_ = keepOpen;
  return Start(path, false, false);
}

bool SkipMap::OpenForMode(bool verify, const char* how) {
  // Start has already closed any map, so the question is asked only when SetBinaryMode or
  // SetTextMode is called directly with a map open.
  if (!verify && file_ &&
      ShowMessage(kMbYesNo | kMbIconQuestion, u"Overwrite %s?", FromUtf8(path_)) != kIdYes)
    return false;
  Reset();
  if (OpenFile(how)) return true;
  ShowError(u"Cannot open skipable file");
  mode_ = kClosed;
  return false;
}

bool SkipMap::SetBinaryMode(bool verify) {
  binary_ = true;
  if (!OpenForMode(verify, verify ? "rb" : "wb")) return false;
  if (verify) {
    std::fseek(file_, 0, SEEK_END);
    const long size = std::ftell(file_);
    fileSize_ = size > 0 ? uint64_t(size) : 0;
    mode_ = kVerify;
    LoadPage(0);
    return true;
  }
  mode_ = kCreate;
  pageAt_ = 0;
  return true;
}

bool SkipMap::SetTextMode(bool verify) {
  binary_ = false;
  if (!OpenForMode(verify, verify ? "r" : "w")) return false;
  if (!verify) {
    mode_ = kCreate;
    return true;
  }
  mode_ = kVerify;
  // The first line is read at once so TestBit can answer for the first item.
  if (!ReadLine()) {
    // An empty map: everything from here on is written.
    std::fclose(file_);
    file_ = nullptr;
    mode_ = kCreate;
  }
  return true;
}

void SkipMap::Close() {
  if (mode_ == kCreate) {
    if (binary_) WritePage();
    else if (bit_ || byte_) WriteLine();
  }
  if (file_) std::fclose(file_);
  file_ = nullptr;
  mode_ = kClosed;
  path_.clear();
}

// ---- binary ----

bool SkipMap::LoadPage(uint64_t page) {
  const uint64_t at = page * kPageBytes;
  // A different page is cleared and pageAt_ moved before reading, so a page that fails to read
  // stays zeros until another is loaded.
  if (pageAt_ == int64_t(at)) return true;
  std::memset(page_, 0, sizeof page_);
  pageAt_ = int64_t(at);
  // A page past the file's end reads as zeros: nothing there is skipped.
  if (!file_ || at >= fileSize_) return false;
  if (std::fseek(file_, long(at), SEEK_SET) != 0) return false;
  return std::fread(page_, 1, kPageBytes, file_) > 0;
}

bool SkipMap::WritePage() {
  if (!file_ || pageAt_ < 0) return false;
  if (std::fseek(file_, long(pageAt_), SEEK_SET) != 0) return false;
  return std::fwrite(page_, 1, kPageBytes, file_) == kPageBytes && std::fflush(file_) == 0;
}

void SkipMap::Mark(int64_t sector, bool interesting) {
  if (mode_ != kCreate || !binary_ || sector < 0) return;
  // A granule's bit is set when Mark moves past it with no interesting sector in it. With
  // 2048-sector granules, a jump from granule 1 to sector 6000 (granule 2) closes granule 1, and
  // any granules jumped over stay clear.
  const int64_t g = sector / int64_t(granule_);
  if (current_ < 0) {
    current_ = g;
    pageAt_ = int64_t(uint64_t(g) / kGranulesPerPage * kPageBytes);
  }
  if (g > current_) {
    if (!flagged_) {
      const uint64_t byte = uint64_t(current_) / 8;
      if (int64_t(byte / kPageBytes * kPageBytes) == pageAt_) page_[byte % kPageBytes] |= uint8_t(1u << (current_ % 8));
    }
    // Every full page before the sector's is written out.
    const int64_t page = int64_t(uint64_t(g) / kGranulesPerPage * kPageBytes);
    if (page != pageAt_) {
      WritePage();
      std::memset(page_, 0, sizeof page_);
      pageAt_ = page;
    }
    current_ = g;
    flagged_ = false;
  }
  if (g == current_ && interesting) flagged_ = true;
}

bool SkipMap::GranuleBit(uint64_t granule) {
  LoadPage(granule / kGranulesPerPage);
  // Granule 4100 is in page 1, byte 0 of the page, bit 4.
  const uint64_t byte = granule / 8;
  return (page_[byte % kPageBytes] >> (granule % 8)) & 1;
}

bool SkipMap::Test(int64_t sector) {
  if (mode_ != kVerify || !binary_ || sector < 0) return false;
  const uint64_t s = uint64_t(sector);
  // Both the sector's granule and, unless the sector is on a granule boundary, the next granule
  // must be set: sector 4096 checks granule 2 alone, while sector 4097 checks granules 2 and 3.
  const uint64_t first = s / granule_, second = (s + granule_ - 1) / granule_;
  if (!GranuleBit(first)) return false;
  return first == second || GranuleBit(second);
}

// ---- text ----

bool SkipMap::ReadLine() {
  char text[130];
  std::memset(line_, 0, sizeof line_);
  // Hex pairs fill line_ until the first pair that fails to parse, and the rest stays zero; at end
  // of file line_ is all zeros and the result is false.
  if (!file_ || !std::fgets(text, sizeof text, file_)) return false;
  for (uint32_t i = 0; i < kLineBytes; i++) {
    unsigned v = 0;
    if (std::sscanf(text + 2 * i, "%2x", &v) != 1) break;
    line_[i] = uint8_t(v);
  }
  return true;
}

void SkipMap::WriteLine() {
  // Without an open file (keepOpen false), the map is reopened to append each line and closed
  // after it.
  if (!file_ && !OpenFile("a")) return;
  char text[2 * kLineBytes + 3];
  for (uint32_t i = 0; i < kLineBytes; i++) std::snprintf(text + 2 * i, 3, "%02x", line_[i]);
  text[2 * kLineBytes] = '\r';
  text[2 * kLineBytes + 1] = '\n';
  text[2 * kLineBytes + 2] = 0;
  std::fputs(text, file_);
  std::fflush(file_);
  if (!keepOpen_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  std::memset(line_, 0, sizeof line_);
}

void SkipMap::AddBit(bool interesting) {
  if (mode_ == kClosed || binary_) return;
  // Only create mode sets bits, for items of no interest; both modes then advance, and every 256
  // items a line is written (create) or the next one read (verify).
  if (mode_ == kCreate && !interesting) line_[byte_] |= uint8_t(1u << bit_);
  if (++bit_ < 8) return;
  bit_ = 0;
  if (++byte_ < kLineBytes) return;
  byte_ = 0;
  if (mode_ == kCreate) {
    WriteLine();
  } else if (!ReadLine()) {
    // The map ends here: the rest of the items are appended to it.
    std::memset(line_, 0, sizeof line_);
    if (file_) std::fclose(file_);
    file_ = nullptr;
    mode_ = kCreate;
  }
}

bool SkipMap::TestBit() const {
  // Reads the bit at the current position, which the next AddBit moves past.
  if (mode_ != kVerify || binary_) return false;
  return (line_[byte_] >> bit_) & 1;
}
