// The folder walk of a FAT volume: every folder reachable from the root,
// deleted ones after the live ones, long names rebuilt, the recycle bins'
// records read, and every file handed to the engine.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class CVol;
class FATVol;
class ScanSink;
struct cnode;

// Walks the whole volume (the Quick Scan's pass); returns -1. With
// `firstStep` (where the volume's share of the Quick Scan's bar begins) the
// bar follows the folders read.
int ParseFAT(FATVol* volume, ScanSink& engine, int firstStep = -1);

// Parses one lost folder found by the Long Scan at `cluster` (its first
// cluster's data when given); 1 when it was a folder and parsed. Its files
// go under "\" + the folder's own name path as far as it is known.
int ParseFATDirAtCluster(FATVol* volume, ScanSink& engine, uint32_t cluster, const uint8_t* data);

// The Long Scan met folder entries at `cluster` (not a folder's first
// cluster) that no folder walked so far holds: they, and those in the free
// clusters after it that look like them, are parsed as the folder they
// belong to (known by its subfolders' ".." entries) or a lost folder of
// that cluster. 1 when parsed.
int ParseFATOrphans(FATVol* volume, ScanSink& engine, uint32_t cluster);

// A folder known by its own "." and ".." entries alone: its first cluster
// and its parent's (0 the root).
struct FatLostFolder {
  uint32_t cluster = 0, parent = 0;
};
// Lists folders found by their first cluster once every folder whose
// entries may name them was walked: one that a walked folder names is
// listed there under its name already (joined by first cluster); the rest
// go to "\Lost Folder N\", those whose parent is not among them first, so
// that each walk names the ones below it that it can. Returns how many were
// listed as lost.
size_t ParseFATLostFolders(FATVol* volume, ScanSink& engine, const std::vector<FatLostFolder>& folders);

// A volume whose root is lost (FATVol::RootLost): the first clusters of
// the table's chains that hold a folder's "." and ".." are listed as
// ParseFATLostFolders does. Returns how many were listed as lost.
size_t ParseFATWithoutRoot(FATVol* volume, ScanSink& engine);
