"""The canonical parameter text: names in the host's order, list values reduced to their first
element, values rendered and percent-encoded, items joined with "&"; the order of its lookups,
the line of each failure, and `urllib` read afresh for every parameter."""

import builtins
import types
import urllib.parse

import pytest

import tolvane
from support import (CODE_FILE, Boom, Probe, assert_ends_the_process, assert_no_block_growth, boom,
                     module_entries, raising)

Tolvane = tolvane.Tolvane
build = Tolvane("k").build_canonicalized_parameters


class Mapping:
    """keys and subscripting only, recording every use."""

    def __init__(self, names, values):
        self.names, self.values, self.log = names, values, []

    def keys(self):
        self.log.append("keys")
        return list(self.names)

    def __getitem__(self, name):
        self.log.append(("item", name))
        return self.values[name]


class Rank:
    """A name that compares by rank alone and formats as its label."""

    def __init__(self, rank, label):
        self.rank, self.label = rank, label

    def __lt__(self, other):
        return self.rank < other.rank

    def __format__(self, spec):
        return self.label


class Items(list):
    pass


class PretendsToBeAList:
    """isinstance is the host's: an object whose __class__ claims list counts as one."""

    __class__ = property(lambda self: list)

    def __bool__(self):
        return True

    def __getitem__(self, index):
        return f"element-{index}"


# Expected texts worked out by hand from the percent-encoding rules: letters, digits and
# "-._~" stay, every other UTF-8 byte becomes %XX with capitals.
TABLE = [
    pytest.param(None, "", id="none-is-no-parameters"),
    pytest.param(False, "", id="false-is-no-parameters"),
    pytest.param(0, "", id="zero-is-no-parameters"),
    pytest.param("", "", id="empty-text-is-no-parameters"),
    pytest.param({}, "", id="empty-dictionary-is-no-parameters"),
    pytest.param(Mapping([], {}), "", id="true-mapping-without-names"),
    pytest.param({"b": "x y", "a": ["1*", "2"]}, "a=1%2A&b=x%20y",
                 id="names-sorted-list-gives-its-first-element-blank-is-percent-20"),
    pytest.param({"e": []}, "e=", id="empty-list-is-empty-text"),
    pytest.param({"n": None}, "n=None", id="none-value-is-rendered"),
    pytest.param({"m": [None]}, "m=None", id="list-holding-none"),
    pytest.param({"z": ""}, "z=", id="empty-value"),
    pytest.param({"k": "a+b~c/d"}, "k=a%2Bb~c%2Fd", id="plus-and-slash-encoded-tilde-kept"),
    pytest.param({"p": "a&b=c"}, "p=a%26b%3Dc", id="separators-in-values-are-encoded"),
    pytest.param({"h": "100%"}, "h=100%25", id="percent-sign-is-encoded"),
    pytest.param({"s": "%7E"}, "s=%257E", id="encoded-tilde-text-is-not-turned-back"),
    pytest.param({"u": "~", "x": "*"}, "u=~&x=%2A", id="tilde-stays-star-is-encoded"),
    pytest.param({"q": "é", "w": "€"}, "q=%C3%A9&w=%E2%82%AC", id="utf-8-bytes-are-encoded"),
    pytest.param({"Z": 1, "a": 2}, "Z=1&a=2", id="capitals-sort-before-small-letters"),
    pytest.param({"a2": 2, "a10": 1}, "a10=1&a2=2", id="names-sort-as-text-not-as-numbers"),
    pytest.param({10: "a", 2: "b"}, "2=b&10=a", id="integer-names-sort-by-value"),
    pytest.param({"f": 1.5, "b": True}, "b=True&f=1.5", id="numbers-and-booleans-rendered"),
    pytest.param({"k y": "v"}, "k y=v", id="names-are-never-encoded"),
    pytest.param({"t": ("a", "b")}, "t=%28%27a%27%2C%20%27b%27%29", id="tuple-is-rendered-whole"),
    pytest.param({"l": [["a"], "b"]}, "l=%5B%27a%27%5D", id="only-one-level-of-list-unpacked"),
    pytest.param({"v": b"xy"}, "v=b%27xy%27", id="bytes-value-rendered-with-str"),
    pytest.param({"i": Items(["first", "second"])}, "i=first", id="list-subclass-counts-as-a-list"),
    pytest.param({"i": Items()}, "i=", id="empty-list-subclass"),
    pytest.param({"c": PretendsToBeAList()}, "c=element-0", id="instance-test-follows-class"),
    pytest.param({"-._~": "-._~"}, "-._~=-._~", id="unreserved-characters-stay"),
    pytest.param(Mapping([Rank(1, "second"), Rank(0, "first"), Rank(1, "third")],
                         {}), None, id="equal-names-keep-the-order-of-keys"),
]


