"""Seeds dvscan writes (sessions, binary I/O trace logs) and the trace options
and support command texts.
"""
import glob
import os
import shutil
import subprocess
import tempfile

from .common import DVSCAN, FIX, image, write


def trace_seeds(corpus):
    if os.path.exists(DVSCAN):
        with tempfile.TemporaryDirectory() as tmp:
            for name in ("basic", "fragmft"):
                img = os.path.join(tmp, name + ".img")
                open(img, "wb").write(image(name))
                for mode in ([], ["--long", "--skip-headers"]):
                    out = os.path.join(tmp, "t-" + name + ("-long" if mode else ""))
                    os.mkdir(out)
                    args = [DVSCAN, "--trace", os.path.join(out, "wubgrain.txt"), "--trace-switches", "io,mft",
                            "--io-trace"] + mode + [img]
                    if subprocess.run(args, capture_output=True).returncode != 0:
                        continue
                    for log in glob.glob(os.path.join(out, "Marbrix_*_01.bin")):
                        data = open(log, "rb").read()
                        write(corpus, "fuzz_iotrace_log", os.path.basename(out), data[:256 << 10])
    runs = "2120080000"  # 0x20 clusters at 8
    for i, (sector, cluster, entry) in enumerate(((512, 4096, 1024), (4096, 4096, 4096), (512, 512, 1024))):
        text = "[Trace]\nConfirm=0\nRange Count=2\n"
        for r in range(2):
            text += ("[Range %d]\nStarting Sector=%d\nSize in Sectors=100\nSector Size=%d\nCluster Size=%d\n"
                     "MFT Entry Size=%d\nRuns=%s\n" % (r, 100 * r, sector, cluster, entry, runs))
        write(corpus, "fuzz_trace_ranges", "ranges-%d" % i, text.encode())
    for i, text in enumerate(("DumpZDVA 4194304 4096 4096 512 /tmp", "DumpZDVA 0 0 0 0 /tmp", "dumpzdva",
                              "DumpZDVA 1 2 3", "DumpZDVA 0x400000 0x1000 0x20000 0x1000 /tmp/out")):
        write(corpus, "fuzz_support_command", "command-%d" % i, text.encode("utf-16-le"))


def session_seeds(corpus):
    if not os.path.exists(DVSCAN):
        return
    with tempfile.TemporaryDirectory() as tmp:
        for name in ("basic", "attrlist", "fragdata"):
            img = os.path.join(tmp, name + ".img")
            open(img, "wb").write(image(name))
            for mode in ([], ["--long", "--skip-headers"]):
                out = os.path.join(tmp, "s.dvs")
                if subprocess.run([DVSCAN, "--save-session", out] + mode + [img], capture_output=True).returncode == 0:
                    write(corpus, "fuzz_session", name + ("-long" if mode else ""), open(out, "rb").read())
        # ext and exFAT volume and node lines.
        family = []
        mke2fs = shutil.which("mke2fs") or "/sbin/mke2fs"
        src = os.path.join(tmp, "src")
        os.makedirs(os.path.join(src, "d"))
        for i in range(5):
            with open(os.path.join(src, "d", "f%d" % i), "wb") as f:
                f.write(bytes(range(256)) * (i * 20 + 1))
        for fs in ("ext4", "ext2"):
            img = os.path.join(tmp, fs + ".img")
            with open(img, "wb") as f:
                f.truncate(1 << 20)
            if os.path.exists(mke2fs) and subprocess.run([mke2fs, "-q", "-F", "-t", fs, "-d", src, img],
                                                         capture_output=True).returncode == 0:
                family.append((fs, img))
        hostile = os.path.join(FIX, "..", "exfat", "exfat-hostile.img.xz")
        if shutil.which("xz") and os.path.exists(hostile):
            img = os.path.join(tmp, "exfat.img")
            open(img, "wb").write(subprocess.run(["xz", "-dc", hostile], capture_output=True).stdout)
            family.append(("exfat", img))
        for name, img in family:
            out = os.path.join(tmp, "s.dvs")
            if subprocess.run([DVSCAN, "--save-session", out, img], capture_output=True).returncode == 0:
                write(corpus, "fuzz_session", name, open(out, "rb").read())
