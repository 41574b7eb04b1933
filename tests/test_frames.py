"""Frames of the module's functions: the current frame while a function runs (as callees,
warnings and other threads see it), traceback entries at the failing step's line, the
NameError of a missing global, and the periodic check at the end of each loop pass."""

import _thread
import base64
import collections
import ctypes
import functools
import hashlib
import os
import signal
import sys
import threading
import traceback
import types
import urllib.parse
import warnings

import pytest

import tolvane
from support import CODE_FILE, assert_no_block_growth, raising

Tolvane = tolvane.Tolvane
HEADERS = {"X-API-SIGNATURE-NONCE": "n" * 32, "X-API-SIGNATURE-VERSION": "1.0",
           "X-TIMESTAMP": "1700000000000"}
FIRST_LINES = {"calculate_signature": 19, "build_canonicalized_parameters": 56,
               "calculate_content_md5": 75, "__init__": 16}


def frames_above(depth):
    """(name, first line, current line) of the callers of the function that calls this,
    `depth` of them, innermost first."""
    frame = sys._getframe(2)
    chain = []
    for _ in range(depth):
        code = frame.f_code
        chain.append((code.co_name, code.co_firstlineno, frame.f_lineno, code.co_filename))
        frame = frame.f_back
    return chain


def at(name, line):
    return (name, FIRST_LINES[name], line, CODE_FILE)


# Each case installs a callee that records its callers, and returns the call to make.
def override_content_md5(seen, monkeypatch):
    class Signer(Tolvane):
        def calculate_content_md5(self, body_str):
            seen.append(frames_above(1))
            return ""
    return lambda: Signer("k").calculate_signature("POST", "/", HEADERS, {}, "")


def override_parameters(seen, monkeypatch):
    class Signer(Tolvane):
        def build_canonicalized_parameters(self, params):
            seen.append(frames_above(1))
            return ""
    return lambda: Signer("k").calculate_signature("POST", "/", HEADERS, {}, "")


def headers_with_python_get(seen, monkeypatch):
    class Headers:
        def get(self, name, default):
            seen.append(frames_above(1))
            return HEADERS.get(name, default)
    return lambda: Tolvane("k").calculate_signature("POST", "/", Headers(), {}, "")


def method_with_python_upper(seen, monkeypatch):
    class Method:
        def upper(self):
            seen.append(frames_above(1))
            return "POST"
    return lambda: Tolvane("k").calculate_signature(Method(), "/", HEADERS, {}, "")


def header_value_with_format(seen, monkeypatch):
    class Value:
        def __format__(self, spec):
            seen.append(frames_above(1))
            return "v"
    headers = dict(HEADERS, **{"X-API-SIGNATURE-VERSION": Value()})
    return lambda: Tolvane("k").calculate_signature("POST", "/", headers, {}, "")


def replaced_hashlib(seen, monkeypatch):
    def md5():
        seen.append(frames_above(2))
        return hashlib.md5()
    monkeypatch.setattr(tolvane, "hashlib", types.SimpleNamespace(md5=md5, sha1=hashlib.sha1))
    return lambda: Tolvane("k").calculate_signature("POST", "/", HEADERS, {}, "body")


def replaced_base64(seen, monkeypatch):
    def b64encode(data):
        seen.append(frames_above(1))
        return base64.b64encode(data)
    monkeypatch.setattr(tolvane, "base64", types.SimpleNamespace(b64encode=b64encode))
    return lambda: Tolvane("k").calculate_content_md5("body")


def replaced_hmac(seen, monkeypatch):
    import hmac

    def new(key, message, digestmod):
        seen.append(frames_above(1))
        return hmac.new(key, message, digestmod)
    monkeypatch.setattr(tolvane, "hmac", types.SimpleNamespace(new=new))
    return lambda: Tolvane("k").calculate_signature("POST", "/", HEADERS, {}, "")