@pytest.mark.parametrize("params, expected", TABLE)
def test_canonical_text(params, expected):
    if expected is None:
        # Rank names: subscripting by the very name objects gives their labels back.
        params.values = {n: n.label.upper() for n in params.names}
        expected = "first=FIRST&second=SECOND&third=THIRD"
    assert build(params) == expected


def test_names_and_values_are_read_once_each_in_sorted_order():
    params = Mapping(["b", "c", "a"], {"a": 1, "b": 2, "c": 3})
    assert build(params) == "a=1&b=2&c=3"
    assert params.log == ["keys", ("item", "a"), ("item", "b"), ("item", "c")]


def test_false_params_look_nothing_up(monkeypatch):
    monkeypatch.delattr(tolvane, "urllib")
    params = Mapping([], {})
    params.__class__ = type("FalseMapping", (Mapping,), {"__bool__": lambda self: False})
    assert build(params) == ""
    assert params.log == []
    assert build({}) == ""


def test_self_is_not_read():
    assert Tolvane.build_canonicalized_parameters(None, {"a": "b c"}) == "a=b%20c"


def test_params_are_left_unchanged():
    params = {"b": ["1", "2"], "a": "x"}
    build(params)
    assert params == {"b": ["1", "2"], "a": "x"}


# --- the order of the lookups ----------------------------------------------------------

class Rendered:
    def __init__(self, log):
        self.log = log

    def __str__(self):
        self.log.append("str(value)")
        return "v a"


class Quoted(str):
    """quote's result, recording its replacements and its formatting."""

    log = None

    def replace(self, old, new):
        Quoted.log.append(f"replace {old} {new}")
        return Quoted(str.replace(self, old, new))

    def __format__(self, spec):
        Quoted.log.append(f"format value {spec!r}")
        return str(self)


class Name(str):
    log = None

    def __format__(self, spec):
        Name.log.append(f"format name {spec!r}")
        return str(self)


def test_item_steps_run_in_their_order(monkeypatch):
    log = []
    Quoted.log = Name.log = log

    def quote(text, **kwargs):
        log.append(f"quote {text!r} {kwargs!r}")
        return Quoted(urllib.parse.quote(text, **kwargs))

    monkeypatch.setattr(tolvane, "urllib",
                        Probe("urllib", log, parse=Probe("parse", log, quote=quote)))
    params = Mapping([Name("n")], {"n": Rendered(log)})
    params.log = log
    assert build(params) == "n=v%20a"
    assert log == [
        "keys", ("item", "n"),
        "urllib.parse", "parse.quote", "str(value)", "quote 'v a' {'safe': ''}",
        "replace + %20", "replace * %2A", "replace %7E ~",
        "format name ''", "format value ''",
    ]


def test_list_value_is_tested_then_subscripted_by_zero():
    seen = []

    class Watched(list):
        def __len__(self):
            seen.append("len")
            return list.__len__(self)

        def __getitem__(self, index):
            seen.append(("item", index, type(index)))
            return list.__getitem__(self, index)

    assert build({"w": Watched(["x", "y"])}) == "w=x"
    assert seen == ["len", ("item", 0, int)]


# --- urllib, read at every item --------------------------------------------------------

def test_urllib_is_resolved_once_per_parameter(monkeypatch):
    log = []
    monkeypatch.setattr(tolvane, "urllib", Probe("urllib", log, parse=urllib.parse))
    assert build({"a": 1, "b": 2, "c": 3}) == "a=1&b=2&c=3"
    assert log == ["urllib.parse"] * 3


def test_rebinding_urllib_mid_loop_reaches_the_next_item(monkeypatch):
    def rebind_then_quote(text, safe):
        monkeypatch.setattr(tolvane, "urllib", types.SimpleNamespace(
            parse=types.SimpleNamespace(quote=lambda text, safe: "second")))
        return "first"

    monkeypatch.setattr(tolvane, "urllib", types.SimpleNamespace(
        parse=types.SimpleNamespace(quote=rebind_then_quote)))
    assert build({"a": 1, "b": 2, "c": 3}) == "a=first&b=second&c=second"


def test_replacements_apply_to_what_a_rebound_quote_returns(monkeypatch):
    monkeypatch.setattr(tolvane, "urllib", types.SimpleNamespace(
        parse=types.SimpleNamespace(quote=lambda text, safe: "a+b*c%7E")))
    assert build({"r": "ignored"}) == "r=a%20b%2Ac~"


