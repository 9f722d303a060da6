"""What every kind of seed uses: the fixtures' places, the NTFS images'
reports, writing a seed, sparse inputs.
"""
import lzma
import os
import re
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
FIX = os.path.join(ROOT, "tests", "fixtures", "ntfs")
CARVE = os.path.join(ROOT, "tests", "fixtures", "carve")
DVSCAN = os.path.join(ROOT, "build", "bin", "dvscan")


def fixture_cache():
    """The generated fixtures' folder: $DV_FIXTURE_CACHE, else build/fixtures."""
    return os.environ.get("DV_FIXTURE_CACHE") or os.path.join(ROOT, "build", "fixtures")


def report(name, kind):
    p = os.path.join(FIX, "%s.%s.txt" % (name, kind))
    if os.path.exists(p):
        return open(p, encoding="utf-8", errors="replace").read()
    if os.path.exists(p + ".xz"):
        return lzma.open(p + ".xz", "rt", encoding="utf-8", errors="replace").read()
    return ""


def image(name):
    return lzma.open(os.path.join(FIX, name + ".img.xz")).read()


def section(text, inode):
    m = re.search(r"^===== %d .*?(?=^===== |\Z)" % inode, text, re.S | re.M)
    return m.group(0) if m else ""


def inodes(name):
    out = {}
    for line in report(name, "inodes").splitlines():
        path, _, ino = line.rpartition("\t")
        out[path] = int(ino)
    return out


def lines_after(name, kind, inode, *marks):
    """The lines of the report's section of `inode` after the line where the
    last of `marks` stands, each mark looked for after the one before."""
    sect = section(report(name, kind), inode)
    at = 0
    for mark in marks:
        at = sect.find(mark, at)
        if at < 0:
            return []
    return sect[at:].splitlines()[1:]


def ntfsinfo_runs(name, inode, attr):
    runs = []
    for line in lines_after(name, "ntfsinfo", inode, "Dumping attribute " + attr, "Runlist:"):
        f = line.split()
        if len(f) != 3 or not f[0].startswith("0x"):
            break
        runs.append((None if f[1] == "<HOLE>" else int(f[1], 16), int(f[2], 16)))
    return runs


def istat_clusters(name, inode, mark):
    out = []
    for line in lines_after(name, "istat", inode, "Type: " + mark):
        if not line or not line[0].isdigit():
            break
        out += [int(x) for x in line.split()]
    return out


def write(corpus, target, name, data):
    d = os.path.join(corpus, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def sparse_input(path, budget=16 << 10, piece=2048):
    """A file as fuzz_vhd/vhdx/vmdk read it: its size, then its non-zero
    sectors in file order (u32 offset, u16 length, bytes) up to the budget."""
    data = open(path, "rb").read()
    out = bytearray(struct.pack("<Q", len(data)))
    used = 0
    at = 0
    while at < len(data) and used < budget:
        if not any(data[at:at + 512]):
            at += 512
            continue
        end = at
        while end < len(data) and end - at < piece and any(data[end:end + 512]):
            end += 512
        chunk = data[at:end]
        out += struct.pack("<IH", at, len(chunk)) + chunk
        used += len(chunk)
        at = end
    tail = len(data) - 512
    if at <= tail and any(data[tail:]):  # a footer at the end
        out += struct.pack("<IH", tail, 512) + data[tail:]
    return bytes(out)
