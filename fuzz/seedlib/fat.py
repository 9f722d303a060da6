"""Seeds of the FAT and exFAT families, from volumes mkfs.fat, mtools and
mkfs.exfat make and the fixture cache.
"""
import os
import shutil
import struct
import subprocess
import tempfile

from .common import fixture_cache, write


def exfat_seeds(corpus):
    images = []
    cache = fixture_cache()
    for name in ("exfat-hostile.img", "exfat.img"):
        if os.path.exists(os.path.join(cache, name)):
            images.append((name, os.path.join(cache, name)))
    tmp = tempfile.mkdtemp()
    try:
        if shutil.which("mkfs.exfat"):
            for cl in ("4K", "64K"):
                path = os.path.join(tmp, "mk-%s.img" % cl)
                with open(path, "wb") as f:
                    f.truncate(16 << 20)
                subprocess.run(["mkfs.exfat", "-c", cl, "-L", "SEED", path], check=True, capture_output=True)
                images.append(("mkfs-" + cl, path))
        for name, path in images:
            with open(path, "rb") as f:
                boot = f.read(512)
                heap, clusters, root = struct.unpack_from("<III", boot, 88)
                shift = boot[108] + boot[109]
                f.seek((heap << boot[108]) + ((root - 2) << shift))
                folder = f.read(min(1 << shift, 64 << 10))
            for piece in (0, 3, 0x7F):
                write(corpus, "fuzz_exfat_dir", "%s-%d" % (name, piece), boot + bytes([piece]) + folder)
            # The deleted-file reader: the first MiB's non-zero sectors as
            # pieces, the bitmap the root names at 512, files at 1024.
            with open(path, "rb") as f:
                head = f.read(1 << 20)
            bitmap = b"\0" * 12
            for at in range(0, len(folder) - 31, 32):
                if folder[at] == 0x81:
                    bitmap = folder[at + 20:at + 32]
                    break
            files = b"".join(struct.pack("<IQI", c, n, fl) for c, n, fl in
                             ((root + 1, 9000, 0), (root + 2, 70000, 2), (5, 300000, 0), (clusters, 1 << 20, 0)))
            pieces = b""
            for at in range(512, len(head), 512):
                if head[at:at + 512].count(0) != 512:
                    pieces += struct.pack("<IH", at, 512) + head[at:at + 512]
            pieces = (struct.pack("<IH", 0, 512) + boot + struct.pack("<IH", 512, 12) + bitmap +
                      struct.pack("<IH", 1024, len(files)) + files + pieces)
            write(corpus, "fuzz_exfat_deleted", name, pieces)
    finally:
        shutil.rmtree(tmp)


def fat_seeds(corpus):
    if not shutil.which("mkfs.fat") or not shutil.which("mcopy"):
        return
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    tmp = tempfile.mkdtemp()
    try:
        for bits, mib, args in ((12, 2, []), (16, 8, ["-s", "1"]), (32, 40, ["-s", "1"]), (16, 16, ["-s", "4"])):
            img = os.path.join(tmp, "fat%d-%d.img" % (bits, mib))
            with open(img, "wb") as f:
                f.truncate(mib << 20)
            subprocess.run(["mkfs.fat", "-F", str(bits)] + args + [img], check=True, capture_output=True)
            small = os.path.join(tmp, "small.txt")
            with open(small, "wb") as f:
                f.write(b"x" * 5000)
            m = ["-i", img]
            subprocess.run(["mmd"] + m + ["::/Dir", "::/Dir/Sub", "::/A Long Folder Name"], check=True, env=env,
                           capture_output=True)
            for dest in ("::/Dir/a long name.txt", "::/Dir/Sub/b.txt", "::/A Long Folder Name/c.txt", "::/d.txt"):
                subprocess.run(["mcopy"] + m + [small, dest], check=True, env=env, capture_output=True)
            subprocess.run(["mdel"] + m + ["::/Dir/Sub/b.txt"], check=True, env=env, capture_output=True)
            with open(img, "rb") as f:
                head = f.read(1 << 20)
            ss = struct.unpack_from("<H", head, 11)[0]
            # Non-zero sectors as pieces (runs of them joined up to 32 KiB).
            pieces = b""
            at = 0
            while at < len(head):
                if head[at:at + ss].count(0) == ss:
                    at += ss
                    continue
                end = at
                while end < len(head) and end - at < (32 << 10) and head[end:end + ss].count(0) != ss:
                    end += ss
                pieces += struct.pack("<IH", at, end - at) + head[at:end]
                at = end
            name = os.path.basename(img)
            write(corpus, "fuzz_fat_cache", name, pieces)
            write(corpus, "fuzz_fat_dir", name, pieces)
            write(corpus, "fuzz_fat_orphans", name, pieces)
            # Formatted again over: the folders stay, the tables and the
            # root are new.
            subprocess.run(["mkfs.fat", "-F", str(bits)] + args + [img], check=True, capture_output=True)
            with open(img, "rb") as f:
                again = f.read(1 << 20)
            pieces = b""
            for at in range(0, len(again), ss):
                if again[at:at + ss].count(0) != ss:
                    pieces += struct.pack("<IH", at, ss) + again[at:at + ss]
            write(corpus, "fuzz_fat_orphans", name + "-formatted", pieces)
            # The finder: every table and folder sector at its place.
            records = b""
            last = 0
            for at in range(0, len(head), 512):
                sec = head[at:at + 512]
                if sec.count(0) == 512:
                    continue
                if sec[0:2] == b". " and sec[32:34] == b"..":
                    kind = 2
                else:
                    kind = 1 if bits == 32 else 0
                step = at // 512 - last
                while step > 255:
                    if step >= 1024:
                        k = min(255, step >> 10)
                        records += bytes([kind | 0x80, k]) + bytes(512)
                        step -= k << 10
                    else:
                        records += bytes([kind, 255]) + bytes(512)
                        step -= 255
                records += bytes([kind, step]) + sec
                last = at // 512
            write(corpus, "fuzz_fat_finder", name, struct.pack("<I", 2048) + records)
    finally:
        shutil.rmtree(tmp)
