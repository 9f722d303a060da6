"""The kinds of damage of scripts/torture, one module per format family."""
import importlib
import pkgutil

from .common import BASE_MAKERS, KINDS, PROBES, Mutant  # noqa: F401

# Every module here registers its kinds (a new family's module needs no line
# here).
for _module in pkgutil.iter_modules(__path__):
    importlib.import_module("." + _module.name, __name__)
