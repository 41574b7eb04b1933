"""Resolution of module globals and built-ins: the module's dictionary first, then the
builtins dictionary, read afresh at every step; names of built-ins bound as module globals
change nothing; `sorted` follows the builtins, `format` is held from its first use, and a
missing built-in ends the process."""

import base64
import builtins
import hashlib
import json
import types

import pytest

import tolvane
from support import (assert_call_ends_the_process, assert_no_block_growth, md5_of, module_entries,
                     raising, run_python, signature_of)

Tolvane = tolvane.Tolvane
HEADERS = {"X-API-SIGNATURE-NONCE": "0123456789abcdef0123456789abcdef",
           "X-API-SIGNATURE-VERSION": "1.0", "X-TIMESTAMP": "1700000000000"}


def reference_signature(secret, method, uri, headers, params_text, body):
    # The nine-line layout, built by hand.
    md5_text = md5_of(body) if body.strip() else ""
    lines = [
        "application/json;responseformat=1",
        "x-api-signature-nonce:" + headers.get("X-API-SIGNATURE-NONCE", ""),
        "x-api-signature-version:" + headers.get("X-API-SIGNATURE-VERSION", ""),
        "",
        params_text,
        md5_text,
        headers.get("X-TIMESTAMP", ""),
        method.upper(),
        uri,
    ]
    return signature_of(secret, lines)


class ContentMd5Ran(Tolvane):
    """Records that the signature got as far as the Content-MD5 step."""

    ran = []

    def calculate_content_md5(self, body_str):
        ContentMd5Ran.ran.append(body_str)
        return super().calculate_content_md5(body_str)


MISSING_GLOBALS = [
    pytest.param("hashlib", lambda: Tolvane("k").calculate_content_md5("x"),
                 [("calculate_content_md5", 79)], id="hashlib-in-content-md5"),
    pytest.param("base64", lambda: Tolvane("k").calculate_content_md5("x"),
                 [("calculate_content_md5", 81)], id="base64-in-content-md5"),
    pytest.param("hmac", lambda: ContentMd5Ran("k").calculate_signature("P", "/", {}, {}, "b"),
                 [("calculate_signature", 49)], id="hmac-after-the-string-is-built"),
    pytest.param("hashlib", lambda: Tolvane("k").calculate_signature("P", "/", {}, {}, " "),
                 [("calculate_signature", 52)], id="hashlib-in-signature-with-blank-body"),
    pytest.param("base64", lambda: Tolvane("k").calculate_signature("P", "/", {}, {}, ""),
                 [("calculate_signature", 54)], id="base64-in-signature-with-empty-body"),
    pytest.param("urllib", lambda: Tolvane("k").build_canonicalized_parameters({"a": 1}),
                 [("build_canonicalized_parameters", 68)], id="urllib-for-a-parameter"),
    pytest.param("urllib", lambda: Tolvane("k").calculate_signature("P", "/", {}, {"a": 1}, ""),
                 [("calculate_signature", 33), ("build_canonicalized_parameters", 68)],
                 id="urllib-nested-in-signature"),
]


@pytest.mark.parametrize("name, call, entries", MISSING_GLOBALS)
def test_deleted_global_fails_at_its_step(monkeypatch, name, call, entries):
    ContentMd5Ran.ran.clear()
    monkeypatch.delattr(tolvane, name)
    with pytest.raises(NameError) as info:
        call()
    assert info.value.args == (f"name '{name}' is not defined",)
    assert info.value.name is None
    assert module_entries(info.value) == entries
    if name == "hmac":
        assert ContentMd5Ran.ran == ["b"]


@pytest.mark.parametrize("names, call, expected", [
    pytest.param(["hashlib", "base64"], lambda: Tolvane("k").calculate_content_md5(""), "",
                 id="empty-body-needs-neither-hashlib-nor-base64"),
    pytest.param(["hashlib", "base64"], lambda: Tolvane("k").calculate_content_md5(" \n\t\u3000"),
                 "", id="blank-body-needs-neither"),
    pytest.param(["hashlib", "base64"], lambda: Tolvane("k").calculate_content_md5(None), "",
                 id="none-body-needs-neither"),
    pytest.param(["urllib"], lambda: Tolvane("k").build_canonicalized_parameters({}), "",
                 id="no-parameters-need-no-urllib"),
    pytest.param(["urllib"], lambda: Tolvane("k").build_canonicalized_parameters(None), "",
                 id="false-parameters-need-no-urllib"),
])
def test_steps_never_reached_read_nothing(monkeypatch, names, call, expected):
    for name in names:
        monkeypatch.delattr(tolvane, name)
    assert call() == expected


