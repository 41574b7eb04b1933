"""The request signature: the nine-line string to sign built from the documented layout and
signed here with the standard library, the order in which the steps look things up and call
them, the line at which each step fails, missing module globals, and the built-ins it uses."""

import base64
import builtins
import hashlib
import hmac
import json
import threading
import types

import pytest

import tolvane
from support import (CODE_FILE, Boom, LoggedBytes, Probe, assert_ends_the_process,
                     assert_no_block_growth, boom, md5_of, module_entries, raising, run_python,
                     signature_of)

Tolvane = tolvane.Tolvane
NONCE = "00112233445566778899aabbccddeeff"
STAMP = "1700000000123"
HEADERS = {"X-API-SIGNATURE-NONCE": NONCE, "X-API-SIGNATURE-VERSION": "1.0", "X-TIMESTAMP": STAMP}
ACCEPT = "application/json;responseformat=1"


def innermost_module_frame(exc):
    found = None
    tb = exc.__traceback__
    while tb is not None:
        if tb.tb_frame.f_code.co_filename == CODE_FILE:
            found = (tb.tb_lineno, tb.tb_frame.f_code.co_name, tb.tb_frame.f_code.co_firstlineno)
        tb = tb.tb_next
    return found


class CaseInsensitive:
    """A headers object whose own get decides that other capitals match."""

    def __init__(self, entries):
        self.entries = {k.lower(): v for k, v in entries.items()}

    def get(self, name, default):
        return self.entries.get(name.lower(), default)


