"""Seeds of the VMFS and ReFS families: the images of the fixture cache as sparse inputs."""
import os

from .common import fixture_cache, sparse_input, write


def generated_seeds(corpus):
    cache = fixture_cache()
    for target, names in (("fuzz_vmfs", ("vmfs3.img", "vmfs5.img", "vmfs-hostile.img", "vmfs-damaged.img")),
                          ("fuzz_refs", ("refs512.img", "refs4k.img", "refs-hostile.img", "refs-damaged.img"))):
        for name in names:
            path = os.path.join(cache, name)
            if os.path.exists(path):
                write(corpus, target, name, sparse_input(path, budget=256 << 10))
