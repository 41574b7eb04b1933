"""The Content-MD5 of a body: empty for a false or blank body, else the Base64 MD5 of the body's
own UTF-8 bytes, blanks included; the order of its lookups and the line of each failure."""

import base64
import hashlib
import subprocess
import sys
import textwrap
import types

import pytest

import tolvane
from support import CODE_FILE, Boom, LoggedBytes, Probe, assert_no_block_growth, boom, module_entries, raising

Tolvane = tolvane.Tolvane
md5 = Tolvane("k").calculate_content_md5


def md5_of_bytes(data):
    return base64.b64encode(hashlib.md5(data).digest()).decode("ascii")


class StripsToNothing(str):
    def strip(self):
        return ""


class EqualsEverything:
    def __eq__(self, other):
        return "a true object"


class StripsToEqual(str):
    def strip(self):
        return EqualsEverything()


BLANK = [
    pytest.param(None, id="none"),
    pytest.param(False, id="false"),
    pytest.param("", id="empty-text"),
    pytest.param(0, id="zero"),
    pytest.param(0.0, id="float-zero"),
    pytest.param([], id="empty-list"),
    pytest.param({}, id="empty-dictionary"),
    pytest.param(b"", id="empty-bytes"),
    pytest.param("   ", id="blanks"),
    pytest.param("\n", id="line-feed"),
    pytest.param("\t", id="tab"),
    pytest.param(" \r\n\t\x0b\x0c\x1c\x85 ", id="every-ascii-and-latin-white-space"),
    pytest.param("\u3000\u2003", id="ideographic-and-em-space"),
    pytest.param(StripsToNothing("content"), id="text-whose-strip-gives-empty"),
    pytest.param(StripsToEqual("content"), id="strip-result-that-compares-equal"),
]


@pytest.mark.parametrize("body", BLANK)
def test_blank_body_gives_empty_text_without_the_modules(monkeypatch, body):
    monkeypatch.delattr(tolvane, "hashlib")
    monkeypatch.delattr(tolvane, "base64")
    result = md5(body)
    assert result == "" and type(result) is str


# Expected digests from hashlib over the UTF-8 bytes written out here.
DIGESTED = [
    pytest.param("a", b"a", id="one-letter"),
    pytest.param(" a ", b" a ", id="blanks-around-a-letter-are-digested"),
    pytest.param("a\n", b"a\n", id="trailing-line-feed-is-digested"),
    pytest.param("é", b"\xc3\xa9", id="two-byte-character"),
    pytest.param("€", b"\xe2\x82\xac", id="three-byte-character"),
    pytest.param("𝄞", b"\xf0\x9d\x84\x9e", id="four-byte-character"),
    pytest.param('{"userId": 1, "taskId": 2}', b'{"userId": 1, "taskId": 2}', id="json-report"),
    pytest.param("x" * 100000, b"x" * 100000, id="long-body"),
]


@pytest.mark.parametrize("body, data", DIGESTED)
def test_body_is_digested_as_utf_8(body, data):
    result = md5(body)
    assert result == md5_of_bytes(data)
    assert type(result) is str and len(result) == 24 and result.endswith("==")


def test_subclass_encode_decides_the_bytes():
    class Encodes(str):
        def encode(self, *args):
            assert args == ("utf-8",)
            return b"other bytes"

    assert md5(Encodes("shown")) == md5_of_bytes(b"other bytes")


def test_unequal_strip_result_digests_the_body_as_passed():
    class NeverEqual:
        def __eq__(self, other):
            return 0

    class Strips(str):
        def strip(self):
            return NeverEqual()

    assert md5(Strips(" body ")) == md5_of_bytes(b" body ")


def test_self_is_not_read():
    assert Tolvane.calculate_content_md5(None, "a") == md5_of_bytes(b"a")
    assert Tolvane.calculate_content_md5(object(), "") == ""


# --- the order of the lookups ----------------------------------------------------------