# (secret, method, uri, headers, params, body, the nine lines written out by hand)
LAYOUT = [
    pytest.param("Demo_Secret_0123456789abcdefWXYZ", "POST", "/api/train/callback/lefttime",
                 HEADERS, {}, '{"userId": 1}',
                 [ACCEPT, "x-api-signature-nonce:" + NONCE, "x-api-signature-version:1.0", "",
                  "", md5_of('{"userId": 1}'), STAMP, "POST", "/api/train/callback/lefttime"],
                 id="a-report-as-the-reporters-sign-it"),
    pytest.param("k", "post", "/a", HEADERS, {}, "",
                 [ACCEPT, "x-api-signature-nonce:" + NONCE, "x-api-signature-version:1.0", "",
                  "", "", STAMP, "POST", "/a"],
                 id="method-is-upper-cased-and-empty-body-gives-an-empty-line"),
    pytest.param("k", "GET", "/a", {}, {}, "",
                 [ACCEPT, "x-api-signature-nonce:", "x-api-signature-version:", "", "", "", "",
                  "GET", "/a"],
                 id="no-headers-leave-the-values-and-the-timestamp-empty"),
    pytest.param("k", "GET", "/a", {"x-timestamp": STAMP, "x-api-signature-nonce": NONCE}, {}, "",
                 [ACCEPT, "x-api-signature-nonce:", "x-api-signature-version:", "", "", "", "",
                  "GET", "/a"],
                 id="a-plain-dictionary-does-not-match-other-capitals"),
    pytest.param("k", "GET", "/a",
                 CaseInsensitive({"x-timestamp": STAMP, "x-api-signature-nonce": NONCE}), {}, "",
                 [ACCEPT, "x-api-signature-nonce:" + NONCE, "x-api-signature-version:", "", "",
                  "", STAMP, "GET", "/a"],
                 id="a-headers-object-of-its-own-decides-matching"),
    pytest.param("k", "PUT", "/a",
                 dict(HEADERS, **{"X-APP-ID": "QEL_TRN_20240101", "X-SIGNATURE": "s", "Accept": "x"}),
                 {}, "",
                 [ACCEPT, "x-api-signature-nonce:" + NONCE, "x-api-signature-version:1.0", "",
                  "", "", STAMP, "PUT", "/a"],
                 id="extra-headers-are-ignored"),
    pytest.param("k", "POST", "/a",
                 {"X-API-SIGNATURE-NONCE": None, "X-API-SIGNATURE-VERSION": 1.0,
                  "X-TIMESTAMP": 1700000000123},
                 {}, "",
                 [ACCEPT, "x-api-signature-nonce:None", "x-api-signature-version:1.0", "", "", "",
                  "1700000000123", "POST", "/a"],
                 id="values-that-are-not-text-are-formatted"),
    pytest.param("k", "POST", "/a",
                 {"X-API-SIGNATURE-NONCE": "n\nx-injected:1", "X-TIMESTAMP": " 1 "}, {}, "",
                 [ACCEPT, "x-api-signature-nonce:n", "x-injected:1", "x-api-signature-version:",
                  "", "", "", " 1 ", "POST", "/a"],
                 id="line-feeds-and-blanks-in-values-are-kept"),
    pytest.param("k", b"post", "/a", HEADERS, {}, "",
                 [ACCEPT, "x-api-signature-nonce:" + NONCE, "x-api-signature-version:1.0", "",
                  "", "", STAMP, "b'POST'", "/a"],
                 id="bytes-method-is-upper-cased-as-bytes"),
    pytest.param("k", "DELETE", "/API/%7e/x?b=2&A=1#frag", HEADERS, {}, "",
                 [ACCEPT, "x-api-signature-nonce:" + NONCE, "x-api-signature-version:1.0", "",
                  "", "", STAMP, "DELETE", "/API/%7e/x?b=2&A=1#frag"],
                 id="uri-is-signed-unchanged"),
    pytest.param("k", "POST", 17, HEADERS, {}, "",
                 [ACCEPT, "x-api-signature-nonce:" + NONCE, "x-api-signature-version:1.0", "",
                  "", "", STAMP, "POST", "17"],
                 id="uri-that-is-not-text-is-formatted"),
    pytest.param("k", "POST", "/a", HEADERS, {"b": "x y", "a": ["1*", "2"]}, " \n\t ",
                 [ACCEPT, "x-api-signature-nonce:" + NONCE, "x-api-signature-version:1.0", "",
                  "a=1%2A&b=x%20y", "", STAMP, "POST", "/a"],
                 id="parameters-line-and-blank-body"),
    pytest.param("k", "POST", "/a", HEADERS, {}, " a ",
                 [ACCEPT, "x-api-signature-nonce:" + NONCE, "x-api-signature-version:1.0", "",
                  "", md5_of(" a "), STAMP, "POST", "/a"],
                 id="body-blanks-are-digested"),
    pytest.param("", "POST", "/a", HEADERS, {}, "",
                 [ACCEPT, "x-api-signature-nonce:" + NONCE, "x-api-signature-version:1.0", "",
                  "", "", STAMP, "POST", "/a"],
                 id="empty-secret-is-accepted"),
    pytest.param("clé-€", "post", "/café", {"X-API-SIGNATURE-NONCE": "ñ"}, {}, "€",
                 [ACCEPT, "x-api-signature-nonce:ñ", "x-api-signature-version:", "", "",
                  md5_of("€"), "", "POST", "/café"],
                 id="non-ascii-text-is-signed-as-utf-8"),
]


@pytest.mark.parametrize("secret, method, uri, headers, params, body, lines", LAYOUT)
def test_signature_follows_the_nine_line_layout(secret, method, uri, headers, params, body, lines):
    result = Tolvane(secret).calculate_signature(method, uri, headers, params, body)
    assert result == signature_of(secret, lines)
    assert type(result) is str and len(result) == 28 and result.endswith("=")


def test_keyword_call_as_the_reporters_make_it():
    signer = Tolvane("k")
    by_keyword = signer.calculate_signature(method="POST", uri="/a", headers=HEADERS, params={},
                                            body_str="{}")
    assert by_keyword == signer.calculate_signature("POST", "/a", HEADERS, {}, "{}")
    assert by_keyword == signature_of("k", [ACCEPT, "x-api-signature-nonce:" + NONCE,
                                            "x-api-signature-version:1.0", "", "", md5_of("{}"),
                                            STAMP, "POST", "/a"])


