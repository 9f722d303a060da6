// ext inodes and superblocks of arbitrary content: the tests and the node
// made from an inode never read past the bytes, and a node's list stays
// within the inode's block area (inline data: within its size and 255
// bytes).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/Startup.h"
#include "filesystems/common/UnixNode.h"
#include "filesystems/ext/ExtVolume.h"
#include "filesystems/ext/ExtentTree.h"
#include "filesystems/ext/InlineData.h"
#include "filesystems/ext/Inode.h"
#include "filesystems/ext/SuperBlock.h"
#include "foundation/Globals.h"
#include "fuzz/FuzzGlobalsStartup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  ExtInodeContext loose;
  loose.haveVolume = false;
  for (uint32_t inodeSize : {128u, 256u, 512u, 1024u}) {
    IsUnixInodeBlock(bytes, inodeSize, loose, false);
    IsUnixInodeBlock(bytes, inodeSize, loose, true);
  }
  // A superblock: the test, the volume start, the geometry.
  std::vector<uint8_t> sb(1024, 0);
  if (size) memcpy(sb.data(), data, size < 1024 ? size : 1024);
  IsExt3SuperBlock(sb);
  IsExt3SuperBlock(std::span<const uint8_t>(data, size));
  Ext3SuperBlockStart(1000, sb, 512);
  CExt3Vol v;
  const bool haveVolume = InitUnixVol(&v, sb, 0, 512) != 0;
  // Each inode of the input (of the volume's inode size: a node may read
  // all of it) through the tests and into a node.
  const size_t step = haveVolume ? std::max<size_t>(v.inodeSize, 128) : 128;
  for (size_t at = 0; at + step <= size; at += step) {
    const std::span<const uint8_t> p(bytes.data() + at, step);
    if (haveVolume) {
      IsExtInode(p, ExtContextOf(v), true);
      JudgeExtInode(p, ExtContextOf(v), false);
      // The table's reading judges each inode of the bytes alone.
      v.InodesPlausible(p.data(), step);
      v.InodeChecksumFails(p, uint32_t(at));
    }
    ExtInodeChecksumOk(p, uint32_t(at), 0);
    IsExtInode(p, loose, true);
    for (uint32_t blockSize : {1024u, 4096u, 65536u}) ExtBlocksDisagree(ParseExtInode(p), blockSize);
    UnixNode node(kNodeExt);
    // No drive: a size rebuild cannot read and must fail cleanly.
    if (FromExtInode(&node, ParseExtInode(p), haveVolume ? &v : nullptr)) {
      if (node.listLength > (node.inlineData ? 255 : 60) || (node.listLength && !node.List())) std::abort();
      if (node.inlineData && node.listLength > node.size) std::abort();
      uint8_t area[60];
      node.BlockArea(area);
    }
  }
  // A tree block's checksum: its tail, wherever the header's count puts it.
  ExtExtentBlockChecksumOk(std::span<const uint8_t>(data, size), 0);
  // Inline data of 256-byte inodes, whatever their fields say.
  for (size_t at = 0; at + 256 <= size; at += 256) {
    uint8_t out[255];
    const uint64_t want = uint64_t(data[at + 4]) | uint64_t(data[at + 5]) << 8;
    if (ExtInlineData(bytes.data() + at, 256, want, out, sizeof out) > std::min<uint64_t>(want, sizeof out))
      std::abort();
  }
  return 0;
}
