/*
 * Reads files stored compressed in the decmpfs form. ReadDecmpfsAttribute finds a file's
 * com.apple.decmpfs attribute by descending the attributes B-tree from its root.
 * HfsCompressedReader::Open parses the attribute's header. For types 1 and 3 it decodes the whole
 * file into whole_ at once. For type 4 it builds resource_ from the node's run list and parses the
 * chunk table into chunks_. Read then copies from whole_, or inflates 64 KiB chunks through
 * LoadChunk, which keeps the last chunk it loaded. Read returns data only after a successful Open;
 * otherwise it reports why_.
 */
#include "filesystems/hfs/HfsCompressed.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "filesystems/hfs/Definitions.h"
#include "filesystems/hfs/HfsBTree.h"
#include "foundation/ByteOrder.h"
#include "foundation/Trace.h"
#include "platform/Format.h"
#include "volumes/Node.h"
#include "volumes/RunList.h"

using namespace hfs;

namespace {

constexpr char16_t kDecmpfsName[] = u"com.apple.decmpfs";
constexpr size_t kDecmpfsNameUnits = 17;
// An attribute larger than this is not one decmpfs writes.
constexpr size_t kMaxAttributeBytes = 64u << 20;
// The depth limit ends the descent even if node links loop.
constexpr int kMaxTreeDepth = 16;

// Key order of the attributes tree: file id, then the name (UTF-16 units,
// binary), then the start block.
int CompareAttributeKey(const HfsAttributeRecord& r, uint32_t fileId) {
  // A negative result means the record sorts before the wanted key.
  if (r.fileId != fileId) return r.fileId < fileId ? -1 : 1;
  const size_t n = std::min<size_t>(r.nameUnits, kDecmpfsNameUnits);
  for (size_t i = 0; i < n; ++i) {
    const char16_t a = char16_t(Be16(r.name + 2 * i)), b = kDecmpfsName[i];
    if (a != b) return a < b ? -1 : 1;
  }
  // When one name is a prefix of the other, the shorter name sorts first.
  if (r.nameUnits != kDecmpfsNameUnits) return r.nameUnits < kDecmpfsNameUnits ? -1 : 1;
  // The wanted key has start block 0, so a record with the same id and name but a later start
  // block sorts after it.
  return r.startBlock == 0 ? 0 : 1;
}

// Reads node `index` of `nodeSize` bytes of the fork into `out`.
bool ReadTreeNode(CHFSPlusVol& v, const HfsFork& fork, uint64_t index, uint32_t nodeSize, std::vector<uint8_t>& out,
                  std::vector<uint8_t>& scratch) {
  const uint32_t bs = v.clusterSize;
  if (!bs) return false;
  // For example, with bs 4096 and nodeSize 512, node 1 has at = 512, from = 0 and to = 4096. The
  // whole block is read and bytes 512 to 1024 are kept.
  const uint64_t at = index * nodeSize, from = at / bs * bs;
  const uint64_t to = (at + nodeSize + bs - 1) / bs * bs;
  // The span read is at most one node plus two blocks, which bounds the scratch size.
  if (to - from > kMaxNodeSize + 2ull * kMaxBlockSize) return false;
  scratch.resize(size_t(to - from));
  if (v.ReadForkData(fork, from, scratch.size(), scratch.data()) != scratch.size()) return false;
  out.assign(scratch.begin() + (at - from), scratch.begin() + (at - from) + nodeSize);
  return true;
}

// The fork's bytes, `bytes` of them from its start.
bool ReadForkBytes(CHFSPlusVol& v, const HfsFork& fork, size_t bytes, std::vector<uint8_t>* out) {
  const uint32_t bs = v.clusterSize;
  if (!bs) return false;
  // The read is rounded up to whole blocks, so 5000 bytes with bs 4096 read 8192. The call
  // succeeds once at least bytes arrive, and the result is trimmed to bytes.
  const size_t whole = (bytes + bs - 1) / bs * bs;
  out->resize(whole);
  if (v.ReadForkData(fork, 0, whole, out->data()) < bytes) return false;
  out->resize(bytes);
  return true;
}

}  // namespace