def test_arguments_and_instance_are_left_unchanged():
    signer = Tolvane("k")
    headers = dict(HEADERS)
    params = {"a": ["1"]}
    signer.calculate_signature("POST", "/a", headers, params, "x")
    assert headers == HEADERS and params == {"a": ["1"]} and vars(signer) == {"secret": "k"}


def test_one_signer_serves_several_threads_at_once():
    signer = Tolvane("shared")
    expected = {i: signature_of("shared", [ACCEPT, "x-api-signature-nonce:" + NONCE,
                                           "x-api-signature-version:1.0", "",
                                           f"i={i}", md5_of(f"body {i}"), STAMP, "POST",
                                           f"/p/{i}"])
                for i in range(8)}
    results = {i: set() for i in expected}

    def worker(i):
        for _ in range(300):
            results[i].add(signer.calculate_signature("post", f"/p/{i}", HEADERS, {"i": i},
                                                      f"body {i}"))

    threads = [threading.Thread(target=worker, args=(i,)) for i in expected]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == {i: {expected[i]} for i in expected}


# --- the order of the steps ------------------------------------------------------------

class Formats:
    """A value that is not text and records when it is formatted."""

    def __init__(self, label, log, text):
        self.label, self.log, self.text = label, log, text

    def __format__(self, spec):
        self.log.append(f"format {self.label} {spec!r}")
        return self.text


class LoggedSecret(str):
    def encode(self, *args):
        LoggedSecret.log.append(f"secret.encode{args}")
        return b"key-bytes"


def test_steps_run_in_their_order(monkeypatch):
    log = []
    LoggedSecret.log = LoggedBytes.log = log

    def get(name, default):
        log.append(f"get {name} {default!r}")
        return {"X-API-SIGNATURE-NONCE": Formats("nonce", log, "N"),
                "X-API-SIGNATURE-VERSION": Formats("version", log, "V"),
                "X-TIMESTAMP": Formats("timestamp", log, "T")}[name]

    def hmac_new(*args):
        log.append("hmac.new()")
        real = hmac.new(*args)
        return Probe("hmac_obj", log, digest=lambda: log.append("digest()") or real.digest())

    def b64encode(data):
        log.append("b64encode()")
        return LoggedBytes(base64.b64encode(data))

    monkeypatch.setattr(tolvane, "hmac", Probe("hmac", log, new=hmac_new))
    monkeypatch.setattr(tolvane, "hashlib", Probe("hashlib", log, sha1=hashlib.sha1))
    monkeypatch.setattr(tolvane, "base64", Probe("base64", log, b64encode=b64encode))

    class Signer(Tolvane):
        @property
        def secret(self):
            log.append("self.secret")
            return LoggedSecret("k")

        @secret.setter
        def secret(self, value):
            pass

        def build_canonicalized_parameters(self, params):
            log.append(f"parameters {params!r}")
            return Formats("parameters", log, "P")

        def calculate_content_md5(self, body_str):
            log.append(f"md5 {body_str!r}")
            return Formats("md5", log, "M")

    method = Probe("method", log, upper=lambda: log.append("upper()") or Formats("METHOD", log, "GET"))
    headers = Probe("headers", log, get=get)
    uri = Formats("uri", log, "/u")

    result = Signer("ignored").calculate_signature(method, uri, headers, {"p": 1}, "body")

    assert log == [
        "headers.get", "get X-API-SIGNATURE-NONCE ''",
        "headers.get", "get X-API-SIGNATURE-VERSION ''",
        "headers.get", "get X-TIMESTAMP ''",
        "format nonce ''", "format version ''",
        "parameters {'p': 1}", "md5 'body'",
        "format parameters ''", "format md5 ''", "format timestamp ''",
        "method.upper", "upper()", "format METHOD ''", "format uri ''",
        "hmac.new", "self.secret", "secret.encode('utf-8',)", "hashlib.sha1", "hmac.new()",
        "base64.b64encode", "hmac_obj.digest", "digest()", "b64encode()", "decode('utf-8',)",
    ]
    assert result == signature_of(b"key-bytes", [ACCEPT, "x-api-signature-nonce:N",
                                                 "x-api-signature-version:V", "", "P", "M", "T",
                                                 "GET", "/u"])