def test_urllib_bound_only_in_builtins_serves(monkeypatch):
    monkeypatch.delattr(tolvane, "urllib")
    monkeypatch.setattr(builtins, "urllib", urllib, raising=False)
    assert build({"a": "b c"}) == "a=b%20c"


def test_missing_urllib_is_a_name_error_at_line_68(monkeypatch):
    monkeypatch.delattr(tolvane, "urllib")
    with pytest.raises(NameError) as info:
        build({"a": 1})
    assert info.value.args == ("name 'urllib' is not defined",)
    assert info.value.name is None
    assert module_entries(info.value) == [("build_canonicalized_parameters", 68)]


# --- built-ins -------------------------------------------------------------------------

@pytest.mark.parametrize("name", ["sorted", "format", "str", "isinstance", "list"])
def test_module_globals_named_like_builtins_change_nothing(monkeypatch, name):
    def impostor(*args, **kwargs):
        raise AssertionError(f"module global {name} was called")

    monkeypatch.setattr(tolvane, name, impostor, raising=False)
    assert build({"b": ["2"], "a": 1}) == "a=1&b=2"


def test_sorted_replaced_in_builtins_is_called_at_the_next_call(monkeypatch):
    seen = []
    real_sorted = builtins.sorted

    def descending(iterable):
        seen.append(list(iterable))
        return real_sorted(iterable, reverse=True)

    monkeypatch.setattr(builtins, "sorted", descending)
    result = build({"a": 1, "c": 3, "b": 2})
    monkeypatch.undo()
    assert result == "c=3&b=2&a=1"
    assert seen == [["a", "c", "b"]]


PROBES = """
    import builtins, types
    import tolvane

    class Params(dict):
        def keys(self):
            print("keys", flush=True)
            return dict.keys(self)

    def quote(text, safe):
        print("quote", text, flush=True)
        return text

    tolvane.urllib = types.SimpleNamespace(parse=types.SimpleNamespace(quote=quote))
"""


@pytest.mark.parametrize("missing, expected", [
    pytest.param("sorted", [], id="sorted-ends-it-before-keys-is-looked-up"),
    pytest.param("format", ["keys", "quote 1"], id="format-ends-it-at-the-first-item-text"),
])
def test_missing_builtin_ends_the_process(missing, expected):
    result = assert_ends_the_process(PROBES + f"""
    del builtins.{missing}
    # Nothing to format and nothing to sort: neither built-in is needed yet.
    print(repr(tolvane.Tolvane("k").build_canonicalized_parameters({{}})), flush=True)
    try:
        tolvane.Tolvane("k").build_canonicalized_parameters(Params(a=1))
    except BaseException as exc:
        print("raised", type(exc).__name__, flush=True)
    print("returned", flush=True)
    """, ["''"] + expected)
    assert result.stderr == ""


# --- failures and their lines ----------------------------------------------------------

class RaisingBool:
    __bool__ = boom


class RaisingKeys(dict):
    keys = boom


class FailsToFormat(str):
    def __format__(self, spec):
        raise Boom("format")


class RaisingLen(list):
    __len__ = boom


class RaisingItem(list):
    __getitem__ = boom


class RaisingStr:
    __str__ = boom


def quote_giving(result):
    return types.SimpleNamespace(parse=types.SimpleNamespace(quote=lambda text, safe: result))


class ReplaceRaising(str):
    replace = boom


class Unformattable(FailsToFormat):
    """Survives the three replacements, then refuses to be formatted."""

    def replace(self, old, new):
        return self


# (global stand-in for urllib or None, params, error, line)
FAILURES = [
    pytest.param(None, RaisingBool(), Boom, 57, id="truth-test-raising"),
    pytest.param(None, [1], AttributeError, 60, id="non-empty-list-has-no-keys"),
    pytest.param(None, "text", AttributeError, 60, id="text-has-no-keys"),
    pytest.param(None, True, AttributeError, 60, id="true-has-no-keys"),
    pytest.param(None, RaisingKeys(a=1), Boom, 60, id="keys-raising"),
    pytest.param(None, {1: "a", "b": "c"}, TypeError, 60, id="names-that-cannot-be-ordered"),
    pytest.param(None, Mapping(["a", "gone"], {"a": 1}), KeyError, 63,
                 id="name-that-subscripting-does-not-find"),
    pytest.param(None, {"a": RaisingLen([1])}, Boom, 65, id="list-truth-test-raising"),
    pytest.param(None, {"a": RaisingItem([1])}, Boom, 65, id="list-first-element-raising"),
    pytest.param(types.SimpleNamespace(), {"a": 1}, AttributeError, 68, id="urllib-without-parse"),
    pytest.param(types.SimpleNamespace(parse=types.SimpleNamespace()), {"a": 1}, AttributeError, 68,
                 id="parse-without-quote"),
    pytest.param(None, {"a": RaisingStr()}, Boom, 68, id="value-whose-str-raises"),
    pytest.param(None, {"a": "\udc80"}, UnicodeEncodeError, 68, id="surrogate-in-the-value"),
    pytest.param(quote_giving(5), {"a": 1}, AttributeError, 69, id="quote-result-without-replace"),
    pytest.param(quote_giving(ReplaceRaising("x")), {"a": 1}, Boom, 69, id="replace-raising"),
    pytest.param(None, {FailsToFormat("a"): 1}, Boom, 72, id="name-that-cannot-be-formatted"),
    pytest.param(quote_giving(Unformattable("x")), {"a": 1}, Boom, 72,
                 id="encoded-value-that-cannot-be-formatted"),
]


