"""Helpers shared by the test files: the callback service's demonstration settings, where the
module's code says it lives, its traceback entries, expected values, fresh interpreters, the
reference-leak check, and small objects that raise or record."""

import base64
import gc
import hashlib
import hmac
import os
import subprocess
import sys
import textwrap
import traceback

import pytest

import tolvane

# Demonstration values in the documented forms: a 32-character secret of letters, digits
# and underscore; 32 lowercase hex digits; three capitals, "_", three capitals, "_", 8 digits.
SECRET = "Demo_Secret_0123456789abcdefWXYZ"
NONCE = "0f1e2d3c4b5a69788796a5b4c3d2e1f0"
APP_ID = "QEL_TRN_20240101"

SETTING_VARIABLES = ("TOLVANE_BASE_URL", "TOLVANE_SECRET", "TOLVANE_NONCE", "TOLVANE_APP_ID")

# The file name the module's code objects carry; no such file exists on disk.
CODE_FILE = os.path.dirname(tolvane.__file__) + "/tolvane.py"


def module_entries(exc):
    """(function, line) of each traceback entry that the module's code added."""
    return [(e.name, e.lineno) for e in traceback.extract_tb(exc.__traceback__)
            if e.filename == CODE_FILE]


# --- expected values, from the standard library ----------------------------------------

def signature_of(secret, lines):
    """Base64 HMAC-SHA1 over the lines joined by line feeds (no final one)."""
    key = secret if isinstance(secret, bytes) else secret.encode("utf-8")
    digest = hmac.new(key, "\n".join(lines).encode("utf-8"), hashlib.sha1).digest()
    return base64.b64encode(digest).decode("ascii")


def md5_of(text):
    return base64.b64encode(hashlib.md5(text.encode("utf-8")).digest()).decode("ascii")


# --- fresh interpreters ----------------------------------------------------------------

def run_python(script, cwd=None):
    """Runs the (dedented) script in a new interpreter that imports the same extension."""
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True,
                          text=True, cwd=cwd, timeout=120)


def assert_ends_the_process(script, printed):
    """The module must end the script's interpreter with exit status 1, after exactly the
    `printed` lines of output: an exception the script could catch is not an exit."""
    result = run_python(script)
    assert result.returncode == 1, (result.stdout, result.stderr)
    assert result.stdout.splitlines() == printed
    return result


def assert_call_ends_the_process(setup, call):
    """`setup` runs, then `call`, which must end the process before it returns or raises."""
    assert_ends_the_process("\n".join([
        "import sys",
        setup,
        'print("before", flush=True)',
        "try:",
        "    " + call,
        "except BaseException as exc:",
        "    # Only the module's own exit may end this process with status 1.",
        '    print("raised", repr(exc), flush=True)',
        "    sys.exit(3)",
        'print("after", flush=True)',
    ]), ["before"])


# --- reference leaks -------------------------------------------------------------------
# A path that leaks one block per call shows as thousands of blocks over the loop, while
# caches and free lists settle during the warm-up.

def block_growth(call, warmup=100, repeat=2000):
    # The collector stays off while the loops run, so that it frees nothing at moments of
    # its own; the explicit collections still free every cycle made.
    enabled = gc.isenabled()
    gc.disable()
    try:
        for _ in range(warmup):
            call()
        gc.collect()
        # The host's type attribute cache holds the name of each lookup it remembers, and it
        # files a name by the address of its text: names made afresh at every call (pickle's,
        # for one) keep piling up in it for thousands of calls. Emptied before each count.
        sys._clear_internal_caches()
        before = sys.getallocatedblocks()
        for _ in range(repeat):
            call()
        gc.collect()
        sys._clear_internal_caches()
        return sys.getallocatedblocks() - before
    finally:
        if enabled:
            gc.enable()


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


# --- objects that raise or record ------------------------------------------------------

class Boom(Exception):
    pass


def boom(*args, **kwargs):
    raise Boom("called")


class Probe:
    """An object that records every attribute lookup made on it, as "label.name", and
    answers from the attributes it was made with."""

    def __init__(self, label, log, **attrs):
        object.__getattribute__(self, "__dict__").update(_label=label, _log=log, _attrs=attrs)

    def __getattribute__(self, attr):
        own = object.__getattribute__(self, "__dict__")
        own["_log"].append(f"{own['_label']}.{attr}")
        return own["_attrs"][attr]


class LoggedBytes(bytes):
    """bytes that record each decode call, with its arguments, in the class's log (which a
    test sets to its own list)."""

    log = None

    def decode(self, *args):
        LoggedBytes.log.append(f"decode{args}")
        return bytes.decode(self, *args)