def test_hmac_gets_key_message_and_constructor_by_position(monkeypatch):
    seen = []

    def hmac_new(*args, **kwargs):
        seen.append((args, kwargs))
        return hmac.new(*args, **kwargs)

    monkeypatch.setattr(tolvane, "hmac", types.SimpleNamespace(new=hmac_new))
    Tolvane("sek").calculate_signature("get", "/p", HEADERS, {}, "")
    [(args, kwargs)] = seen
    assert kwargs == {}
    key, message, constructor = args
    assert key == b"sek" and constructor is hashlib.sha1
    assert type(message) is bytes
    assert message.decode("utf-8").split("\n") == [
        ACCEPT, "x-api-signature-nonce:" + NONCE, "x-api-signature-version:1.0", "", "", "",
        STAMP, "GET", "/p"]


# --- failures and their lines ----------------------------------------------------------

class FailsToFormat:
    def __format__(self, spec):
        raise Boom("format")


class FailingHeaders:
    """get raises at its n-th call."""

    def __init__(self, n):
        self.calls = 0
        self.n = n

    def get(self, name, default):
        self.calls += 1
        if self.calls == self.n:
            raise Boom(name)
        return HEADERS.get(name, default)


class ParametersReturn(Tolvane):
    def build_canonicalized_parameters(self, params):
        return params


class Md5Returns(Tolvane):
    def calculate_content_md5(self, body_str):
        return body_str


class RaisingParameters(Tolvane):
    build_canonicalized_parameters = staticmethod(lambda params: boom())


class RaisingMd5(Tolvane):
    def calculate_content_md5(self, body_str):
        raise Boom("md5")


class Ascii(str):
    """An upper that gives a value format cannot render."""

    def upper(self):
        return FailsToFormat()


def without_secret():
    signer = Tolvane("k")
    del signer.secret
    return signer


def sign(signer=None, method="POST", uri="/a", headers=HEADERS, params=None, body=""):
    signer = Tolvane("k") if signer is None else signer
    return signer.calculate_signature(method, uri, headers, {} if params is None else params, body)


def digest_raising():
    return types.SimpleNamespace(new=lambda *a: types.SimpleNamespace(digest=boom))