@pytest.mark.parametrize("urllib_stand_in, params, error, line", FAILURES)
def test_failing_step_reports_at_its_line(monkeypatch, urllib_stand_in, params, error, line):
    if urllib_stand_in is not None:
        monkeypatch.setattr(tolvane, "urllib", urllib_stand_in)
    with pytest.raises(error) as info:
        build(params)
    assert type(info.value) is error
    assert module_entries(info.value) == [("build_canonicalized_parameters", line)]
    tb = info.value.__traceback__
    while tb.tb_frame.f_code.co_filename != CODE_FILE:
        tb = tb.tb_next
    code = tb.tb_frame.f_code
    assert (tb.tb_lineno, code.co_name, code.co_firstlineno) == (line, "build_canonicalized_parameters", 56)


def test_unorderable_names_fail_with_the_hosts_own_text():
    with pytest.raises(TypeError) as info:
        build({1: "a", "b": "c"})
    with pytest.raises(TypeError) as host:
        sorted({1: "a", "b": "c"}.keys())
    assert str(info.value) == str(host.value)


def test_sorted_giving_something_not_iterable_fails_at_the_loop_line(monkeypatch):
    monkeypatch.setattr(builtins, "sorted", lambda iterable: 5)
    with pytest.raises(TypeError) as info:
        build({"a": 1})
    monkeypatch.undo()
    assert module_entries(info.value) == [("build_canonicalized_parameters", 62)]


def test_values_are_read_when_their_turn_comes():
    params = {}

    class Changes:
        def __str__(self):
            params["b"] = "changed"
            params["c"] = "added too late"
            return "x"

    params.update(a=Changes(), b="original")
    # The names were fixed before the first value was read; the value of b was not.
    assert build(params) == "a=x&b=changed"


def test_name_removed_while_running_fails_at_line_63():
    params = {}

    class Removes:
        def __str__(self):
            del params["b"]
            return "x"

    params.update(a=Removes(), b=1)
    with pytest.raises(KeyError) as info:
        build(params)
    assert info.value.args == ("b",)
    assert module_entries(info.value) == [("build_canonicalized_parameters", 63)]


# --- references ------------------------------------------------------------------------

def _table():
    build({"b": "x y", "a": ["1*", "2"], "e": [], "q": "é", "t": ("a",), "n": None})


def _integer_names():
    build({10: "a", 2: ["b"]})


LEAK_CASES = [
    pytest.param(None, _table, id="mixed-values"),
    pytest.param(None, _integer_names, id="integer-names"),
    pytest.param(None, lambda: build({}), id="no-parameters"),
    pytest.param(None, raising(Boom, lambda: build(RaisingBool())), id="truth-test-raising"),
    pytest.param(None, raising(AttributeError, lambda: build([1])), id="no-keys"),
    pytest.param(None, raising(TypeError, lambda: build({1: "a", "b": "c"})), id="unorderable"),
    # A fresh name object per call: a reference kept on this path shows as growth.
    pytest.param(None, raising(KeyError, lambda: build(Mapping([Rank(0, "gone")], {}))),
                 id="missing-name"),
    pytest.param(None, raising(Boom, lambda: build({"a": RaisingItem([1])})), id="list-item-raising"),
    pytest.param(None, raising(UnicodeEncodeError, lambda: build({"a": "\udc80"})),
                 id="surrogate-value"),
    pytest.param(None, raising(Boom, lambda: build({FailsToFormat("a"): 1})), id="name-format-raising"),
    pytest.param("urllib", raising(NameError, lambda: build({"a": 1})), id="urllib-missing"),
]


@pytest.mark.parametrize("missing, call", LEAK_CASES)
def test_no_block_growth(monkeypatch, missing, call):
    if missing is not None:
        monkeypatch.delattr(tolvane, missing)
    assert_no_block_growth(call)