bool ParseDecmpfsHeader(const uint8_t* d, size_t bytes, DecmpfsHeader* out) {
  // The header is 16 bytes, little-endian: the magic, then the type at 4 and the uncompressed size
  // at 8.
  if (bytes < kDecmpfsHeaderBytes || Le32(d) != kDecmpfsMagic) return false;
  out->type = Le32(d + 4);
  out->size = Le64(d + 8);
  // Sizes from 2^62 up are refused, so the int64_t conversions of size in Open stay positive.
  return out->size < (uint64_t(1) << 62);
}

const char16_t* DecmpfsTypeName(uint32_t type) {
  switch (type) {
    case 1: return u"stored in its attribute";
    case 3: return u"zlib in its attribute";
    case 4: return u"zlib in its resource fork";
    case 5: return u"sparse";
    case 7: return u"LZVN in its attribute";
    case 8: return u"LZVN in its resource fork";
    case 9: return u"stored in its attribute, in chunks";
    case 10: return u"stored in its resource fork, in chunks";
    case 11: return u"LZFSE in its attribute";
    case 12: return u"LZFSE in its resource fork";
    default: return u"an unknown compression";
  }
}

bool ParseHfsAttributeRecord(const uint8_t* rec, size_t left, HfsAttributeRecord* r) {
  if (left < kAttrKeyName) return false;
  const uint32_t keyLength = Be16(rec), units = Be16(rec + kAttrKeyNameLength);
  // For example, 17 name units need key length 12 + 34 = 46, so the record data starts at 48 and
  // its type needs 52 bytes.
  if (units > kAttrMaxNameLength || keyLength != kAttrKeyFixedBytes + 2 * units) return false;
  const size_t data = 2 + size_t(keyLength);
  if (data + 4 > left) return false;
  r->fileId = Be32(rec + kAttrKeyFileId);
  r->startBlock = Be32(rec + kAttrKeyStartBlock);
  r->name = rec + kAttrKeyName;
  r->nameUnits = uint16_t(units);
  r->recordType = Be32(rec + data);
  // data is cleared first, so a fork record never keeps an earlier record's inline pointer.
  r->data = nullptr;
  r->dataBytes = 0;
  if (r->recordType == kAttrInlineData) {
    // An inline record has its size at 12 and its data at 16; the size must fit in what is left of
    // the record.
    if (data + kAttrInlineBytes > left) return false;
    const uint32_t size = Be32(rec + data + kAttrInlineSize);
    if (size > left - data - kAttrInlineBytes) return false;
    r->data = rec + data + kAttrInlineBytes;
    r->dataBytes = size;
    return true;
  }
  if (r->recordType == kAttrForkData) {
    // A fork record keeps its 80-byte fork description 8 bytes into the data. Any other record
    // type is refused.
    if (data + 8 + kForkBytes > left) return false;
    r->fork = ReadHfsFork(BytesAt(rec + data + 8, kForkBytes));
    return true;
  }
  return false;
}

bool IsDecmpfsName(const HfsAttributeRecord& r) {
  // The name must match in length and in every unit.
  if (r.nameUnits != kDecmpfsNameUnits) return false;
  for (size_t i = 0; i < kDecmpfsNameUnits; ++i)
    if (char16_t(Be16(r.name + 2 * i)) != kDecmpfsName[i]) return false;
  return true;
}

bool ParseDecmpfsChunkTable(const uint8_t* d, size_t bytes, uint64_t forkBytes, uint64_t chunks,
                            std::vector<DecmpfsChunk>* out) {
  out->clear();
  if (bytes < 16) return false;
  // The resource header's data offset (big-endian); the data's length word
  // there, then the table: count and pairs, little-endian, offsets from the
  // count's place.
  const uint64_t base = uint64_t(Be32(d)) + 4;
  if (base + 4 > bytes) return false;
  const uint32_t count = Le32(d + base);
  // The count must equal the number of chunks the file's size calls for, and the whole table must
  // lie inside the bytes read.
  if (count != chunks || base + 4 + 8 * uint64_t(count) > bytes) return false;
  out->reserve(count);
  // The chunks follow one another after the table: none read twice.
  uint64_t end = base + 4 + 8 * uint64_t(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = d + base + 4 + 8 * uint64_t(i);
    const uint64_t offset = base + Le32(e);
    const uint32_t size = Le32(e + 4);
    // Each chunk must be nonempty and at most 128 KiB. It must start at or after the previous
    // chunk's end and lie inside the fork. With 2 chunks at base 260, the first cannot start
    // before 280.
    if (size == 0 || size > 2 * kDecmpfsBlockBytes || offset < end || offset + size > forkBytes) return false;
    out->push_back(DecmpfsChunk{offset, size});
    end = offset + size;
  }
  return true;
}