# (global to replace or None, its stand-in, the call, the error, the line)
FAILURES = [
    pytest.param(None, None, lambda: sign(headers=None), AttributeError, 21,
                 id="headers-without-get"),
    pytest.param(None, None, lambda: sign(headers=FailingHeaders(1)), Boom, 21,
                 id="get-raising-for-the-nonce"),
    pytest.param(None, None, lambda: sign(headers=FailingHeaders(2)), Boom, 22,
                 id="get-raising-for-the-version"),
    pytest.param(None, None, lambda: sign(headers=FailingHeaders(3)), Boom, 23,
                 id="get-raising-for-the-timestamp"),
    pytest.param(None, None,
                 lambda: sign(headers={"X-API-SIGNATURE-NONCE": FailsToFormat()}), Boom, 31,
                 id="nonce-that-cannot-be-formatted"),
    pytest.param(None, None,
                 lambda: sign(headers={"X-API-SIGNATURE-VERSION": FailsToFormat()}), Boom, 31,
                 id="version-that-cannot-be-formatted"),
    pytest.param(None, None, lambda: sign(RaisingParameters("k")), Boom, 33,
                 id="parameters-method-raising"),
    pytest.param(None, None, lambda: sign(params=[1]), AttributeError, 33,
                 id="list-as-parameters-fails-inside-the-parameters-method"),
    pytest.param(None, None, lambda: sign(RaisingMd5("k")), Boom, 35, id="md5-method-raising"),
    pytest.param(None, None, lambda: sign(body=True), AttributeError, 35,
                 id="true-body-fails-inside-the-md5-method"),
    pytest.param(None, None, lambda: sign(ParametersReturn("k"), params=FailsToFormat()), Boom, 41,
                 id="parameters-result-that-cannot-be-formatted"),
    pytest.param(None, None, lambda: sign(Md5Returns("k"), body=FailsToFormat()), Boom, 42,
                 id="md5-result-that-cannot-be-formatted"),
    pytest.param(None, None, lambda: sign(headers={"X-TIMESTAMP": FailsToFormat()}), Boom, 43,
                 id="timestamp-that-cannot-be-formatted"),
    pytest.param(None, None, lambda: sign(method=None), AttributeError, 44, id="method-none"),
    pytest.param(None, None, lambda: sign(method=Ascii("post")), Boom, 44,
                 id="upper-result-that-cannot-be-formatted"),
    pytest.param(None, None, lambda: sign(uri=FailsToFormat()), Boom, 45,
                 id="uri-that-cannot-be-formatted"),
    pytest.param("hmac", types.SimpleNamespace(), sign, AttributeError, 49,
                 id="hmac-without-new"),
    pytest.param("hmac", types.SimpleNamespace(new=boom), sign, Boom, 49,
                 id="hmac-new-raising-is-reported-at-its-own-line"),
    pytest.param(None, None, lambda: sign(without_secret()), AttributeError, 50,
                 id="instance-without-secret"),
    pytest.param(None, None, lambda: sign(Tolvane(b"k")), AttributeError, 50,
                 id="bytes-secret"),
    pytest.param(None, None, lambda: sign(Tolvane(None)), AttributeError, 50, id="none-secret"),
    pytest.param(None, None, lambda: sign(Tolvane("\udc80")), UnicodeEncodeError, 50,
                 id="surrogate-secret"),
    pytest.param(None, None, lambda: sign(uri="/\ud800"), UnicodeEncodeError, 51,
                 id="surrogate-in-the-string-to-sign"),
    pytest.param("hashlib", types.SimpleNamespace(), sign, AttributeError, 52,
                 id="hashlib-without-sha1"),
    pytest.param("base64", types.SimpleNamespace(), sign, AttributeError, 54,
                 id="base64-without-b64encode"),
    pytest.param("hmac", digest_raising(), sign, Boom, 54, id="digest-raising"),
    pytest.param("base64", types.SimpleNamespace(b64encode=boom), sign, Boom, 54,
                 id="b64encode-raising"),
    pytest.param("base64", types.SimpleNamespace(b64encode=lambda d: 5), sign, AttributeError, 54,
                 id="b64encode-result-without-decode"),
]


@pytest.mark.parametrize("global_name, stand_in, call, error, line", FAILURES)
def test_failing_step_reports_at_its_line(monkeypatch, global_name, stand_in, call, error, line):
    if global_name is not None:
        monkeypatch.setattr(tolvane, global_name, stand_in)
    with pytest.raises(error) as info:
        call()
    assert type(info.value) is error
    entries = module_entries(info.value)
    assert entries[0] == ("calculate_signature", line)
    # Nested method failures add the inner method's own entry below, nothing else.
    assert all(name != "calculate_signature" for name, _ in entries[1:])
    if len(entries) == 1:
        assert innermost_module_frame(info.value) == (line, "calculate_signature", 19)


def test_bytes_secret_fails_with_the_hosts_own_error():
    with pytest.raises(AttributeError) as info:
        sign(Tolvane(b"k"))
    with pytest.raises(AttributeError) as host:
        b"k".encode
    assert str(info.value) == str(host.value)


