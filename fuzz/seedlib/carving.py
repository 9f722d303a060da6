"""Seeds of the carving parsers and driver: the samples of
tests/fixtures/carve, cut and framed as each target reads them.
"""
import lzma
import os
import shutil
import struct
import subprocess
import tempfile

from .common import CARVE, image, inodes, istat_clusters, write

# The read-split bytes the parser targets take first: reads of 512 bytes,
# or of 4 KiB after one that ends at byte 100.
WHOLE = b"\0\xff\x01\0"
SPLIT = b"\x01\xff\x0f\x01\x64\0"


def write_sample(corpus, target, name, data):
    write(corpus, target, name, WHOLE + data)
    write(corpus, target, name + "-split", SPLIT + data)


def carve_seeds(corpus):
    by_target = {"jpg": "fuzz_carve_jpg", "png": "fuzz_carve_png", "bmp": "fuzz_carve_bmp",
                 "mrw": "fuzz_carve_mrw", "tif": "fuzz_carve_tif", "cr2": "fuzz_carve_tif"}
    disk = b""
    for name in sorted(os.listdir(CARVE)):
        ext = name.split(".")[1]
        if ext not in by_target or name.endswith(".xz"):
            continue
        data = open(os.path.join(CARVE, name), "rb").read()
        write_sample(corpus, by_target[ext], name, data)
        if len(data) < 40000:
            disk += data + bytes(-len(data) % 512) + bytes(512)
    write(corpus, "fuzz_carve_driver", "samples", b"\x07\0" + disk)
    # Today's writers' headers side by side: the BMP V5, MPEG-2 and 2.5
    # audio, ffmpeg's transport streams' first packets.
    disk = b""
    for name in ("bmp_v5.bmp", "mp3_22k_sox.mp3", "mp3_11k_lame.mp3", "mts_ffmpeg.mts.xz", "mts_ffmpeg188.mts.xz"):
        path = os.path.join(CARVE, name)
        data = lzma.open(path).read()[:16384] if name.endswith(".xz") else open(path, "rb").read()
        disk += data + bytes(-len(data) % 512) + bytes(512)
    write(corpus, "fuzz_carve_driver", "writers", b"\x07\0" + disk)
    img = image("bigdir")
    for i, c in enumerate(istat_clusters("bigdir", inodes("bigdir")["big"], "$INDEX_ALLOCATION")[:3]):
        write(corpus, "fuzz_carve_internal", "indx-%d" % i, b"\x01\0\xff\x01\0" + img[c * 4096:(c + 1) * 4096])
    write(corpus, "fuzz_carve_internal", "info2", b"\0\0\xff\x01\0" + struct.pack("<IIIII", 5, 0, 0, 800, 0) + b"C:\\x")


def document_seeds(corpus):
    by_target = {"zip": "fuzz_carve_zip", "jar": "fuzz_carve_zip", "docx": "fuzz_carve_zip",
                 "xlsx": "fuzz_carve_zip", "pptx": "fuzz_carve_zip", "doc": "fuzz_carve_ole2",
                 "xls": "fuzz_carve_ole2", "ppt": "fuzz_carve_ole2", "pdf": "fuzz_carve_pdf",
                 "rtf": "fuzz_carve_rtf", "dwg": "fuzz_carve_dwg"}
    for name in sorted(os.listdir(CARVE)):
        ext = name.split(".")[1]
        if ext not in by_target or name.endswith(".xz"):
            continue
        data = open(os.path.join(CARVE, name), "rb").read()
        target = by_target[ext]
        write_sample(corpus, target, name, data)
        if target == "fuzz_carve_zip":
            write(corpus, "fuzz_carve_officeprops", name, b"\0\0\x80" + data)
            write(corpus, "fuzz_carve_zipscan", name, b"\xff\x01\0" + bytes(100) + data)
    # The large samples cut to what a run takes: a compound file whose
    # DIFAT sector is moved behind its header, and the ends of streamed
    # Office files whose photo lies between.
    difat = lzma.open(os.path.join(CARVE, "ole_difat.doc.xz")).read()
    first = struct.unpack_from("<I", difat, 68)[0]
    head = bytearray(difat[:512])
    struct.pack_into("<I", head, 68, 0)
    write(corpus, "fuzz_carve_ole2", "ole_difat-cut",
          WHOLE + bytes(head) + difat[512 * (first + 1):512 * (first + 2)] + difat[1024:65536])
    write(corpus, "fuzz_carve_ole2", "slides-further-on", WHOLE + compound_slides())
    write(corpus, "fuzz_carve_driver", "slides-further-on", b"\x01\0" + compound_slides())
    for name in ("lo_photo.docx.xz", "lo_photo.pptx.xz"):
        data = lzma.open(os.path.join(CARVE, name)).read()
        write(corpus, "fuzz_carve_zip", name[:-3] + "-ends", WHOLE + data[:4096] + data[-8192:])
    text = open(os.path.join(CARVE, "lo_text.rtf"), "rb").read()[-2000:]
    write(corpus, "fuzz_carve_phrases", "rtf", b"the\ncentral directory\nsector archive\n\0" + text)
    write(corpus, "fuzz_carve_phrases", "core",
          b"\xef\xbb\xbfAda\nLovelace\n\0<cp:lastModifiedBy>Ada Lovelace</cp:lastModifiedBy>"
          b"<dcterms:modified>2021-03-04T05:06:07Z</dcterms:modified>2019:05:17 10:20:30")