def replaced_quote(seen, monkeypatch):
    def quote(text, safe="/"):
        seen.append(frames_above(2))
        return urllib.parse.quote(text, safe=safe)
    fake = types.SimpleNamespace(parse=types.SimpleNamespace(quote=quote))
    monkeypatch.setattr(tolvane, "urllib", fake)
    return lambda: Tolvane("k").calculate_signature("POST", "/", HEADERS, {"a": "1"}, "")


def parameter_value_str(seen, monkeypatch):
    class Value:
        def __str__(self):
            seen.append(frames_above(1))
            return "v"
    return lambda: Tolvane("k").build_canonicalized_parameters({"a": Value()})


CALLEES = [
    pytest.param(override_content_md5, [[at("calculate_signature", 35)]],
                 id="overridden-content-md5-sees-the-signature-frame"),
    pytest.param(override_parameters, [[at("calculate_signature", 33)]],
                 id="overridden-parameters-sees-the-signature-frame"),
    pytest.param(headers_with_python_get,
                 [[at("calculate_signature", 21)], [at("calculate_signature", 22)],
                  [at("calculate_signature", 23)]],
                 id="headers-get-sees-each-step-line"),
    pytest.param(method_with_python_upper, [[at("calculate_signature", 44)]],
                 id="method-upper-at-its-line"),
    pytest.param(header_value_with_format, [[at("calculate_signature", 31)]],
                 id="header-value-formatted-in-the-header-loop"),
    pytest.param(replaced_hashlib,
                 [[at("calculate_content_md5", 79), at("calculate_signature", 35)]],
                 id="hashlib-md5-sees-both-frames-nested"),
    pytest.param(replaced_base64, [[at("calculate_content_md5", 81)]],
                 id="base64-from-content-md5"),
    pytest.param(replaced_hmac, [[at("calculate_signature", 49)]],
                 id="hmac-new-at-its-line"),
    pytest.param(replaced_quote,
                 [[at("build_canonicalized_parameters", 68), at("calculate_signature", 33)]],
                 id="quote-sees-parameters-inside-signature"),
    pytest.param(parameter_value_str, [[at("build_canonicalized_parameters", 68)]],
                 id="value-str-at-the-quote-line"),
]


@pytest.mark.parametrize("install, expected", CALLEES)
def test_callee_sees_the_running_function_as_its_caller(monkeypatch, install, expected):
    seen = []
    call = install(seen, monkeypatch)
    outer = sys._getframe()
    call()
    assert seen == expected
    # Every exit pops the module's frame: this test's frame is current again.
    assert sys._getframe() is outer, "the module's frame is still current after the call"


def test_frames_link_back_to_the_caller():
    links = []

    class Signer(Tolvane):
        def calculate_content_md5(self, body_str):
            module_frame = sys._getframe(1)
            links.append((module_frame.f_back, module_frame.f_code is
                          Tolvane.calculate_signature.__code__))
            return ""

    Signer("k").calculate_signature("POST", "/", HEADERS, {}, "")
    assert links == [(sys._getframe(), True)]


def test_each_thread_has_its_own_module_frame():
    # Two threads inside the same method at once, both parked in the override: each sees a
    # module frame of its own below it, and both finish with the right result.
    barrier = threading.Barrier(3, timeout=10)
    frames = {}

    class Signer(Tolvane):
        def calculate_content_md5(self, body_str):
            frames[threading.get_ident()] = sys._getframe(1)
            barrier.wait()  # both threads are inside
            barrier.wait()  # the main thread has looked
            return super().calculate_content_md5(body_str)

    results = {}

    def sign(body):
        results[body] = Signer("k").calculate_signature("POST", "/", HEADERS, {}, body)

    threads = [threading.Thread(target=sign, args=(body,)) for body in ("one", "two")]
    for t in threads:
        t.start()
    barrier.wait()
    current = sys._current_frames()

    def below_override(frame):
        # The thread sits in Barrier.wait; walk out to the override, then one further.
        while frame.f_code is not Signer.calculate_content_md5.__code__:
            frame = frame.f_back
        return frame.f_back

    seen = [(below_override(current[t.ident]) is frames[t.ident],
             frames[t.ident].f_code.co_name, frames[t.ident].f_lineno) for t in threads]
    distinct = frames[threads[0].ident] is not frames[threads[1].ident]
    barrier.wait()
    for t in threads:
        t.join()
    assert seen == [(True, "calculate_signature", 35)] * 2
    assert distinct
    alone = {body: Tolvane("k").calculate_signature("POST", "/", HEADERS, {}, body)
             for body in ("one", "two")}
    assert results == alone