def test_sorted_replaced_in_builtins_raising_reports_at_the_loop(monkeypatch):
    monkeypatch.setattr(builtins, "sorted", boom)
    with pytest.raises(Boom) as info:
        sign()
    assert module_entries(info.value) == [("calculate_signature", 30)]


# --- module globals and built-ins ------------------------------------------------------

class Md5Ran(Tolvane):
    """Records that the signature got as far as the Content-MD5 step (which itself needs
    neither hashlib nor base64 here)."""

    ran = []

    def calculate_content_md5(self, body_str):
        Md5Ran.ran.append(body_str)
        return "M"


@pytest.mark.parametrize("name, line", [
    pytest.param("hmac", 49, id="hmac"),
    pytest.param("hashlib", 52, id="hashlib"),
    pytest.param("base64", 54, id="base64"),
])
def test_deleted_global_raises_name_error_at_its_step(monkeypatch, name, line):
    monkeypatch.delattr(tolvane, name)
    Md5Ran.ran.clear()
    with pytest.raises(NameError) as info:
        Md5Ran("k").calculate_signature("POST", "/a", HEADERS, {}, "b")
    exc = info.value
    assert exc.args == (f"name '{name}' is not defined",)
    assert exc.name is None
    assert exc.__cause__ is None and not exc.__suppress_context__
    assert module_entries(exc) == [("calculate_signature", line)]
    # Raised only when its step came: the string to sign was built before.
    assert Md5Ran.ran == ["b"]


def test_missing_hashlib_comes_after_hmac_new_was_looked_up_but_not_called(monkeypatch):
    seen = []
    monkeypatch.setattr(tolvane, "hmac", Probe("hmac", seen, new=boom))
    monkeypatch.delattr(tolvane, "hashlib")
    with pytest.raises(NameError):
        sign()
    assert seen == ["hmac.new"]


def test_globals_bound_only_in_builtins_serve(monkeypatch):
    for name, module in (("hmac", hmac), ("hashlib", hashlib), ("base64", base64)):
        monkeypatch.delattr(tolvane, name)
        monkeypatch.setattr(builtins, name, module, raising=False)
    assert sign() == signature_of("k", [ACCEPT, "x-api-signature-nonce:" + NONCE,
                                        "x-api-signature-version:1.0", "", "", "", STAMP,
                                        "POST", "/a"])


def test_module_global_sorted_does_not_reorder_the_header_lines(monkeypatch):
    monkeypatch.setattr(tolvane, "sorted", lambda it, **kw: list(reversed(list(it))),
                        raising=False)
    assert sign() == signature_of("k", [ACCEPT, "x-api-signature-nonce:" + NONCE,
                                        "x-api-signature-version:1.0", "", "", "", STAMP,
                                        "POST", "/a"])


def test_builtins_sorted_gets_a_keys_view_of_the_two_signed_headers(monkeypatch):
    seen = []
    real_sorted = sorted

    def recording_sorted(iterable, *args, **kwargs):
        seen.append((type(iterable).__name__, list(iterable), args, kwargs))
        return list(reversed(real_sorted(iterable)))

    monkeypatch.setattr(builtins, "sorted", recording_sorted)
    result = sign(headers=dict(HEADERS, **{"X-APP-ID": "A"}))
    assert seen == [("dict_keys", ["X-API-SIGNATURE-NONCE", "X-API-SIGNATURE-VERSION"], (), {})]
    # The order that sorted gives is the order of the lines.
    assert result == signature_of("k", [ACCEPT, "x-api-signature-version:1.0",
                                        "x-api-signature-nonce:" + NONCE, "", "", "", STAMP,
                                        "POST", "/a"])


