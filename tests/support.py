"""Helpers shared by the test files: where the module's code says it lives, its traceback
entries, fresh interpreters, and small objects that raise or record."""

import base64
import hashlib
import hmac
import os
import subprocess
import sys
import textwrap
import traceback

import tolvane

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