@pytest.mark.parametrize("stacklevel, where", [
    pytest.param(2, lambda: (CODE_FILE, 35), id="level-two-names-the-module-step"),
    pytest.param(3, lambda: (__file__, CALL_LINE), id="level-three-names-the-caller"),
])
def test_warning_stack_level_counts_the_module_frame(stacklevel, where):
    class Signer(Tolvane):
        def calculate_content_md5(self, body_str):
            warnings.warn("from the override", UserWarning, stacklevel=stacklevel)
            return ""

    try:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            call_signature(Signer("k"))
    finally:
        vars(tolvane).pop("__warningregistry__", None)
    assert [(w.filename, w.lineno) for w in caught] == [where()]
    assert str(caught[0].message) == "from the override"


def call_signature(signer):
    return signer.calculate_signature("POST", "/", HEADERS, {}, "")  # CALL_LINE


CALL_LINE = call_signature.__code__.co_firstlineno + 1


def host_error(action):
    """The exception that the host itself raises for `action`: the expected type and text."""
    try:
        action()
    except Exception as exc:
        return type(exc), str(exc)
    raise AssertionError("no error")


class Raised(Exception):
    pass


class RaisingMd5(Tolvane):
    def calculate_content_md5(self, body_str):
        raise Raised("from the override")


RAISING_MD5_LINE = RaisingMd5.calculate_content_md5.__code__.co_firstlineno + 1
# The override's own entry: same name as the module's method, but this file's frame.
OVERRIDE_ENTRY = ("calculate_content_md5", RAISING_MD5_LINE)