class FakeMd5:
    """hashlib.md5 stand-in whose digest says which fake made it."""

    def __init__(self, tag):
        self.tag = tag

    def __call__(self):
        return self

    def update(self, data):
        pass

    def digest(self):
        return self.tag.encode().ljust(16, b".")


def fake_hashlib(tag):
    return types.SimpleNamespace(md5=FakeMd5(tag), sha1=hashlib.sha1)


def md5_of_fake(tag):
    return base64.b64encode(tag.encode().ljust(16, b".")).decode()


def test_builtins_binding_serves_when_the_module_has_none(monkeypatch):
    signer = Tolvane("k")
    monkeypatch.delattr(tolvane, "hashlib")
    monkeypatch.setitem(builtins.__dict__, "hashlib", fake_hashlib("builtin"))
    assert signer.calculate_content_md5("x") == md5_of_fake("builtin")
    # Bound in the module again, the module's binding wins from the next read on.
    monkeypatch.setattr(tolvane, "hashlib", fake_hashlib("module"), raising=False)
    assert signer.calculate_content_md5("x") == md5_of_fake("module")
    # And deleting it once more falls back to the builtins again.
    monkeypatch.delattr(tolvane, "hashlib")
    assert signer.calculate_content_md5("x") == md5_of_fake("builtin")
    monkeypatch.delitem(builtins.__dict__, "hashlib")
    with pytest.raises(NameError, match="^name 'hashlib' is not defined$"):
        signer.calculate_content_md5("x")


def test_builtins_of_the_calling_code_are_not_consulted(monkeypatch):
    signer = Tolvane("k")
    monkeypatch.delattr(tolvane, "hashlib")
    caller_globals = {"__builtins__": {"hashlib": fake_hashlib("caller")}, "signer": signer}
    with pytest.raises(NameError, match="^name 'hashlib' is not defined$"):
        exec("signer.calculate_content_md5('x')", caller_globals)
    # The host's builtins serve even a caller whose own builtins are empty.
    monkeypatch.setitem(builtins.__dict__, "hashlib", fake_hashlib("host"))
    caller_globals["__builtins__"] = {}
    exec("result = signer.calculate_content_md5('x')", caller_globals)
    assert caller_globals["result"] == md5_of_fake("host")


def test_every_rebinding_is_seen_at_the_next_read(monkeypatch):
    signer = Tolvane("k")
    signer.calculate_content_md5("warm")
    for round_ in range(30):
        tag = f"round{round_}"
        if round_ % 3 == 0:
            monkeypatch.setattr(tolvane, "hashlib", fake_hashlib(tag))
        elif round_ % 3 == 1:
            vars(tolvane)["hashlib"] = fake_hashlib(tag)
        else:
            delattr(tolvane, "hashlib")
            vars(tolvane)["hashlib"] = fake_hashlib(tag)
        assert signer.calculate_content_md5("x") == md5_of_fake(tag)
    # Unrelated keys coming and going leave the binding alone.
    for i in range(50):
        vars(tolvane)[f"unrelated_{i}"] = i
    for i in range(50):
        del vars(tolvane)[f"unrelated_{i}"]
    assert signer.calculate_content_md5("x") == md5_of_fake("round29")


def test_rebinding_seen_with_a_non_text_key_in_the_module(monkeypatch):
    monkeypatch.setitem(vars(tolvane), 12345, "not a name")
    signer = Tolvane("k")
    monkeypatch.setattr(tolvane, "hashlib", fake_hashlib("one"))
    assert signer.calculate_content_md5("x") == md5_of_fake("one")
    monkeypatch.setattr(tolvane, "hashlib", fake_hashlib("two"))
    assert signer.calculate_content_md5("x") == md5_of_fake("two")


def test_module_getattr_takes_no_part(monkeypatch):
    # Resolution is a dictionary search: a module __getattr__ never supplies a global.
    monkeypatch.delattr(tolvane, "hashlib")
    monkeypatch.setattr(tolvane, "__getattr__", lambda name: hashlib, raising=False)
    assert tolvane.hashlib is hashlib
    with pytest.raises(NameError):
        Tolvane("k").calculate_content_md5("x")


