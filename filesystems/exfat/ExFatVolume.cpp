/*
 * Sets up an exFAT volume from its boot sector and maps its nodes' clusters. InitExFATVol records
 * the start sector and calls BootParse, which checks the sector, sets the sector and cluster
 * sizes, then hands the geometry to TakeGeometry. TakeGeometry copies the table and heap layout,
 * points the root node at the root cluster and builds a fresh table cache. The root's runs are
 * then built through that cache, and SetExFatNodeRuns later does the same for any other node on
 * demand.
 */
#include "filesystems/exfat/ExFatVolume.h"

#include "filesystems/common/FatCache.h"
#include "filesystems/exfat/ExFatBitmap.h"
#include "filesystems/exfat/ExFatBoot.h"
#include "foundation/Trace.h"
#include "volumes/ClusterWindow.h"

CExFATVol::CExFATVol() {
  type = kVolExFat;
  auto* root = new ExFatNode();
  root->flags2 |= kNode2Directory;
  rootNode = root;
}

CExFATVol::~CExFATVol() { DeleteNode(&rootNode); }

int CExFATVol::BootParse(std::span<const uint8_t> s) {
  const ExFatBoot b = ReadExFatBoot(s);
  if (!CheckExFatBoot(b) || !SetSectorSize(b.SectorBytes()) ||
      !SetClusterSize(b.SectorBytes() << b.clusterShift)) {
    ErrorMsg(u"Unreadable or invalid boot sector.");
    return -1;
  }
  sizeSectors = b.volumeLength;
  TakeGeometry(b);
  return 1;
}

bool CExFATVol::TakeGeometry(const ExFatBoot& b) {
  fatCount = b.fatCount;
  rootCluster = b.rootCluster;
  volumeLength = b.volumeLength;
  clusterCount = b.clusterCount;
  fatOffset = b.fatOffset;
  fatLength = b.fatLength;
  // Clusters count from 2: cluster 0 lies two clusters before the heap
  // (read as signed).
  dataAreaSector = uint64_t(int64_t(b.heapOffset) - 2 * int64_t(b.SectorsPerCluster()));
  if (rootNode) rootNode->id = rootCluster;
  fat = std::make_unique<FATCache>(this);
  fat->SetCopies(1);
  // The table's byte length is fatLength sectors times sectorSize; 256 sectors of 512 bytes give
  // 131072 bytes.
  return fat->Init(kFatCacheExFat, uint64_t(fatLength) * sectorSize, fatOffset);
}

int InitExFATVol(CExFATVol* v, std::span<const uint8_t> boot, int64_t start) {
  if (!v || start < 0) return -1;
  v->startSector = uint64_t(start);
  const int r = v->BootParse(boot);
  if (r != 1) return r;
  v->SetNodeClusterCode(v->rootNode);
  // The root's size and any old runs are cleared first, so the run list comes only from following
  // its chain (contiguous false).
  v->rootNode->size = 0;
  FreeRunList(&v->rootNode->runs);
  v->fat->SetNodeRuns(v->rootNode, v->clusterSize, false);
  if (traceMft)
    TracePrintfA("exFAT vol @ %I64d - FAT %ld+%ld, heap %I64d, root %ld, clusters %ld, cluster size %ld\n",
                 int64_t(start), int32_t(v->fatOffset), int32_t(v->fatLength), int64_t(v->dataAreaSector),
                 int32_t(v->rootCluster), int32_t(v->clusterCount), int32_t(v->clusterSize));
  return r;
}

bool SetExFatNodeRuns(CExFATVol* v, cnode* node, int* chainStatus) {
  if (!v || !node || node->Family() != kNodeExFat) return false;
  // A node that already has runs keeps them, so runs are built at most once per node.
  if (node->RunBuffer()) return true;
  const bool contiguous = static_cast<ExFatNode*>(node)->NoFatChain();
  if (v->fat) {
    const int status = v->fat->SetNodeRuns(node, v->clusterSize, contiguous);
    if (chainStatus) *chainStatus = status;
  }
  // A zero-size node needs no runs, so having none still counts as success.
  return node->RunBuffer() != nullptr || node->size == 0;
}