def compound_slides():
    """A compound file of four sectors whose slide stream is directory entry
    5, as LibreOffice lays out its .ppt: the FAT, then two directory
    sectors."""
    end, free, fat_sect = 0xFFFFFFFE, 0xFFFFFFFF, 0xFFFFFFFD
    head = bytearray(512)
    head[:8] = b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"
    struct.pack_into("<HHHHH", head, 24, 0x3E, 3, 0xFFFE, 9, 6)
    struct.pack_into("<IIIIII", head, 44, 1, 1, 0, 4096, end, 0)
    struct.pack_into("<II", head, 68, end, 0)
    for i in range(109):
        struct.pack_into("<I", head, 76 + 4 * i, 0 if i == 0 else free)
    fat = struct.pack("<4I", fat_sect, 2, end, end) + b"\xff" * (512 - 16)
    names = ["Root Entry", "\x01CompObj", "Ole", "Current User", "Pictures", "PowerPoint Document", "", ""]
    directory = bytearray()
    for k, n in enumerate(names):
        e = bytearray(128)
        e[:2 * len(n)] = n.encode("utf-16-le")
        if n:
            struct.pack_into("<HBB", e, 64, 2 * (len(n) + 1), 5 if k == 0 else 2, 1)
        right = k + 1 if 0 < k < 5 else free
        struct.pack_into("<III", e, 68, free, right, 1 if k == 0 else free)
        directory += e
    return bytes(head) + fat + bytes(directory) + bytes(512)


def media_seeds(corpus):
    by_target = {"avi": "fuzz_carve_avi", "wav": "fuzz_carve_wav", "mov": "fuzz_carve_mov", "mp4": "fuzz_carve_mov",
                 "mp3": "fuzz_carve_mp3", "mts": "fuzz_carve_mts", "mxf": "fuzz_carve_mxf", "bkf": "fuzz_carve_bkf"}
    # ffmpeg's transport streams (kept compressed): their first packets.
    for name in ("mts_ffmpeg.mts.xz", "mts_ffmpeg188.mts.xz"):
        data = lzma.open(os.path.join(CARVE, name)).read()[:24576]
        write(corpus, "fuzz_carve_mts", name[:-3], WHOLE + data)
    for name in sorted(os.listdir(CARVE)):
        ext = name.split(".")[-1]
        if ext not in by_target:
            continue
        data = open(os.path.join(CARVE, name), "rb").read()
        write_sample(corpus, by_target[ext], name, data)
        if ext == "mxf":
            write(corpus, "fuzz_carve_mxf_trace", name, b"\x03\x00" + data)
            write(corpus, "fuzz_carve_mxf_trace", name + "-gaps", b"\x00\x24" + data[-8192:])
        if ext == "bkf":
            for at in range(0, len(data), 512):
                if data[at:at + 4] != bytes(4):
                    write(corpus, "fuzz_carve_bkf_trace", "%s-%d" % (name, at), b"\0" + data[at:at + 512])


def jpeg_eighth_seeds(corpus):
    # The carving samples, then small pictures of the forms the decoder
    # reads (subsampled, grey, restart intervals), in 1 to 8 parts.
    for name in sorted(os.listdir(CARVE)):
        if name.endswith(".jpg"):
            data = open(os.path.join(CARVE, name), "rb").read()
            write(corpus, "fuzz_jpeg_eighth", name, b"\x03" + data)
    if not shutil.which("convert"):
        return
    with tempfile.TemporaryDirectory() as tmp:
        for name, args in (("444", "-quality 95 -sampling-factor 1x1"), ("420", "-quality 70 -sampling-factor 2x2"),
                           ("grey", "-colorspace Gray"), ("restart", "-define jpeg:restart-interval=2"),
                           ("422", "-sampling-factor 2x1")):
            out = os.path.join(tmp, name + ".jpg")
            subprocess.run(["convert", "-size", "96x72", "-seed", "4", "plasma:fractal"] + args.split() + [out],
                           check=True)
            write(corpus, "fuzz_jpeg_eighth", "im-" + name, b"\x0a" + open(out, "rb").read())
