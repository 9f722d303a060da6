// The support command's block reader: the command (diagnostics/Macro.h)
// takes a block by the address a file system gives it, and the family whose
// addresses they are reads it. Null until a family registers one: then the
// command has nothing to read with and says so.
#pragma once
#include <cstdint>
#include <vector>

class Drive;

// The command's numbers, in bytes, checked by the command before any read.
struct SupportBlockRequest {
  uint64_t offset = 0;  // the block's address in the family's terms
  uint64_t asize = 0;   // allocated size
  uint64_t lsize = 0;   // logical size (what the file gets)
  uint64_t psize = 0;   // physical size (what is stored); 0 for a hole
};

struct SupportBlockReader {
  // The drive sectors the block takes, for the output's name; 0 and 0 for
  // a hole.
  void (*place)(const SupportBlockRequest& request, uint32_t sectorSize, uint64_t* sector, uint32_t* sectors) = nullptr;
  // Reads the block into `block` (lsize bytes, zeroed) as the file holds
  // it, decompressed where the family stores it so; false when it cannot.
  bool (*read)(Drive& drive, const SupportBlockRequest& request, std::vector<uint8_t>& block) = nullptr;
};

void SetSupportBlockReader(const SupportBlockReader* reader);
const SupportBlockReader* GetSupportBlockReader();