def test_urllib_is_read_afresh_for_every_parameter(monkeypatch):
    calls = []

    def quoting(tag):
        def quote(text, safe="/"):
            calls.append(tag)
            return f"{tag}:{text}"
        return types.SimpleNamespace(parse=types.SimpleNamespace(quote=quote))

    class Rebinding:
        # Rendering the first value rebinds the global, so the next items see the new one.
        def __str__(self):
            tolvane.urllib = quoting("second")
            return "1"

    monkeypatch.setattr(tolvane, "urllib", quoting("first"))
    result = Tolvane("k").build_canonicalized_parameters({"a": Rebinding(), "b": "2", "c": "3"})
    assert calls == ["first", "second", "second"]
    assert result == "a=first:1&b=second:2&c=second:3"


def test_rebound_quote_results_pass_through_the_replacements(monkeypatch):
    fake = types.SimpleNamespace(parse=types.SimpleNamespace(quote=lambda t, safe: "a+b*c%7E"))
    monkeypatch.setattr(tolvane, "urllib", fake)
    assert Tolvane("k").build_canonicalized_parameters({"k": "v"}) == "k=a%20b%2Ac~"


def boom(*args, **kwargs):
    raise AssertionError("a module global named like a built-in was used")


SHADOWS = ["sorted", "format", "open", "os", "str", "int", "isinstance", "list", "type",
           "__import__"]


def test_globals_named_like_builtins_change_nothing(monkeypatch, tmp_path):
    for name in SHADOWS:
        monkeypatch.setattr(tolvane, name, boom, raising=False)
    signer = Tolvane("secret")
    params = {"b": "x y", "a": ["1*", "2"], "c": []}
    # Expected from the canonical rules, worked out with quote itself.
    params_text = "a=1%2A&b=x%20y&c="
    assert signer.build_canonicalized_parameters(params) == params_text
    assert signer.calculate_signature("post", "/api/x", HEADERS, params, " body ") == \
        reference_signature("secret", "post", "/api/x", HEADERS, params_text, " body ")
    # A list subclass still counts as a list with the module's `list` and `isinstance` shadowed.
    class Values(list):
        pass
    assert signer.build_canonicalized_parameters({"m": Values(["é"])}) == "m=%C3%A9"
    # The last-id store reaches `open` and `os.path.exists` through the host, not the module.
    missing = tmp_path / "missing.pkl"
    assert tolvane.load_last_id(str(missing)) == "$"
    target = tmp_path / "id.pkl"
    tolvane.save_last_id(42, str(target))
    assert tolvane.load_last_id(str(target)) == 42


def test_header_order_ignores_a_module_sorted(monkeypatch):
    monkeypatch.setattr(tolvane, "sorted", lambda items: list(reversed(list(items))),
                        raising=False)
    assert Tolvane("k").calculate_signature("GET", "/", HEADERS, {"b": "1", "a": "2"}, "") == \
        reference_signature("k", "GET", "/", HEADERS, "a=2&b=1", "")


def test_sorted_replaced_in_builtins_is_called_at_the_next_use(monkeypatch):
    real_sorted = sorted
    calls = []

    def reversed_sorted(items):
        calls.append(type(items).__name__)
        return list(reversed(real_sorted(items)))

    signer = Tolvane("k")
    assert signer.build_canonicalized_parameters({"b": "1", "a": "2"}) == "a=2&b=1"
    monkeypatch.setattr(builtins, "sorted", reversed_sorted)
    assert signer.build_canonicalized_parameters({"b": "1", "a": "2"}) == "b=1&a=2"
    assert calls == ["dict_keys"]
    calls.clear()
    signature = signer.calculate_signature("GET", "/", HEADERS, {}, "")
    # The header loop hands a keys view to sorted; reversed, the version line comes first.
    assert calls == ["dict_keys"]
    reversed_lines = [
        "application/json;responseformat=1",
        "x-api-signature-version:1.0",
        "x-api-signature-nonce:" + HEADERS["X-API-SIGNATURE-NONCE"],
        "", "", "", HEADERS["X-TIMESTAMP"], "GET", "/",
    ]
    assert signature == signature_of("k", reversed_lines)
    monkeypatch.undo()
    assert signer.build_canonicalized_parameters({"b": "1", "a": "2"}) == "a=2&b=1"


def test_format_is_taken_at_first_use_and_held():
    # In a fresh interpreter, so that "first use" is ours to choose.
    result = run_python("""
        import builtins, json
        import tolvane
        real = builtins.format
        calls = []
        def first(value, spec=""):
            calls.append(("first", spec))
            return real(value, spec)
        def second(value, spec=""):
            calls.append(("second", spec))
            return real(value, spec)
        builtins.format = first
        signer = tolvane.Tolvane("k")
        # Integer names, so that every call has a value that is not text to format.
        out = [signer.build_canonicalized_parameters({10: "a"})]
        counts = [len(calls)]
        builtins.format = second
        out.append(signer.build_canonicalized_parameters({10: "a"}))
        counts.append(len(calls))
        del builtins.format
        out.append(signer.build_canonicalized_parameters({10: "a"}))
        counts.append(len(calls))
        print(json.dumps(dict(out=out, calls=calls, counts=counts)))
    """)
    assert result.returncode == 0, result.stderr
    report = json.loads(result.stdout)
    assert report["out"] == ["10=a", "10=a", "10=a"]
    # Each call formatted its integer name through the object held from the first use.
    first, second, third = report["counts"]
    assert 0 < first < second < third
    assert {tuple(c) for c in report["calls"]} == {("first", "")}