def test_missing_sorted_ends_the_process_after_the_headers_were_read():
    result = assert_ends_the_process("""
        import builtins
        import tolvane

        class Headers:
            def get(self, name, default):
                print("get", name, flush=True)
                return default

        class Signer(tolvane.Tolvane):
            def build_canonicalized_parameters(self, params):
                print("parameters", flush=True)
                return ""

        del builtins.sorted
        try:
            Signer("k").calculate_signature("POST", "/", Headers(), {}, "")
        except BaseException as exc:
            print("raised", type(exc).__name__, flush=True)
        print("returned", flush=True)
    """, ["get X-API-SIGNATURE-NONCE", "get X-API-SIGNATURE-VERSION", "get X-TIMESTAMP"])
    assert result.stderr == ""


def test_missing_format_ends_the_process_at_the_first_header_line():
    result = assert_ends_the_process("""
        import builtins
        import tolvane
        real_sorted = builtins.sorted

        def sorted(iterable):
            print("sorted", flush=True)
            return real_sorted(iterable)

        builtins.sorted = sorted
        del builtins.format
        try:
            tolvane.Tolvane("k").calculate_signature("POST", "/", {}, {}, "")
        except BaseException as exc:
            print("raised", type(exc).__name__, flush=True)
        print("returned", flush=True)
    """, ["sorted"])
    assert result.stderr == ""


def test_held_format_is_called_for_every_piece_in_order():
    # In a fresh interpreter, so that the format held from the first use is this recorder.
    result = run_python("""
        import builtins, json
        real = builtins.format
        calls = []

        def recording_format(value, spec):
            calls.append([repr(value), spec])
            return real(value, spec)

        builtins.format = recording_format
        import tolvane
        headers = {"X-API-SIGNATURE-NONCE": "n", "X-API-SIGNATURE-VERSION": 1.0,
                   "X-TIMESTAMP": 17}
        tolvane.Tolvane("k").calculate_signature("get", "/u", headers, {}, "")
        print(json.dumps(calls))
    """)
    assert result.returncode == 0, result.stderr
    assert json.loads(result.stdout) == [
        ["'x-api-signature-nonce'", ""], ["'n'", ""],
        ["'x-api-signature-version'", ""], ["1.0", ""],
        ["''", ""], ["''", ""], ["17", ""], ["'GET'", ""], ["'/u'", ""],
    ]


# --- references ------------------------------------------------------------------------

SIGNER = Tolvane("Demo_Secret_0123456789abcdefWXYZ")


def _typical():
    SIGNER.calculate_signature("post", "/api/train/callback/lefttime", HEADERS,
                               {"b": "x y", "a": ["1*"]}, '{"userId": 1}')


def _formatted_values():
    SIGNER.calculate_signature(b"get", 5, {"X-API-SIGNATURE-NONCE": None, "X-TIMESTAMP": 17},
                               {}, "")


LEAK_CASES = [
    pytest.param(None, _typical, id="typical-request"),
    pytest.param(None, _formatted_values, id="values-that-are-not-text"),
    pytest.param(None, raising(AttributeError, lambda: sign(headers=None)), id="headers-without-get"),
    pytest.param(None, raising(Boom, lambda: sign(headers=FailingHeaders(3))), id="third-get-raising"),
    pytest.param(None, raising(Boom, lambda: sign(uri=FailsToFormat())), id="uri-format-raising"),
    pytest.param(None, raising(AttributeError, lambda: sign(method=None)), id="method-none"),
    pytest.param(None, raising(AttributeError, lambda: sign(SIGNER_BYTES)), id="bytes-secret"),
    pytest.param(None, raising(UnicodeEncodeError, lambda: sign(uri="/\ud800")),
                 id="surrogate-uri"),
    pytest.param("hmac", raising(NameError, sign), id="hmac-missing"),
    pytest.param("hashlib", raising(NameError, sign), id="hashlib-missing"),
    pytest.param("base64", raising(NameError, sign), id="base64-missing"),
]
SIGNER_BYTES = Tolvane(b"k")


@pytest.mark.parametrize("missing, call", LEAK_CASES)
def test_no_block_growth(monkeypatch, missing, call):
    if missing is not None:
        monkeypatch.delattr(tolvane, missing)
    assert_no_block_growth(call)