int64_t InflateDecmpfsChunk(const uint8_t* data, size_t bytes, uint8_t* out, size_t capacity) {
  if (bytes == 0) return -1;
  // A first byte whose low four bits are all set marks a chunk kept as is; the bytes after it are
  // copied.
  if ((data[0] & 0x0F) == 0x0F) {
    const size_t n = bytes - 1;
    if (n > capacity) return -1;
    std::memcpy(out, data + 1, n);
    return int64_t(n);
  }
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return -1;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = uInt(std::min<size_t>(bytes, UINT32_MAX));
  z.next_out = out;
  z.avail_out = uInt(std::min<size_t>(capacity, UINT32_MAX));
  // The chunk is inflated in one call. Any result other than Z_STREAM_END, including output that
  // overflows capacity, returns -1.
  const int r = inflate(&z, Z_FINISH);
  const int64_t made = int64_t(z.total_out);
  inflateEnd(&z);
  return r == Z_STREAM_END ? made : -1;
}

bool ReadDecmpfsAttribute(CHFSPlusVol& v, uint32_t fileId, size_t limit, std::vector<uint8_t>* out, WString* why) {
  const HfsFork& fork = v.attributesFork;
  if (!fork.valid) {
    *why = u"the volume has no attributes file to hold its com.apple.decmpfs attribute";
    return false;
  }
  std::vector<uint8_t> node, scratch;
  const uint32_t bs = v.clusterSize;
  HfsBTreeHeader h;
  // The header node is read as the fork's first block. IsHFSBTreeHeaderNode then rejects a block
  // too small to hold it.
  if (!bs || v.ReadForkData(fork, 0, bs, (scratch.resize(bs), scratch.data())) != bs ||
      !IsHFSBTreeHeaderNode(scratch.data(), bs, &h)) {
    *why = u"the attributes file's header node could not be read";
    return false;
  }
  // Node numbers are bounded by the header's count and by what the mapped blocks hold. For
  // example, 10 blocks of 4096 with 8192-byte nodes give 5.
  const uint64_t nodes = std::min<uint64_t>(h.totalNodes, fork.MappedBlocks() * bs / h.nodeSize);
  uint64_t at = h.root;
  HfsAttributeRecord r;
  bool found = false;
  // A root of 0 means an empty tree, so the loop never starts and the attribute is not found.
  for (int depth = 0; depth < kMaxTreeDepth && at && at < nodes; ++depth) {
    if (!ReadTreeNode(v, fork, at, h.nodeSize, node, scratch)) break;
    const HfsNodeDescriptor d = ReadHfsNodeDescriptor(node);
    if (d.kind != kKindIndex && d.kind != kKindLeaf) break;
    uint64_t child = 0;
    ForEachHfsRecord(node, [&](uint32_t off, uint32_t end, uint32_t) {
      const uint8_t* rec = node.data() + off;
      const size_t left = end - off;
      if (d.kind == kKindIndex) {
        // An index record: the key, then the child's node number.
        if (left < kAttrKeyName) return false;
        const uint32_t keyLength = Be16(rec), units = Be16(rec + kAttrKeyNameLength);
        if (units > kAttrMaxNameLength || keyLength != kAttrKeyFixedBytes + 2 * units || 2u + keyLength + 4 > left)
          return false;
        HfsAttributeRecord key;
        key.fileId = Be32(rec + kAttrKeyFileId);
        key.startBlock = Be32(rec + kAttrKeyStartBlock);
        key.name = rec + kAttrKeyName;
        key.nameUnits = uint16_t(units);
        // Index records are walked in key order. child keeps the last one not after the wanted
        // key, and the walk stops at the first key past it.
        if (CompareAttributeKey(key, fileId) > 0) return false;
        child = Be32(rec + 2 + keyLength);
        return true;
      }
      // A leaf record that does not parse is skipped rather than ending the walk.
      if (!ParseHfsAttributeRecord(rec, left, &r)) return true;
      const int c = CompareAttributeKey(r, fileId);
      found = c == 0;
      // The walk stops at the first record not before the key; found is true only when that record
      // matches it exactly.
      return c < 0;
    });
    // A leaf ends the descent, whether or not the attribute was found.
    if (d.kind == kKindLeaf) break;
    at = child;
  }
  if (!found) {
    *why = u"its com.apple.decmpfs attribute was not found";
    return false;
  }
  // The record's bytes are the leaf node's, read last.
  if (r.recordType == kAttrInlineData) {
    // Inline data is copied up to limit, straight from the leaf bytes in node.
    out->assign(r.data, r.data + std::min<size_t>(r.dataBytes, limit));
    return true;
  }
  HfsFork attr;
  attr.Set(r.fork);
  // The fork is checked against the volume first, then read up to the least of its logical size,
  // limit and 64 MiB.
  if (CheckHfsFork(r.fork, bs, v.totalBlocks, false) < 0 ||
      !ReadForkBytes(v, attr, size_t(std::min<uint64_t>({r.fork.logicalSize, limit, kMaxAttributeBytes})), out)) {
    *why = u"its com.apple.decmpfs attribute's own fork could not be read";
    return false;
  }
  return true;
}

