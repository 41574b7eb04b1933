"""The benchmark's plain-Python signer is a fair peer of the module: watched by the same
recorders, both make the same lookups and calls with the same arguments in the same order, and
return the same text."""

import builtins
import base64
import hashlib
import hmac
import json
import os
import urllib.parse

import pytest

import plain_signer
import tolvane
from support import run_python

REAL_GLOBALS = {"hmac": hmac, "hashlib": hashlib, "base64": base64, "urllib": urllib}


def wrap(label, value, log):
    """What a recorder hands back: text and bytes that record their methods, anything else
    but plain numbers and None behind a Spy."""
    if isinstance(value, str):
        return Text(value, label, log)
    if isinstance(value, bytes):
        return Bytes(value, label, log)
    if value is None or isinstance(value, (int, float)):
        return value
    return Spy(label, value, log)


def unwrap(value):
    return object.__getattribute__(value, "_real") if type(value) is Spy else value


class Spy:
    """Stands in for a module or an object: records each attribute lookup and each call, and
    passes both on to the real one."""

    def __init__(self, label, real, log):
        object.__setattr__(self, "_label", label)
        object.__setattr__(self, "_real", real)
        object.__setattr__(self, "_log", log)

    def __getattribute__(self, name):
        label = object.__getattribute__(self, "_label")
        log = object.__getattribute__(self, "_log")
        log.append(f"{label}.{name}")
        return wrap(f"{label}.{name}", getattr(object.__getattribute__(self, "_real"), name), log)

    def __call__(self, *args, **kwargs):
        label = object.__getattribute__(self, "_label")
        log = object.__getattribute__(self, "_log")
        log.append(f"{label}{args!r} {kwargs!r}")
        real = object.__getattribute__(self, "_real")
        result = real(*map(unwrap, args), **{k: unwrap(v) for k, v in kwargs.items()})
        return wrap(f"{label}()", result, log)

    def __repr__(self):
        return f"<{object.__getattribute__(self, '_label')}>"


class Text(str):
    """Text that records what is asked of it."""

    def __new__(cls, text, label, log):
        self = str.__new__(cls, text)
        self.label, self.log = label, log
        return self

    def _note(self, what, *args):
        self.log.append(f"{self.label}.{what}{args!r}")

    def lower(self):
        self._note("lower")
        return Text(str.lower(self), self.label + ".lower()", self.log)

    def upper(self):
        self._note("upper")
        return Text(str.upper(self), self.label + ".upper()", self.log)

    def strip(self, *args):
        self._note("strip", *args)
        return Text(str.strip(self, *args), self.label + ".strip()", self.log)

    def replace(self, *args):
        self._note("replace", *args)
        return Text(str.replace(self, *args), self.label, self.log)

    def encode(self, *args):
        self._note("encode", *args)
        return str.encode(self, *args)

    def __format__(self, spec):
        self._note("__format__", spec)
        # From a plain copy: str's own __format__ of a subclass would call __str__ as well.
        return str.__format__(str.__str__(self), spec)

    def __str__(self):
        self._note("__str__")
        return str.__str__(self)

    def __bool__(self):
        self._note("__bool__")
        return str.__len__(self) > 0

    def __eq__(self, other):
        self._note("__eq__", other)
        return str.__eq__(self, other)

    __hash__ = str.__hash__


class Bytes(bytes):
    def __new__(cls, data, label, log):
        self = bytes.__new__(cls, data)
        self.label, self.log = label, log
        return self

    def decode(self, *args):
        self.log.append(f"{self.label}.decode{args!r}")
        return Text(bytes.decode(self, *args), self.label + ".decode()", self.log)


class Value:
    """A value that is not text, recording how it is rendered."""

    def __init__(self, text, label, log):
        self.text, self.label, self.log = text, label, log

    def __format__(self, spec):
        self.log.append(f"{self.label}.__format__({spec!r})")
        return self.text

    def __str__(self):
        self.log.append(f"{self.label}.__str__()")
        return self.text

    def __repr__(self):
        return f"<{self.label}>"


class Items(list):
    def __init__(self, items, label, log):
        super().__init__(items)
        self.label, self.log = label, log

    def __len__(self):
        self.log.append(f"{self.label}.__len__()")
        return list.__len__(self)

    def __getitem__(self, index):
        self.log.append(f"{self.label}[{index!r}]")
        return list.__getitem__(self, index)


class Entries:
    """A mapping (headers or parameters) recording each use."""

    def __init__(self, entries, label, log):
        self.entries, self.label, self.log = entries, label, log

    def get(self, name, default):
        self.log.append(f"{self.label}.get({name!r}, {default!r})")
        return self.entries.get(name, default)

    def keys(self):
        self.log.append(f"{self.label}.keys()")
        return self.entries.keys()

    def __getitem__(self, name):
        self.log.append(f"{self.label}[{name!r}]")
        return self.entries[name]

    def __iter__(self):
        self.log.append(f"{self.label}.__iter__()")
        return iter(self.entries)

    def __bool__(self):
        self.log.append(f"{self.label}.__bool__()")
        return bool(self.entries)

    def __len__(self):
        self.log.append(f"{self.label}.__len__()")
        return len(self.entries)


