"""Reference-leak check shared by the test files: a path that leaks one block per call shows
as thousands of blocks over the loop, while caches and free lists settle during the warm-up."""

import gc
import sys

import pytest


def block_growth(call, warmup=100, repeat=2000):
    for _ in range(warmup):
        call()
    gc.collect()
    before = sys.getallocatedblocks()
    for _ in range(repeat):
        call()
    gc.collect()
    return sys.getallocatedblocks() - before


def assert_no_block_growth(call, warmup=100, repeat=2000, tolerance=50):
    if sys.getallocatedblocks() == 0:
        pytest.skip("this allocator does not count blocks (e.g. PYTHONMALLOC=malloc)")
    growth = block_growth(call, warmup, repeat)
    assert growth < tolerance, f"{growth} blocks left behind over {repeat} calls"


def raising(exc_type, call):
    """Wraps a call that must raise exc_type, for error paths in leak tables."""

    def run():
        try:
            call()
        except exc_type:
            return
        raise AssertionError(f"{exc_type.__name__} not raised")

    run.__name__ = getattr(call, "__name__", "call")
    return run