class Body(str):
    log = None

    def __bool__(self):
        Body.log.append("truth")
        return True

    def strip(self):
        Body.log.append("strip()")
        return str.strip(self)

    def encode(self, *args):
        Body.log.append(f"encode{args}")
        return str.encode(self, *args)


def test_steps_run_in_their_order(monkeypatch):
    log = []
    Body.log = LoggedBytes.log = log
    real = hashlib.md5()

    def md5_ctor(*args):
        log.append(f"md5{args}")
        return Probe("md5_obj", log,
                     update=lambda data: log.append(f"update({data!r})") or real.update(data),
                     digest=lambda: log.append("digest()") or real.digest())

    def b64encode(data):
        log.append("b64encode()")
        return LoggedBytes(base64.b64encode(data))

    monkeypatch.setattr(tolvane, "hashlib", Probe("hashlib", log, md5=md5_ctor))
    monkeypatch.setattr(tolvane, "base64", Probe("base64", log, b64encode=b64encode))
    # str's truth test is its length: a __bool__ of a subclass is its own, and is used.
    result = md5(Body(" b "))
    assert log == [
        "truth", "strip()",
        "hashlib.md5", "md5()",
        "md5_obj.update", "encode('utf-8',)", "update(b' b ')",
        "base64.b64encode", "md5_obj.digest", "digest()", "b64encode()", "decode('utf-8',)",
    ]
    assert result == md5_of_bytes(b" b ")


# --- failures and their lines ----------------------------------------------------------

class RaisingBool:
    __bool__ = boom


class RaisingStrip(str):
    strip = boom


class EqualityRaising:
    __eq__ = boom


class TruthOfEqualityRaising:
    def __eq__(self, other):
        return RaisingBool()


def strips_to(value):
    return type("StripsTo", (str,), {"strip": lambda self: value})("x")


class RaisingEncode(str):
    encode = boom


def fake_hashlib(**md5_attrs):
    real = hashlib.md5()
    attrs = dict(update=real.update, digest=real.digest)
    attrs.update(md5_attrs)
    return types.SimpleNamespace(md5=lambda: types.SimpleNamespace(**attrs))


# (global to replace, its stand-in or None to delete it, body, error, line)
FAILURES = [
    pytest.param(None, None, RaisingBool(), Boom, 76, id="truth-test-raising"),
    pytest.param(None, None, True, AttributeError, 76, id="true-has-no-strip"),
    pytest.param(None, None, 5, AttributeError, 76, id="number-has-no-strip"),
    pytest.param(None, None, [" "], AttributeError, 76, id="non-empty-list-has-no-strip"),
    pytest.param(None, None, {"a": 1}, AttributeError, 76, id="non-empty-dictionary-has-no-strip"),
    pytest.param(None, None, RaisingStrip("x"), Boom, 76, id="strip-raising"),
    pytest.param(None, None, strips_to(EqualityRaising()), Boom, 76, id="comparison-raising"),
    pytest.param(None, None, strips_to(TruthOfEqualityRaising()), Boom, 76,
                 id="truth-of-the-comparison-raising"),
    pytest.param("hashlib", "delete", "x", NameError, 79, id="hashlib-missing"),
    pytest.param("hashlib", types.SimpleNamespace(), "x", AttributeError, 79,
                 id="hashlib-without-md5"),
    pytest.param("hashlib", types.SimpleNamespace(md5=boom), "x", Boom, 79, id="md5-raising"),
    pytest.param("hashlib", types.SimpleNamespace(md5=object), "x", AttributeError, 80,
                 id="hash-object-without-update"),
    pytest.param(None, None, b"x", AttributeError, 80, id="bytes-body-has-no-encode"),
    pytest.param(None, None, b" \n ", AttributeError, 80, id="blank-bytes-are-not-blank"),
    pytest.param(None, None, "a\udc80", UnicodeEncodeError, 80, id="lone-surrogate"),
    pytest.param(None, None, RaisingEncode("x"), Boom, 80, id="encode-raising"),
    pytest.param("hashlib", fake_hashlib(update=boom), "x", Boom, 80, id="update-raising"),
    pytest.param("base64", "delete", "x", NameError, 81, id="base64-missing"),
    pytest.param("base64", types.SimpleNamespace(), "x", AttributeError, 81,
                 id="base64-without-b64encode"),
    pytest.param("hashlib", fake_hashlib(digest=boom), "x", Boom, 81, id="digest-raising"),
    pytest.param("base64", types.SimpleNamespace(b64encode=boom), "x", Boom, 81,
                 id="b64encode-raising"),
    pytest.param("base64", types.SimpleNamespace(b64encode=lambda d: 1), "x", AttributeError, 81,
                 id="b64encode-result-without-decode"),
    pytest.param("base64", types.SimpleNamespace(b64encode=lambda d: b"\xff"), "x",
                 UnicodeDecodeError, 81, id="decode-raising"),
]