def watched(cls, log):
    class Watched(cls):
        def __getattribute__(self, name):
            log.append(f"self.{name}")
            return super().__getattribute__(name)

    return Watched


NONCE = "0f1e2d3c4b5a69788796a5b4c3d2e1f0"
BODY = json.dumps({"userId": 7, "taskId": 42, "videoName": "clip.mp4", "trainState": 1,
                   "leftTime": 30})


def reporters_inputs(log):
    headers = {"X-API-SIGNATURE-NONCE": Text(NONCE, "nonce", log),
               "X-API-SIGNATURE-VERSION": Text("1.0", "version", log),
               "X-TIMESTAMP": Text("1700000000123", "timestamp", log)}
    return (Text("POST", "method", log), Text("/api/train/callback/lefttime", "uri", log),
            Entries(headers, "headers", log), Entries({}, "params", log), Text(BODY, "body", log))


def three_parameters(log):
    headers = {"X-API-SIGNATURE-NONCE": Text(NONCE, "nonce", log),
               "X-TIMESTAMP": Text("17", "timestamp", log)}
    params = {Text("b", "b", log): Text("x y", "b-value", log),
              Text("a", "a", log): Items(["1*", "2"], "a-value", log),
              Text("c", "c", log): Text("~+*", "c-value", log)}
    return (Text("post", "method", log), Text("/p", "uri", log), Entries(headers, "headers", log),
            Entries(params, "params", log), Text(" \t\n", "body", log))


def values_not_text(log):
    headers = {"X-API-SIGNATURE-VERSION": Value("1.0", "version", log),
               "X-TIMESTAMP": Value("17", "timestamp", log)}
    params = {Text("t", "t", log): Value("t v", "t-value", log),
              Text("e", "e", log): Items([], "e-value", log)}
    return (Text("get", "method", log), Value("/v", "uri", log), Entries(headers, "headers", log),
            Entries(params, "params", log), Text("é", "body", log))


CASES = [
    pytest.param(reporters_inputs, id="reporters-inputs-with-empty-parameters"),
    pytest.param(three_parameters, id="three-parameters-one-a-list-and-a-blank-body"),
    pytest.param(values_not_text, id="values-that-are-not-text"),
]


def record(monkeypatch, cls, module, make_args):
    """The log of one signature by an instance of cls, with module's globals and the built-in
    sorted watched; and its result as plain text."""
    log = []
    real_sorted = builtins.sorted

    def sorted(iterable, *args, **kwargs):
        log.append(f"sorted({type(iterable).__name__} {list(iterable)!r}, {args!r}, {kwargs!r})")
        return real_sorted(iterable, *args, **kwargs)

    for name, real in REAL_GLOBALS.items():
        monkeypatch.setattr(module, name, Spy(name, real, log))
    signer = watched(cls, log)(Text("s3cret", "secret", log))
    args = make_args(log)
    sign = signer.calculate_signature
    log.clear()
    builtins.sorted = sorted
    try:
        result = sign(*args)
    finally:
        builtins.sorted = real_sorted
    return log, str.__str__(result)


@pytest.mark.parametrize("make_args", CASES)
def test_plain_signer_makes_the_modules_calls_in_its_order(monkeypatch, make_args):
    module_log, module_result = record(monkeypatch, tolvane.Tolvane, tolvane, make_args)
    plain_log, plain_result = record(monkeypatch, plain_signer.PlainSigner, plain_signer, make_args)
    assert plain_log == module_log
    assert plain_result == module_result
    # The recorders were in place: each watched global and sorted showed up.
    for seen in ("hmac.new", "hashlib.sha1", "base64.b64encode", "sorted(dict_keys"):
        assert any(entry.startswith(seen) for entry in module_log), seen


def test_plain_signer_formats_the_same_pieces():
    # A fresh interpreter, so that the module holds this recorder as its format from its
    # first use; exact text records nothing of its own when it is formatted.
    result = run_python(f"""
        import builtins, json, sys
        sys.path.insert(0, {os.path.dirname(plain_signer.__file__)!r})
        real_format = builtins.format
        calls = []

        def format(value, spec):
            calls.append([repr(value), spec])
            return real_format(value, spec)

        builtins.format = format
        import plain_signer, tolvane
        headers = {{"X-API-SIGNATURE-NONCE": "n", "X-API-SIGNATURE-VERSION": 1.0,
                    "X-TIMESTAMP": "17"}}
        logs = []
        for signer in tolvane.Tolvane("k"), plain_signer.PlainSigner("k"):
            calls.clear()
            signer.calculate_signature("post", "/u", headers, {{"b": "x y", "a": ["1*"], "c": 4}},
                                       "body")
            logs.append(list(calls))
        print(json.dumps(logs))
    """)
    assert result.returncode == 0, result.stderr
    module_calls, plain_calls = json.loads(result.stdout)
    assert plain_calls == module_calls
    assert len(module_calls) == 15
