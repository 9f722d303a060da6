"""Seeds of the HFS+ family: volumes xorriso makes, those of the fixture cache
and tests/fixtures/hfs.
"""
import importlib.util
import lzma
import os
import shutil
import struct
import subprocess
import tempfile

from .common import FIX, fixture_cache, write


def hfs_partitions(iso):
    """The Apple_HFS partitions of an image xorriso made, as its partition
    map lists them."""
    d = open(iso, "rb").read()
    for i in range(1, 64):
        e = d[512 * i:512 * (i + 1)]
        if e[:2] != b"PM":
            break
        start, length = struct.unpack(">II", e[8:16])
        if e[48:80].split(b"\0")[0] == b"Apple_HFS":
            yield d[512 * start:512 * (start + length)]


def hfs_seeds(corpus):
    fixtures = os.path.join(os.path.dirname(FIX))
    spec = importlib.util.spec_from_file_location("hfs_tool", os.path.join(fixtures, "hfs_tool.py"))
    tool = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(tool)
    cache = fixture_cache()
    volumes = []
    for name in ("hfs-bare.img", "hfs-hostile.img"):
        if os.path.exists(os.path.join(cache, name)):
            volumes.append((name, open(os.path.join(cache, name), "rb").read()))
    grown = os.path.join(fixtures, "hfs", "hfs-grown.img.xz")
    if os.path.exists(grown):
        volumes.append(("grown", lzma.open(grown).read()))
    small = []
    tmp = tempfile.mkdtemp()
    try:
        if shutil.which("xorriso"):
            for n in (1, 30, 200):
                tree = os.path.join(tmp, "t%d" % n)
                os.makedirs(os.path.join(tree, "sub", "deeper"))
                for i in range(n):
                    open(os.path.join(tree, "sub" if i % 2 else "", "f%03d" % i), "w").write("seed %d\n" % i * (i % 7))
                iso = os.path.join(tmp, "t%d.iso" % n)
                subprocess.run(["xorriso", "-as", "mkisofs", "-hfsplus", "-o", iso, tree], check=True,
                               capture_output=True)
                for part in hfs_partitions(iso):
                    small.append(("xorriso-%d" % n, part))
        if shutil.which("xorriso"):
            # Links, hard links and compressed files (decmpfs 1, 3, 4, 7),
            # as make_hfs_links.sh makes them, small.
            tree = os.path.join(tmp, "links")
            priv = os.path.join(tree, "z" * 21)
            os.makedirs(os.path.join(tree, "d"))
            os.makedirs(priv)
            open(os.path.join(tree, "d", "target.txt"), "w").write("target\n")
            os.symlink("d/target.txt", os.path.join(tree, "link"))
            open(os.path.join(priv, "iNodeNN"), "w").write("indirect\n" * 300)
            dirs = os.path.join(tree, ".HFS+ Private Directory Data_", "dir_NN")
            os.makedirs(dirs)
            open(os.path.join(dirs, "one.txt"), "w").write("in a linked folder\n")
            for f in ("hard1", os.path.join("d", "hard2"), "flink", os.path.join("d", "flink2")):
                open(os.path.join(tree, f), "w").close()
            open(os.path.join(tree, "cafe\u0301.txt"), "w").write("accent\n")
            open(os.path.join(tree, "z1.txt"), "w").write("stored\n")
            open(os.path.join(tree, "z3.txt"), "w").write("zlib, " * 100)
            open(os.path.join(tree, "z4.bin"), "w").write("".join("line %06d\n" % i for i in range(14000)))
            open(os.path.join(tree, "z7.bin"), "w").write("lzvn\n" * 50)
            iso = os.path.join(tmp, "links.iso")
            subprocess.run(["xorriso", "-as", "mkisofs", "-hfsplus", "-R", "-o", iso, tree], check=True,
                           capture_output=True)
            for part in hfs_partitions(iso):
                bare, img = os.path.join(tmp, "bare.img"), os.path.join(tmp, "links.img")
                open(bare, "wb").write(part)
                t = os.path.join(fixtures, "hfs_tool.py")
                run = lambda *a: subprocess.run(["python3", t] + list(a), check=True, capture_output=True)
                run("grow", bare, img, "300")
                run("links", img, "z" * 21, "iNodeNN", "hard1", "hard2")
                run("folder-link", img, ".HFS+ Private Directory Data_", "dir_NN", "flink", "flink2")
                run("compress", img, "z1.txt:1", "z3.txt:3", "z4.bin:4", "z7.bin:7")
                small.append(("xorriso-links", open(img, "rb").read()))
    finally:
        shutil.rmtree(tmp)
    for name, d in small:
        write(corpus, "fuzz_hfs_volume", name, b"\0" + d)
        write(corpus, "fuzz_hfs_volume", name + "-long", b"\1" + d)
        nohdr = bytearray(d)
        nohdr[1024:1536] = bytes(512)
        write(corpus, "fuzz_hfs_volume", name + "-nohdr", b"\0" + bytes(nohdr))
        x = bytearray(d)
        x[1024:1028] = b"HX\x00\x05"
        write(corpus, "fuzz_hfs_volume", name + "-hfsx", b"\0" + bytes(x))
    for name, d in volumes + small:
        h, bs, total, free = tool.geometry(d)
        for which, off in (("cat", 272), ("ext", 192), ("attr", 352)):
            size, blocks, ext = tool.fork(h, off)
            if not ext:
                continue
            first = ext[0][0] * bs
            ns = struct.unpack(">H", d[first + 32:first + 34])[0] or 4096
            tree = d[first:first + min(ext[0][1] * bs, 64 * ns)]
            kept = 0
            for k in range(0, len(tree) - ns + 1, ns):
                node = tree[k:k + 2 * ns]
                if node[8] not in (0xFF, 1) or kept >= 6:
                    continue
                kept += 1
                pick = bytes([8 | (node[8] == 1) << 4])
                write(corpus, "fuzz_hfs_btree", "%s-%s-%d" % (name, which, k // ns), pick + node)
