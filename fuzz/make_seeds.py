#!/usr/bin/env python3
"""Cuts fuzzing seeds out of the NTFS test images (tests/fixtures/ntfs).

Usage: make_seeds.py CORPUS_DIR

Each kind of seed is made in seedlib/, in a file named for its family or
kind. Writes CORPUS_DIR/<target>/<name> for:
  fuzz_lznt1   the compressed units of basic's comp/ files, as ntfsinfo's run
               lists give them (first byte 0: 4096-byte units)
  fuzz_indx    INDX records of bigdir's and sect4096's folders (clusters from
               istat) and the $INDEX_ROOT attributes of small folders
  fuzz_record  FILE records of basic and sect4096 as on disk (not fixed up)
  fuzz_orphans the first 24 MFT records of basic and sect4096 in a row
  fuzz_boot    the boot sector of every image
  fuzz_recycler  basic's $I records (from their FILE records) and an INFO2
               file made here
  fuzz_carve_*   the picture samples of tests/fixtures/carve (behind the
               targets' read-split bytes), INDX records for the bookkeeping
               kinds, and small disks of samples and of today's writers'
               headers for the driver; a compound file whose slides
               stand at directory entry 5; the
               archive and document samples for their parsers, the Office
               property reader and the ZIP record scan, and a phrase list
               with document text; the audio, video and bkf samples for
               their parsers and the two traces
  fuzz_vhd, fuzz_vhdx, fuzz_vmdk  VHD, VHDX and VMDK files made by qemu-img
               (when it is installed), as pieces of a sparse file
  fuzz_raid_definition, fuzz_raid_schema  definition strings and a schema
               file written here
  fuzz_md_superblock  md superblocks of metadata 1.2 and 0.90 written here
  fuzz_raid_contents  the first 256 KiB of an NTFS image of the fixtures
               and of FAT32 and ext4 volumes mkfs.fat and mke2fs make
               (when installed)
  fuzz_ext_inode, fuzz_ext_dir, fuzz_unix_blockmap  small ext2 and ext4
               images made by mke2fs (when it is installed), whole and in
               8 KiB slices
  fuzz_ext_folder  an ext4 and an ext2 image whose folder of 120 files has
               its blocks apart, its first four bytes naming each of the
               first inodes
  fuzz_exfat_dir  boot sector and root folder of volumes mkfs.exfat makes
               (when it is installed) and of the exFAT fixtures in the
               fixture cache ($DV_FIXTURE_CACHE, else build/fixtures)
  fuzz_fat_cache, fuzz_fat_dir, fuzz_fat_finder, fuzz_fat_orphans
               FAT12/16/32 volumes mkfs.fat makes and mtools fills (when
               installed): the non-zero sectors of their first MiB as
               pieces of an image (for the orphan sweep also after mkfs.fat
               formatted them again); for the finder their table and folder
               sectors as records
  fuzz_exfat_deleted  the same volumes as fuzz_exfat_dir as pieces, with
               their allocation bitmap and a few deleted files named
  fuzz_hfs_btree, fuzz_hfs_volume  HFS+ volumes xorriso makes (when it
               is installed) and those of the fixture cache and of
               tests/fixtures/hfs: for the B-tree target their catalog,
               extents and attributes nodes (header and leaf nodes, two in
               a row), for the volume target small bare volumes whole, with
               the header zeroed and as HFSX, and one with links, hard
               links, folder hard links and compressed files (hfs_tool.py
               links, folder-link, compress)
  fuzz_session  sessions of the images' Quick and Long Scans, saved by
               build/bin/dvscan (when it is built)
  fuzz_iotrace_log  binary I/O trace logs of Quick and Long Scans of the
               images, written by build/bin/dvscan --io-trace (when it is
               built); fuzz_trace_ranges  options files with trace ranges;
               fuzz_support_command  support command texts (UTF-16LE)
  fuzz_zfs_nvlist, fuzz_zfs_blkptr, fuzz_zfs_dnode, fuzz_zfs_zap, fuzz_lzjb
               the committed zfs-fuse pools (tests/fixtures/zfs), walked
               here from the active uberblock: label lists and uberblock
               arrays, block pointers with their stored blocks (their
               copies moved to the front of the data), the root dataset's
               dnodes with their blocks, its folders' ZAP blocks and
               leaves, and compressed blocks for the decoders
  fuzz_vmfs, fuzz_refs  the VMFS and ReFS images of the fixture cache
               (make_vmfs.sh, make_refs.sh) as sparse inputs: their
               non-zero sectors from the start, up to 256 KiB
  fuzz_volume_search  basic and sect4096 as sparse inputs, whole and with
               the boot sector zeroed, and the lost-table disk and the
               damaged record-0 volumes of the fixture cache
               (make_lost_table.sh, make_ntfs_mft0.sh)
  fuzz_ntfs_mft0  basic's first 16 $MFT records behind each first byte
               (boot sector zeroed or not, mirror overlaid or not), as
               they are and with record 0 zeroed
"""
import sys

from seedlib.carving import carve_seeds, document_seeds, jpeg_eighth_seeds, media_seeds
from seedlib.common import image
from seedlib.disks import layout_seeds, raid_seeds, vdisk_seeds
from seedlib.fat import exfat_seeds, fat_seeds
from seedlib.hfs import hfs_seeds
from seedlib.ntfs import ntfs_seeds, recycler_seeds, volume_search_seeds
from seedlib.scans import session_seeds, trace_seeds
from seedlib.unix import ext_seeds, xfs_seeds
from seedlib.vmfs_refs import generated_seeds
from seedlib.zfs import zfs_seeds


def main():
    corpus = sys.argv[1]
    basic = image("basic")
    ntfs_seeds(corpus, basic)
    recycler_seeds(corpus)
    carve_seeds(corpus)
    document_seeds(corpus)
    vdisk_seeds(corpus)
    raid_seeds(corpus)
    layout_seeds(corpus, basic)
    media_seeds(corpus)
    exfat_seeds(corpus)
    xfs_seeds(corpus)
    hfs_seeds(corpus)
    fat_seeds(corpus)
    session_seeds(corpus)
    trace_seeds(corpus)
    zfs_seeds(corpus)
    generated_seeds(corpus)
    jpeg_eighth_seeds(corpus)
    volume_search_seeds(corpus)
    ext_seeds(corpus)


if __name__ == "__main__":
    main()