bool HfsCompressedReader::Open(CHFSPlusVol& v, const cnode& node, WString* why) {
  // Every piece of state is reset, so one reader can be opened again for another node.
  id_ = node.id;
  ok_ = false;
  whole_.clear();
  chunks_.clear();
  chunkLoaded_ = SIZE_MAX;
  resource_ = HfsFork();
  std::vector<uint8_t> attr;
  WString reason;
  if (!ReadDecmpfsAttribute(v, node.id, kMaxAttributeBytes, &attr, &reason)) {
    why_ = *why = u"The file is compressed, but " + reason + u": it was not read.";
    return false;
  }
  if (!ParseDecmpfsHeader(attr.data(), attr.size(), &header_)) {
    why_ = *why = u"The file is compressed, but its com.apple.decmpfs attribute has no valid header: it was not read.";
    return false;
  }
  // ParseDecmpfsHeader has already made sure there are at least 16 bytes, so payloadBytes cannot
  // wrap.
  const uint8_t* payload = attr.data() + kDecmpfsHeaderBytes;
  const size_t payloadBytes = attr.size() - kDecmpfsHeaderBytes;
  if (header_.type == 1 || header_.type == 3) {
    if (header_.size > kMaxAttributeBytes) {
      why_ = *why =
          u"The file is compressed in its attribute with a size past what the attribute can hold: it was not read.";
      return false;
    }
    whole_.resize(size_t(header_.size));
    int64_t made = -1;
    if (header_.type == 1) {
      // Type 1 copies the payload. A payload shorter than the size leaves made too small, and the
      // check below then refuses it.
      made = int64_t(std::min(payloadBytes, whole_.size()));
      if (made) std::memcpy(whole_.data(), payload, size_t(made));
    } else if (header_.size == 0) {
      made = 0;
    } else {
      made = InflateDecmpfsChunk(payload, payloadBytes, whole_.data(), whole_.size());
    }
    if (made != int64_t(header_.size)) {
      why_ = *why = FormatW(
          u"The file is compressed (%s), but its data does not decompress to its size, %I64d bytes: it was not read.",
          DecmpfsTypeName(header_.type), int64_t(header_.size));
      return false;
    }
    ok_ = true;
    return true;
  }
  // Apart from 1 and 3, only type 4, zlib chunks in the resource fork, is decoded.
  if (header_.type != 4) {
    why_ = *why = FormatW(u"The file is compressed (decmpfs type %u, %s), which is not read: nothing was written.",
                          header_.type, DecmpfsTypeName(header_.type));
    return false;
  }
  // The resource fork's pieces from the node's run list.
  const uint8_t* runs = node.RunBuffer();
  int64_t start = 0, delta = 0;
  uint32_t length = 0, pos = 0;
  uint64_t fileBlock = 0;
  // Each run's start is a delta from the previous one. A run outside the volume ends the list. For
  // example, deltas 100 and 50 with lengths 4 and 2 give pieces at file blocks 0 and 4, starting
  // at 100 and 150.
  while (runs && ReadNextRun(&delta, &length, runs, &pos) == 1) {
    start += delta;
    if (start <= 0 || uint64_t(start) + length > v.totalBlocks) break;
    resource_.pieces.push_back(HfsFork::Piece{fileBlock, uint32_t(start), length});
    fileBlock += length;
  }
  const uint64_t forkBytes = fileBlock * v.clusterSize;
  resource_.logicalSize = forkBytes;
  resource_.valid = forkBytes != 0;
  // For example, a size of 200,000 gives (200,000 + 65,535) / 65,536 = 4 chunks.
  const uint64_t count = (header_.size + kDecmpfsBlockBytes - 1) / kDecmpfsBlockBytes;
  std::vector<uint8_t> head;
  // The head read is 512 + 8 per chunk + 16 bytes, or the whole fork if that is smaller: 560 bytes
  // for 4 chunks.
  const size_t tableBytes = size_t(std::min<uint64_t>(forkBytes, 512 + 8 * count + 16));
  if (!resource_.valid || !ReadForkBytes(v, resource_, tableBytes, &head) ||
      !ParseDecmpfsChunkTable(head.data(), head.size(), forkBytes, count, &chunks_)) {
    why_ = *why =
        u"The file is compressed (zlib in its resource fork), but its chunk table could not be read: it was not read.";
    return false;
  }
  ok_ = true;
  return true;
}