FAILURES = [
    pytest.param(lambda: Tolvane("k").calculate_content_md5(True),
                 lambda: True.strip, [("calculate_content_md5", 76)],
                 id="true-body-fails-at-the-blank-test"),
    pytest.param(lambda: Tolvane("k").calculate_content_md5(b"x"),
                 lambda: b"x".encode, [("calculate_content_md5", 80)],
                 id="bytes-body-fails-at-update"),
    pytest.param(lambda: Tolvane("k").calculate_content_md5("\ud800"),
                 lambda: "\ud800".encode("utf-8"), [("calculate_content_md5", 80)],
                 id="surrogate-body-fails-at-update"),
    pytest.param(lambda: Tolvane("k").calculate_signature("POST", "/", None, {}, ""),
                 lambda: None.get, [("calculate_signature", 21)],
                 id="headers-without-get"),
    pytest.param(lambda: Tolvane("k").calculate_signature(None, "/", HEADERS, {}, ""),
                 lambda: None.upper, [("calculate_signature", 44)],
                 id="method-without-upper"),
    pytest.param(lambda: Tolvane(b"k").calculate_signature("POST", "/", HEADERS, {}, ""),
                 lambda: b"k".encode, [("calculate_signature", 50)],
                 id="bytes-secret"),
    pytest.param(lambda: Tolvane("\udcff").calculate_signature("POST", "/", HEADERS, {}, ""),
                 lambda: "\udcff".encode("utf-8"), [("calculate_signature", 50)],
                 id="surrogate-secret"),
    pytest.param(lambda: Tolvane("k").calculate_signature("POST", "/\ud800", HEADERS, {}, ""),
                 None, [("calculate_signature", 51)],
                 id="surrogate-uri-fails-encoding-the-string-to-sign"),
    pytest.param(lambda: Tolvane("k").calculate_signature("POST", "/", HEADERS, [1], ""),
                 lambda: [1].keys, [("calculate_signature", 33),
                                    ("build_canonicalized_parameters", 60)],
                 id="list-params-nested-in-signature"),
    pytest.param(lambda: Tolvane("k").calculate_signature("POST", "/", HEADERS,
                                                          {1: "a", "b": "c"}, ""),
                 lambda: sorted({1: "a", "b": "c"}.keys()),
                 [("calculate_signature", 33), ("build_canonicalized_parameters", 60)],
                 id="unorderable-names-nested-in-signature"),
    pytest.param(lambda: Tolvane("k").build_canonicalized_parameters({"a": "\ud800"}),
                 lambda: urllib.parse.quote("\ud800", safe=""),
                 [("build_canonicalized_parameters", 68), ("quote", None)],
                 id="surrogate-value-fails-in-quote"),
    pytest.param(lambda: Tolvane("k").calculate_signature("POST", "/", HEADERS, {}, True),
                 lambda: True.strip, [("calculate_signature", 35), ("calculate_content_md5", 76)],
                 id="true-body-nested-in-signature"),
    pytest.param(lambda: RaisingMd5("k").calculate_signature("POST", "/", HEADERS, {}, ""),
                 None, [("calculate_signature", 35), OVERRIDE_ENTRY],
                 id="override-raising-below-the-module-frame"),
]


def own_entries(exc):
    """Traceback entries below this test file's own frames."""
    entries = traceback.extract_tb(exc.__traceback__)
    while entries and entries[0].filename == __file__:
        entries.pop(0)
    return entries


@pytest.mark.parametrize("call, host_action, expected", FAILURES)
def test_failing_step_adds_one_entry_at_its_line(call, host_action, expected):
    outer = sys._getframe()
    with pytest.raises(Exception) as info:
        call()
    assert sys._getframe() is outer
    exc = info.value
    if host_action is not None:
        assert (type(exc), str(exc)) == host_error(host_action)
    entries = own_entries(exc)
    got = [(e.name, e.lineno if e.filename != urllib.parse.__file__ else None)
           for e in entries]
    # Host entries below a library function (quote's own helpers) are not ours to fix.
    assert got[:len(expected)] == expected
    module_entries = [e for e in entries if e.filename == CODE_FILE]
    assert [(e.name, e.lineno) for e in module_entries] == [
        x for x in expected if x[0] in FIRST_LINES and x != OVERRIDE_ENTRY]
    # tb_lineno and the frame's code agree with what extract_tb reports.
    tb = exc.__traceback__
    module_tbs = []
    while tb is not None:
        if tb.tb_frame.f_code.co_filename == CODE_FILE:
            code = tb.tb_frame.f_code
            module_tbs.append((code.co_name, tb.tb_lineno, code.co_firstlineno,
                               code is Tolvane.__dict__[code.co_name].__code__))
        tb = tb.tb_next
    assert module_tbs == [(name, line, FIRST_LINES[name], True)
                          for name, line in expected
                          if name in FIRST_LINES and (name, line) != OVERRIDE_ENTRY]


def test_traceback_renders_without_a_source_file():
    assert not os.path.exists(CODE_FILE)
    with pytest.raises(AttributeError) as info:
        Tolvane("k").calculate_signature("POST", "/", HEADERS, {}, True)
    text = "".join(traceback.format_exception(info.value))
    assert f'File "{CODE_FILE}", line 35, in calculate_signature\n' in text
    assert f'File "{CODE_FILE}", line 76, in calculate_content_md5\n' in text
    assert text.endswith("AttributeError: 'bool' object has no attribute 'strip'\n")
    # The one-line summary of the innermost frame, as reporting tools use it.
    summary = traceback.StackSummary.extract(traceback.walk_tb(info.value.__traceback__))
    assert (summary[-1].name, summary[-1].lineno, summary[-1].line) == (
        "calculate_content_md5", 76, "")


