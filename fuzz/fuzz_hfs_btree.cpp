// HFS+ B-tree nodes from the input: the header node and catalog leaf
// tests, the node-size finder, the trace walk of leaf records, and a
// catalog leaf node followed by an extents leaf node parsed as the catalog
// walk parses them (files and folders into a node table, overflow extents
// onto the files that wait for them). The first byte picks the node size
// (512 << its low three bits, else what the finder says). The same bytes
// also go through the attributes record and decmpfs parsers (header, chunk
// table, one chunk inflated) and, as UTF-16 text, canonical composition.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/Startup.h"
#include "filesystems/hfs/HfsBTree.h"
#include "filesystems/hfs/HfsCompose.h"
#include "filesystems/hfs/HfsCompressed.h"
#include "filesystems/hfs/HfsScan.h"
#include "filesystems/hfs/HfsVolume.h"
#include "foundation/Globals.h"
#include "fuzz/FuzzGlobalsStartup.h"
#include "tests/support/NullScanSink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 131072) return 0;
  const uint8_t pick = data[0];
  std::vector<uint8_t> bytes(data + 1, data + size);
  {
    HfsAttributeRecord a;
    if (ParseHfsAttributeRecord(bytes.data(), bytes.size(), &a)) {
      if (a.data && (a.data < bytes.data() || a.data + a.dataBytes > bytes.data() + bytes.size())) std::abort();
      IsDecmpfsName(a);
    }
    DecmpfsHeader dh;
    ParseDecmpfsHeader(bytes.data(), bytes.size(), &dh);
    std::vector<DecmpfsChunk> chunks;
    const uint64_t want = pick % 5;
    if (ParseDecmpfsChunkTable(bytes.data(), bytes.size(), bytes.size(), want, &chunks))
      for (const DecmpfsChunk& c : chunks)
        if (c.offset + c.bytes > bytes.size()) std::abort();
    static std::vector<uint8_t> out(65536);
    const int64_t made = InflateDecmpfsChunk(bytes.data(), bytes.size(), out.data(), out.size());
    if (made > int64_t(out.size())) std::abort();
    WString text;
    for (size_t i = 0; i + 1 < bytes.size() && i < 1024; i += 2) text.push_back(char16_t(bytes[i] << 8 | bytes[i + 1]));
    const WString composed = ComposeCanonical(text);
    if (composed.size() > text.size()) std::abort();
  }
  HfsBTreeHeader h;
  IsHFSBTreeHeaderNode(bytes.data(), bytes.size(), &h);
  const uint32_t found = FindHFSBTreeNodeSize(bytes.data(), bytes.size());
  if (found && (found > bytes.size() || (found & (found - 1)))) std::abort();
  const uint32_t ns = (pick & 8) ? found : 512u << (pick & 7);
  if (!ns || ns > 32768 || bytes.size() < ns) return 0;
  IsHFSCatalogLeafNode(bytes.data(), ns, pick & 0x10 ? 0 : 100);
  int status = 0;
  TraceHFSLeafRecords(bytes.data(), ns, &status);
  CHFSPlusVol v;
  v.SetClusterSize(4096);
  v.totalBlocks = 1u << 20;
  NullScanSink sink;
  v.engine = &sink;
  const uint8_t* extents = bytes.size() >= 2 * size_t(ns) ? bytes.data() + ns : nullptr;
  ParseCatalogLeafNode(v, sink, bytes.data(), ns, extents, extents ? ns : 0);
  return 0;
}