bool HfsCompressedReader::LoadChunk(CHFSPlusVol& v, size_t i) {
  // A repeat request returns the remembered outcome without reading anything again.
  if (chunkLoaded_ == i) return !chunkBad_;
  chunkLoaded_ = i;
  // The chunk counts as bad until it inflates fully, so a failed chunk is remembered and not
  // retried.
  chunkBad_ = true;
  // The buffers are kept from chunk to chunk: no allocation a chunk.
  const uint64_t want = std::min<uint64_t>(kDecmpfsBlockBytes, header_.size - uint64_t(i) * kDecmpfsBlockBytes);
  chunk_.resize(size_t(want));
  const DecmpfsChunk& c = chunks_[i];
  const uint32_t bs = v.clusterSize;
  const uint64_t from = c.offset / bs * bs, to = (c.offset + c.bytes + bs - 1) / bs * bs;
  raw_.resize(size_t(to - from));
  // Whole blocks are read around the chunk, but only the bytes up to the chunk's end must arrive.
  if (v.ReadForkData(resource_, from, raw_.size(), raw_.data()) < c.offset + c.bytes - from) return false;
  const int64_t got = InflateDecmpfsChunk(raw_.data() + (c.offset - from), c.bytes, chunk_.data(), chunk_.size());
  // The chunk must inflate to exactly the wanted length.
  if (got != int64_t(want)) return false;
  chunkBad_ = false;
  return true;
}

int64_t HfsCompressedReader::Read(CHFSPlusVol& v, uint64_t offset, uint8_t* out, size_t capacity) {
  if (!ok_) {
    ErrorMsg(why_);
    return -1;
  }
  // Reading at or past the file's end returns 0.
  if (offset >= header_.size) return 0;
  const size_t n = size_t(std::min<uint64_t>(capacity, header_.size - offset));
  // Types 1 and 3 are served from whole_.
  if (!whole_.empty() || header_.type != 4) {
    std::memcpy(out, whole_.data() + offset, n);
    return int64_t(n);
  }
  size_t done = 0;
  while (done < n) {
    const uint64_t at = offset + done;
    // For example, offset 70,000 falls in chunk 1 at 4,464, so at most 61,072 bytes come from that
    // chunk.
    const size_t i = size_t(at / kDecmpfsBlockBytes), within = size_t(at % kDecmpfsBlockBytes);
    const size_t k = std::min(n - done, size_t(kDecmpfsBlockBytes) - within);
    // An offset beyond the chunk table ends the read short, and only the bytes done so far are
    // returned.
    if (i >= chunks_.size()) break;
    if (!LoadChunk(v, i)) {
      // Zeros for a chunk that does not inflate: the file is not whole.
      std::memset(out + done, 0, k);
      ++v.readFaults;
    } else {
      std::memcpy(out + done, chunk_.data() + within, std::min(k, chunk_.size() - within));
    }
    // done advances by k even for a zero-filled chunk, so the bytes returned still match the
    // length asked for.
    done += k;
  }
  return int64_t(done);
}