def test_exception_passing_through_twice_gets_no_second_entry():
    # The same exception object raised by the override on two calls: each call adds its
    # entries to a fresh traceback, never doubling the module's own.
    shared = Raised("shared")

    class Signer(Tolvane):
        def calculate_content_md5(self, body_str):
            raise shared.with_traceback(None)

    for _ in range(2):
        with pytest.raises(Raised) as info:
            Signer("k").calculate_signature("POST", "/", HEADERS, {}, "")
        names = [e.name for e in own_entries(info.value)]
        assert names == ["calculate_signature", "calculate_content_md5"]


# The missing-global error as the thread's state shapes it.
def test_name_error_while_handling_another_exception(monkeypatch):
    monkeypatch.delattr(tolvane, "hashlib")
    signer = Tolvane("k")
    try:
        raise KeyError("being handled")
    except KeyError as caught:
        handled = caught
        with pytest.raises(NameError) as info:
            signer.calculate_content_md5("x")
    exc = info.value
    assert exc.__context__ is handled
    assert exc.__cause__ is None
    assert exc.__suppress_context__ is False
    assert exc.args == ("name 'hashlib' is not defined",)
    assert exc.name is None
    assert not hasattr(exc, "__notes__")
    assert [(e.name, e.lineno) for e in own_entries(exc)] == [("calculate_content_md5", 79)]


def test_name_error_outside_a_handler_has_no_context(monkeypatch):
    monkeypatch.delattr(tolvane, "base64")
    with pytest.raises(NameError) as info:
        Tolvane("k").calculate_content_md5("x")
    assert info.value.__context__ is None
    assert info.value.args == ("name 'base64' is not defined",)
    assert [(e.name, e.lineno) for e in own_entries(info.value)] == [("calculate_content_md5", 81)]


# The periodic check. A signal or an asynchronous exception is flagged from C code called
# by a __format__ (a defaultdict's factory: no bytecode runs after it that would check),
# so the first place that can notice it is the module's own check at the loop's back edge.
class Flagged(Exception):
    pass


def flagging_object(flag, text):
    pending = collections.defaultdict(flag)

    class Flagging:
        def __format__(self, spec):
            pending[0]
            return text
    return Flagging()


def raise_signal_flag():
    return functools.partial(_thread.interrupt_main, signal.SIGUSR1)


# Made once: each ctypes prototype is a new class, which would read as a leak below.
SET_ASYNC_EXC = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.c_ulong, ctypes.py_object)(
    ("PyThreadState_SetAsyncExc", ctypes.pythonapi))


def async_exception_flag():
    return functools.partial(SET_ASYNC_EXC, threading.get_ident(), Flagged)


@pytest.fixture
def raising_signal_handler():
    seen = []

    def handler(signum, frame):
        seen.append((frame.f_code.co_name, frame.f_code.co_filename))
        raise Flagged("from the handler")

    previous = signal.signal(signal.SIGUSR1, handler)
    yield seen
    signal.signal(signal.SIGUSR1, previous)


