// Reading a found NTFS file's data for its recovery: clusters with the
// unreadable ones counted, the record of a resident file read again, the
// reader of a file's or stream's runs, and one compression unit expanded.
// The engine writes what these read (engine/RecoverNtfs.h).
#pragma once
#include <cstdint>

class CExtents;
class ClusterWindow;
class NTFSVol;
class inode;
struct NTFSStream;
struct snode;

namespace NTFS {
// Reads `count` volume clusters at lcn into out; the clusters the drive
// could not read (zero-filled by it) are added to *corrupt. False when the
// read was refused or came back short (last error set). With `bytes` (not
// 0) only the drive sectors holding the first `bytes` are read: a file's
// last cluster past its end is not.
bool ReadVolumeClusters(NTFSVol* volume, uint8_t* out, uint64_t lcn, uint32_t count, uint32_t clusterBytes,
                        uint32_t* corrupt, uint64_t bytes = 0);
// The same, served from the volume's recovery window (NTFSVol::
// recoveryWindow, made on first use) when the clusters are few: many small
// files that lie one after another then cost one drive request for many.
// A load that meets zeros in place of data is not used, so what is counted
// is what this read alone met.
bool ReadVolumeClustersWindowed(NTFSVol* volume, uint8_t* out, uint64_t lcn, uint32_t count, uint32_t clusterBytes,
                                uint32_t* corrupt, uint64_t bytes = 0);
// Reads the record of a resident file (or stream) again from its place on
// the disk into `record`, whose resident data then holds the file. 0, or -1
// (last error set: unreadable, or the file has runs by now).
// With `windowed` the record comes through the volume's recovery window.
int ReadResidentRecord(NTFSVol* volume, const snode* node, const NTFSStream* stream, inode* record,
                       bool windowed = false);
// Makes `reader` a copy of the node with the runs of the stream (null: the
// unnamed one) on the volume. False when memory runs out.
bool MakeDataReader(NTFSVol* volume, const snode* node, const NTFSStream* stream, inode* reader);
// The volume's own boot file, whose cluster 0 is real data.
bool IsBootFile(const snode* node);
// The cluster size the node's unnamed data was written with: its allocated
// bytes over the clusters its runs count. 0 where that tells nothing (no
// runs, compressed, not a power of two from 512 bytes to 2 MiB).
uint64_t WrittenClusterBytes(const snode* node);
// Reads the compression unit at vcn `unitVcn` of the mapping and expands
// it: *unit is `in` (stored whole), `out` (expanded, zero-padded) or null (a
// unit of holes). 0; kUnitUndecoded (*unit null, last error set) when its
// data would not decompress, or expands short and is not the last unit: a
// damaged unit, which the caller writes as zeros and counts; -1 (last error
// set) when it cannot be read or its map is wrong.
inline constexpr int kUnitUndecoded = 1;
int ReadCompressionUnit(NTFSVol* volume, CExtents& map, uint64_t unitVcn, uint8_t* in, uint8_t* out, bool lastUnit,
                        uint32_t* corrupt, const uint8_t** unit);
}  // namespace NTFS