@pytest.mark.parametrize("name, stand_in, body, error, line", FAILURES)
def test_failing_step_reports_at_its_line(monkeypatch, name, stand_in, body, error, line):
    if stand_in == "delete":
        monkeypatch.delattr(tolvane, name)
    elif name is not None:
        monkeypatch.setattr(tolvane, name, stand_in)
    with pytest.raises(error) as info:
        md5(body)
    exc = info.value
    assert type(exc) is error
    assert module_entries(exc) == [("calculate_content_md5", line)]
    tb = exc.__traceback__
    while tb.tb_frame.f_code.co_filename != CODE_FILE:
        tb = tb.tb_next
    code = tb.tb_frame.f_code
    assert (tb.tb_lineno, code.co_name, code.co_firstlineno) == (line, "calculate_content_md5", 75)
    if error is NameError:
        assert exc.args == (f"name '{name}' is not defined",)
        assert exc.name is None


def test_bytes_body_fails_after_md5_was_called(monkeypatch):
    made = []
    monkeypatch.setattr(tolvane, "hashlib",
                        types.SimpleNamespace(md5=lambda: made.append(1) or hashlib.md5()))
    with pytest.raises(AttributeError) as info:
        md5(b"x")
    with pytest.raises(AttributeError) as host:
        b"x".encode
    assert str(info.value) == str(host.value)
    assert made == [1]


def test_bytes_warning_turned_error_fails_at_the_blank_test():
    script = textwrap.dedent("""
        import traceback
        import tolvane
        try:
            tolvane.Tolvane("k").calculate_content_md5(b" x ")
        except BytesWarning as exc:
            print(type(exc).__name__, [(e.name, e.lineno) for e in traceback.extract_tb(exc.__traceback__)][-1])
    """)
    result = subprocess.run([sys.executable, "-bb", "-c", script], capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "BytesWarning ('calculate_content_md5', 76)\n"


# --- references ------------------------------------------------------------------------

LEAK_CASES = [
    pytest.param(None, lambda: md5('{"userId": 1}'), id="json-body"),
    pytest.param(None, lambda: md5(" é "), id="non-ascii-body"),
    pytest.param(None, lambda: md5("  \n"), id="blank-body"),
    pytest.param(None, lambda: md5(None), id="none-body"),
    pytest.param(None, raising(AttributeError, lambda: md5(True)), id="true-body"),
    pytest.param(None, raising(AttributeError, lambda: md5(b"x")), id="bytes-body"),
    pytest.param(None, raising(UnicodeEncodeError, lambda: md5("\udc80")), id="surrogate-body"),
    pytest.param(None, raising(Boom, lambda: md5(strips_to(EqualityRaising()))),
                 id="comparison-raising"),
    pytest.param("hashlib", raising(NameError, lambda: md5("x")), id="hashlib-missing"),
    pytest.param("base64", raising(NameError, lambda: md5("x")), id="base64-missing"),
]


@pytest.mark.parametrize("missing, call", LEAK_CASES)
def test_no_block_growth(monkeypatch, missing, call):
    if missing is not None:
        monkeypatch.delattr(tolvane, missing)
    assert_no_block_growth(call)