@pytest.mark.parametrize("flag", [
    pytest.param(raise_signal_flag, id="signal-handler"),
    pytest.param(async_exception_flag, id="asynchronous-exception"),
])
@pytest.mark.parametrize("call, expected", [
    pytest.param(lambda obj: Tolvane("k").build_canonicalized_parameters({obj: "v"}),
                 [("build_canonicalized_parameters", 62)], id="parameter-loop"),
    pytest.param(lambda obj: Tolvane("k").calculate_signature(
        "POST", "/", dict(HEADERS, **{"X-API-SIGNATURE-NONCE": obj}), {}, ""),
                 [("calculate_signature", 30)], id="header-loop"),
])
def test_periodic_check_raises_at_the_loop_line(raising_signal_handler, flag, call, expected):
    obj = flagging_object(flag(), "x")
    with pytest.raises(Flagged) as info:
        call(obj)
    entries = [(e.name, e.lineno) for e in own_entries(info.value)]
    if flag is raise_signal_flag:
        # The handler runs on top of the module's frame and adds its own entry below it.
        assert entries[:-1] == expected and entries[-1][0] == "handler"
        assert raising_signal_handler == [(expected[0][0], CODE_FILE)]
    else:
        assert entries == expected


def test_other_threads_run_during_the_parameter_loop(monkeypatch):
    # With a quote that is plain C code, nothing in a pass runs bytecode, so only the
    # module's own check can hand the interpreter lock to the watcher thread.
    monkeypatch.setattr(tolvane, "urllib",
                        types.SimpleNamespace(parse=types.SimpleNamespace(quote="{0}".format)))
    params = {f"k{i:06d}": "v" for i in range(100_000)}
    main = threading.get_ident()
    seen = []
    started = threading.Event()
    done = threading.Event()

    def watch():
        started.set()
        while not done.is_set():
            frame = sys._current_frames().get(main)
            if frame is not None and frame.f_code.co_filename == CODE_FILE:
                seen.append(frame.f_code.co_name)

    previous = sys.getswitchinterval()
    sys.setswitchinterval(0.0005)
    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        started.wait()
        result = Tolvane("k").build_canonicalized_parameters(params)
    finally:
        done.set()
        watcher.join()
        sys.setswitchinterval(previous)
    assert result == "&".join(f"{k}=v" for k in sorted(params))
    assert seen and set(seen) == {"build_canonicalized_parameters"}


# Leak checks over the frame and traceback paths.
class Overridden(Tolvane):
    def calculate_content_md5(self, body_str):
        sys._getframe(1).f_lineno
        return ""


def _nested_callee_frame():
    Overridden("k").calculate_signature("POST", "/", HEADERS, {}, "")


def _traceback_nested():
    Tolvane("k").calculate_signature("POST", "/", HEADERS, {}, True)


def _traceback_from_override():
    RaisingMd5("k").calculate_signature("POST", "/", HEADERS, {}, "")


def _traceback_formatted():
    try:
        Tolvane("k").calculate_content_md5(b"x")
    except AttributeError as exc:
        traceback.format_exception(exc)


LEAK_CASES = [
    _nested_callee_frame,
    raising(AttributeError, _traceback_nested),
    raising(Raised, _traceback_from_override),
    _traceback_formatted,
]


@pytest.mark.parametrize("call", LEAK_CASES, ids=lambda c: c.__name__)
def test_no_block_growth(call):
    assert_no_block_growth(call)


def test_no_block_growth_for_name_error(monkeypatch):
    monkeypatch.delattr(tolvane, "hashlib")
    signer = Tolvane("k")

    def name_error_in_handler():
        try:
            raise KeyError("x")
        except KeyError:
            try:
                signer.calculate_content_md5("x")
            except NameError:
                pass

    assert_no_block_growth(name_error_in_handler)


@pytest.mark.parametrize("flag", [raise_signal_flag, async_exception_flag],
                         ids=["signal-handler", "asynchronous-exception"])
def test_no_block_growth_for_periodic_check(flag):
    def handler(signum, frame):
        raise Flagged("from the handler")

    def flagged_loop():
        obj = flagging_object(flag(), "x")
        try:
            Tolvane("k").build_canonicalized_parameters({obj: "v"})
        except Flagged:
            pass

    previous = signal.signal(signal.SIGUSR1, handler)
    try:
        assert_no_block_growth(flagged_loop, repeat=500)
    finally:
        signal.signal(signal.SIGUSR1, previous)