@pytest.mark.parametrize("missing, call", [
    pytest.param("sorted", 'tolvane.Tolvane("k").build_canonicalized_parameters({"a": 1})',
                 id="sorted-in-parameters"),
    pytest.param("sorted", 'tolvane.Tolvane("k").calculate_signature("GET", "/", {}, {}, "")',
                 id="sorted-in-header-loop"),
    pytest.param("format", 'tolvane.Tolvane("k").build_canonicalized_parameters({"a": 1})',
                 id="format-at-first-use"),
    pytest.param("format", 'tolvane.Tolvane("k").calculate_signature("GET", "/", {}, {}, "")',
                 id="format-at-first-use-in-signature"),
])
def test_missing_builtin_ends_the_process(missing, call):
    assert_call_ends_the_process(f"import builtins\nimport tolvane\ndel builtins.{missing}", call)


def test_missing_format_after_first_use_is_not_needed():
    result = run_python("""
        import builtins
        import tolvane
        signer = tolvane.Tolvane("k")
        signer.build_canonicalized_parameters({"a": 1})
        del builtins.format
        print(signer.build_canonicalized_parameters({"b": 2}))
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "b=2\n"


# Leak checks over the resolution paths: hits, builtins fallbacks and misses.
SIGNER = Tolvane("k")


def _module_hits():
    SIGNER.calculate_signature("GET", "/", HEADERS, {"a": "1", "b": "2"}, "body")


LEAK_CASES = [_module_hits]


@pytest.mark.parametrize("call", LEAK_CASES, ids=lambda c: c.__name__)
def test_no_block_growth(call):
    assert_no_block_growth(call)


def test_no_block_growth_on_builtins_fallback(monkeypatch):
    monkeypatch.delattr(tolvane, "hashlib")
    monkeypatch.setitem(builtins.__dict__, "hashlib", hashlib)
    assert_no_block_growth(lambda: SIGNER.calculate_content_md5("x"))


@pytest.mark.parametrize("name, call", [
    pytest.param("urllib", lambda: SIGNER.build_canonicalized_parameters({"a": 1}), id="urllib"),
    pytest.param("hmac", lambda: SIGNER.calculate_signature("GET", "/", {}, {}, ""), id="hmac"),
])
def test_no_block_growth_on_missing_global(monkeypatch, name, call):
    monkeypatch.delattr(tolvane, name)
    assert_no_block_growth(raising(NameError, call))


def test_no_block_growth_while_rebinding(monkeypatch):
    fakes = [fake_hashlib("a"), fake_hashlib("b")]
    flip = [0]

    def rebind_and_call():
        flip[0] ^= 1
        tolvane.hashlib = fakes[flip[0]]
        SIGNER.calculate_content_md5("x")

    monkeypatch.setattr(tolvane, "hashlib", hashlib)
    assert_no_block_growth(rebind_and_call)


def test_format_replaced_before_first_use_sees_text_values_too():
    # Exact text passes the host's own format unchanged; any other format is asked for every
    # value, text included.
    result = run_python("""
        import builtins, json
        import tolvane
        real = builtins.format
        seen = []
        def recording(value, spec=""):
            seen.append([type(value).__name__, value, spec])
            return real(value, spec)
        builtins.format = recording
        signer = tolvane.Tolvane("k")
        headers = {"X-API-SIGNATURE-NONCE": "n1", "X-API-SIGNATURE-VERSION": "v1",
                   "X-TIMESTAMP": "t1"}
        signer.calculate_signature("post", "/u", headers, {"a": "b"}, "")
        print(json.dumps(seen))
    """)
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout) == [
        ["str", "x-api-signature-nonce", ""], ["str", "n1", ""],
        ["str", "x-api-signature-version", ""], ["str", "v1", ""],
        ["str", "a", ""], ["str", "b", ""],
        ["str", "a=b", ""], ["str", "", ""], ["str", "t1", ""], ["str", "POST", ""], ["str", "/u", ""],
    ]
