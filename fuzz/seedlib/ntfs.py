"""Seeds cut from the NTFS images: compressed units, index records and roots,
boot sectors, FILE records, the recycle bin's records, the volume search and
the damaged $MFT.
"""
import os
import struct
import tempfile

from .common import fixture_cache, image, inodes, istat_clusters, ntfsinfo_runs, sparse_input, write


def mft_start(img):
    """The byte the $MFT starts at and the cluster size, from the boot sector."""
    bps, spc = struct.unpack_from("<HB", img, 11)
    return struct.unpack_from("<Q", img, 48)[0] * bps * spc, bps * spc


def fixed_up(rec):
    """The record with its update sequence put back at each sector's end."""
    usa, cnt = struct.unpack_from("<HH", rec, 4)
    rec = bytearray(rec)
    for i in range(1, cnt):
        rec[i * 512 - 2:i * 512] = rec[usa + 2 * i:usa + 2 * i + 2]
    return rec


def ntfs_seeds(corpus, basic):
    compressed_unit_seeds(corpus, basic)
    index_seeds(corpus)
    record_seeds(corpus)


def compressed_unit_seeds(corpus, basic):
    cl = 4096
    for path, ino in inodes("basic").items():
        if not path.startswith("comp/"):
            continue
        clusters = []
        for lcn, n in ntfsinfo_runs("basic", ino, "$DATA (0x80)"):
            clusters += [None] * n if lcn is None else list(range(lcn, lcn + n))
        for u in range(0, len(clusters), 16):
            unit = clusters[u:u + 16]
            if None not in unit:
                continue
            data = b"".join(basic[c * cl:(c + 1) * cl] for c in unit if c is not None)
            if data:
                write(corpus, "fuzz_lznt1", "%s-%d" % (os.path.basename(path), u // 16), b"\0" + data)


def index_seeds(corpus):
    cl = 4096
    for name, folder in (("bigdir", "big"), ("sect4096", "dir")):
        img = image(name)
        ino = inodes(name)[folder]
        for i, c in enumerate(istat_clusters(name, ino, "$INDEX_ALLOCATION")[:6]):
            write(corpus, "fuzz_indx", "%s-indx-%d" % (name, i), img[c * cl:(c + 1) * cl])
            write(corpus, "fuzz_index_names", "%s-indx-%d" % (name, i), b"\0" + img[c * cl:(c + 1) * cl])


def record_seeds(corpus):
    for name in ("basic", "sect4096", "fragmft", "bigdir"):
        img = image(name)
        write(corpus, "fuzz_boot", name, img[:512])
        mft, cluster = mft_start(img)
        per = struct.unpack_from("<b", img, 64)[0]
        rs = 1 << -per if per < 0 else per * cluster
        if name in ("basic", "sect4096"):
            # Records in a row, as the Long Scan meets them.
            write(corpus, "fuzz_orphans", name, img[mft:mft + 24 * rs])
        for n in range(0, 90):
            rec = img[mft + n * rs:mft + (n + 1) * rs]
            if rec[:4] != b"FILE":
                continue
            if name in ("basic", "sect4096") and n in (0, 5, 11, 24, 64, 65, 66, 67, 69, 75, 76, 81, 84, 86):
                write(corpus, "fuzz_record", "%s-%d" % (name, n), rec)
            # Index roots: the attribute of type 0x90 of folders' records.
            rec = fixed_up(rec)
            at = struct.unpack_from("<H", rec, 20)[0]
            while at + 8 <= len(rec):
                t, ln = struct.unpack_from("<II", rec, at)
                if t == 0xFFFFFFFF or ln == 0:
                    break
                if t == 0x90 and ln > 144:
                    write(corpus, "fuzz_indx", "%s-root-%d" % (name, n), bytes(rec[at:at + ln]))
                at += ln


def resident_data(rec):
    """The value of the unnamed resident $DATA of a fixed-up record."""
    at = struct.unpack_from("<H", rec, 20)[0]
    while at + 24 <= len(rec):
        t, ln = struct.unpack_from("<II", rec, at)
        if t == 0xFFFFFFFF or ln == 0:
            break
        if t == 0x80 and rec[at + 8] == 0 and rec[at + 9] == 0:
            vlen, voff = struct.unpack_from("<IH", rec, at + 16)
            return bytes(rec[at + voff:at + voff + vlen])
        at += ln
    return b""


def recycler_seeds(corpus):
    img = image("basic")
    mft = mft_start(img)[0]
    for path, n in inodes("basic").items():
        if "/$I" not in path:
            continue
        data = resident_data(fixed_up(img[mft + n * 1024:mft + (n + 1) * 1024]))
        if data:
            write(corpus, "fuzz_recycler", "rbi-%d" % n, data)
    header = struct.pack("<IIIII", 5, 0, 0, 800, 0)
    recs = b""
    for i, p in enumerate(("C:\\docs\\a.txt", "D:\\x\\photos", "C:\\dir.v2\\noext")):
        recs += p.encode().ljust(260, b"\0") + struct.pack("<IIQI", i + 1, 2, 0, 4096)
        recs += p.encode("utf-16-le").ljust(520, b"\0")
    write(corpus, "fuzz_recycler", "info2", header + recs)


def volume_search_seeds(corpus):
    basic = image("basic")
    mft = mft_start(basic)[0]
    for how in range(4):
        write(corpus, "fuzz_ntfs_mft0", "basic-%d" % how, bytes([how]) + basic[mft:mft + 16 * 1024])
        # Record 0 zeroed: with the mirror overlaid too, only the records
        # themselves place the $MFT.
        write(corpus, "fuzz_ntfs_mft0", "basic-zero0-%d" % how, bytes([how]) + bytes(1024) +
              basic[mft + 1024:mft + 16 * 1024])
    with tempfile.TemporaryDirectory() as tmp:
        for name in ("basic", "sect4096"):
            img = bytearray(image(name))
            path = os.path.join(tmp, name + ".img")
            for tag in ("", "-noboot"):
                if tag:
                    img[:512] = bytes(512)
                with open(path, "wb") as f:
                    f.write(img)
                write(corpus, "fuzz_volume_search", name + tag, sparse_input(path, budget=64 << 10))
    cache = fixture_cache()
    for name in ("mft0_both.img", "mft0_zeroed.img", "mft0_lcnbit.img"):
        path = os.path.join(cache, name)
        if os.path.exists(path):
            write(corpus, "fuzz_volume_search", name, sparse_input(path, budget=64 << 10))
    path = os.path.join(cache, "lost-table.img")
    if os.path.exists(path):
        # The start of each volume and the NTFS one's last sector (its
        # backup boot sector), where make_lost_table.sh put them.
        data = open(path, "rb").read()
        out = bytearray(struct.pack("<Q", len(data)))
        for at, n in ((2048 * 512, 64 << 10), ((2048 + 32767) * 512, 512), (34816 * 512, 32 << 10),
                      (116736 * 512, 8 << 10)):
            for k in range(at, at + n, 512):
                if any(data[k:k + 512]):
                    out += struct.pack("<IH", k, 512) + data[k:k + 512]
        write(corpus, "fuzz_volume_search", "lost-table", bytes(out))
