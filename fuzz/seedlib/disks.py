"""Seeds of the disk layers: RAID definitions and schemas, md superblocks and
volume starts, virtual disk files.
"""
import os
import shutil
import struct
import subprocess
import tempfile

from .common import sparse_input, write


def raid_seeds(corpus):
    """Definition strings and schema files of the RAID and spanned sets."""
    for i, d in enumerate((
            "RAID5(/img/m0.img<0:2047>,Missing,/img/m2.img<0:2047>,/img/m3.img<0:2047>)",
            "SPAN(RAID0(RAID5(/a<0:9>,/b<0:9>,/c<0:9>)<0:17>,/d<0:9>)<0:27>,/e<0:9>)",
            "RAIDZ2(\\\\.\\PhysicalDrive0<0:99>,/dev/sdb,Missing,/x<9999:10000>)",
            "64:16:2:1:2", "1,234,567")):
        write(corpus, "fuzz_raid_definition", "def-%d" % i, d.encode())
    lines = ["; RAID 5 of three members", "RangeCount 2", "LogicalGroupSizeInSectors 6",
             "PhysicalGroupSizeInSectors 2", "PhysicalGroupSizeInSectors 3 1", "LogicalExtentCount 3",
             "LE 0 2 XOR(0:0)", "LE 1 2 XOR,BAD(1:0,2:0)", "LE 2 2 Q(0:0:P,1:0:Q,2:0:3,M:0:1,M2:0:2)",
             "StartingPSN 2 8", "RangeStart 0 60", "LogicalExtentCount 1", "LE 0 6 ZERO", "RangeStart 60 30"]
    write(corpus, "fuzz_raid_schema", "two-ranges", ("\n".join(lines) + "\n").encode())


def layout_seeds(corpus, ntfs):
    """md superblocks and volume starts for the RAID layout check."""
    sb = bytearray(1024)
    struct.pack_into("<II", sb, 0, 0xa92b4efc, 1)
    struct.pack_into("<iIQII", sb, 72, 5, 2, 14336, 128, 4)
    struct.pack_into("<QQQ", sb, 128, 2048, 14336, 8)
    struct.pack_into("<I", sb, 160, 1)
    struct.pack_into("<I", sb, 220, 4)
    struct.pack_into("<4H", sb, 256, 0, 1, 2, 3)
    total = sum(struct.unpack_from("<I", sb, i)[0] for i in range(0, 264, 4))
    struct.pack_into("<I", sb, 216, (total & 0xffffffff) + (total >> 32))
    write(corpus, "fuzz_md_superblock", "v1.2", bytes(sb))
    old = bytearray(4096)
    struct.pack_into("<III", old, 0, 0xa92b4efc, 0, 90)
    struct.pack_into("<I", old, 28, 5)
    struct.pack_into("<I", old, 40, 3)
    struct.pack_into("<II", old, 256, 0, 524288)
    struct.pack_into("<5I", old, 992 * 4, 1, 8, 16, 1, 6)
    total = sum(struct.unpack_from("<I", old, i)[0] for i in range(0, 4096, 4))
    struct.pack_into("<I", old, 38 * 4, (total & 0xffffffff) + (total >> 32))
    write(corpus, "fuzz_md_superblock", "v0.90", bytes(old))
    write(corpus, "fuzz_raid_contents", "ntfs", ntfs[:256 * 1024])
    with tempfile.TemporaryDirectory() as tmp:
        for name, cmd in (("fat32", ["mkfs.fat", "-F", "32", "-s", "1"]),
                          ("ext4", ["mke2fs", "-q", "-F", "-t", "ext4", "-O", "metadata_csum"])):
            tool = shutil.which(cmd[0]) or "/sbin/" + cmd[0]
            img = os.path.join(tmp, name)
            with open(img, "wb") as f:
                f.truncate(40 << 20)
            if subprocess.run([tool] + cmd[1:] + [img], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0:
                with open(img, "rb") as f:
                    write(corpus, "fuzz_raid_contents", name, f.read(256 * 1024))


def vdisk_seeds(corpus):
    if not shutil.which("qemu-img") or not shutil.which("qemu-io"):
        return
    tmp = tempfile.mkdtemp()
    try:
        def run(*args):
            subprocess.run(args, cwd=tmp, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        raw = os.path.join(tmp, "raw.img")
        with open(raw, "wb") as f:
            for i in range(64):
                f.write(bytes([i + 1]) * 4096 + bytes(61440))
        made = {
            "fuzz_vhd": [("dyn.vhd", ["-O", "vpc", "-o", "subformat=dynamic,force_size=on"]),
                         ("fixed.vhd", ["-O", "vpc", "-o", "subformat=fixed,force_size=on"])],
            "fuzz_vhdx": [("x1m.vhdx", ["-O", "vhdx", "-o", "block_size=1M"]),
                          ("x32m.vhdx", ["-O", "vhdx", "-o", "block_size=32M"])],
            "fuzz_vmdk": [("sparse.vmdk", ["-O", "vmdk"]), ("zg.vmdk", ["-O", "vmdk", "-o", "zeroed_grain=on"])],
        }
        for target, files in made.items():
            for name, opts in files:
                run("qemu-img", "convert", *opts, "raw.img", name)
                write(corpus, target, name, sparse_input(os.path.join(tmp, name)))
        for name, fmt, opts in (("sp.vhd", "vpc", "subformat=dynamic"), ("sp.vhdx", "vhdx", "block_size=8M"),
                                ("sp.vmdk", "vmdk", "zeroed_grain=on")):
            run("qemu-img", "create", "-f", fmt, "-o", opts, name, "64M")
            run("qemu-io", "-f", fmt, "-c", "write -P 0x5a 3M 512k", "-c", "write -z 9M 1M", name)
            target = {"vpc": "fuzz_vhd", "vhdx": "fuzz_vhdx", "vmdk": "fuzz_vmdk"}[fmt]
            write(corpus, target, name, sparse_input(os.path.join(tmp, name)))
        run("qemu-img", "create", "-f", "vmdk", "-b", "sp.vmdk", "-F", "vmdk", "child.vmdk")
        run("qemu-io", "-f", "vmdk", "-c", "write -P 0x21 1M 64k", "child.vmdk")
        write(corpus, "fuzz_vmdk", "child.vmdk", sparse_input(os.path.join(tmp, "child.vmdk")))
        # A copy-on-write extent: 8192 sectors, 1-sector grains, one table.
        cow = bytearray(44 * 512)
        struct.pack_into("<4sIIIIIII", cow, 0, b"COWD", 1, 3, 8192, 1, 4, 2, 0)
        struct.pack_into("<I", cow, 4 * 512, 5)
        struct.pack_into("<I", cow, 5 * 512 + 28, 40)
        cow[40 * 512:41 * 512] = b"\x7f" * 512
        with open(os.path.join(tmp, "cow.vmdk"), "wb") as f:
            f.write(cow)
        write(corpus, "fuzz_vmdk", "cow.vmdk", sparse_input(os.path.join(tmp, "cow.vmdk")))
    finally:
        shutil.rmtree(tmp)
