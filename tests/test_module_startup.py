"""Start-up of the module: what an import leaves in the module, the imports it makes and in
which order, what a failed import leaves behind, imports under a package name, re-imports,
and the fatal exit when the import machinery is gone. Anything that cannot be undone in
this process (a re-import moves every function to the new module's globals) runs in a
fresh interpreter."""

import base64
import builtins
import collections
import importlib.util
import json
import os
import shutil
import sys

import pytest

import tolvane
from support import CODE_FILE, assert_call_ends_the_process, assert_no_block_growth, run_python

MODULE_GLOBALS = [
    "asyncio", "json", "requests", "sys", "hmac", "hashlib", "base64", "urllib", "time",
    "Counter", "datetime", "pickle", "os", "Tolvane", "call_back_qel3d", "call_back_retarget",
    "call_back_trainsim", "call_back_lefttime", "save_last_id", "load_last_id",
]
IMPORTED_BY_NAME = {
    "asyncio": "asyncio", "json": "json", "requests": "requests", "sys": "sys", "hmac": "hmac",
    "hashlib": "hashlib", "base64": "base64", "urllib": "urllib", "time": "time",
    "datetime": "datetime", "pickle": "pickle", "os": "os",
}

EXTENSION_FILE = tolvane.__file__


def run_json(script, **kwargs):
    """Runs a script that prints one JSON document as its last line of output."""
    result = run_python(script, **kwargs)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout.strip().splitlines()[-1])


# A fresh interpreter's view of the module right after `import tolvane`.
FRESH_IMPORT = """
    import builtins, collections, json, sys, urllib.parse
    import tolvane
    d = vars(tolvane)
    keys = list(d)
    print(json.dumps(dict(
        keys=keys,
        doc_is_none=tolvane.__doc__ is None,
        builtins_is_dict=d["__builtins__"] is builtins.__dict__,
        package=tolvane.__package__,
        spec_parent=tolvane.__spec__.parent,
        same_modules={k: d[k] is sys.modules[k] for k in
                      ["asyncio", "json", "requests", "sys", "hmac", "hashlib", "base64",
                       "urllib", "time", "datetime", "pickle", "os"]},
        parse_loaded=d["urllib"].parse is sys.modules["urllib.parse"],
        counter=d["Counter"] is collections.Counter,
        no_all="__all__" not in d,
    )))
"""


@pytest.fixture(scope="module")
def fresh_import():
    return run_json(FRESH_IMPORT)


def test_module_attributes_after_import(fresh_import):
    assert fresh_import["doc_is_none"]
    assert fresh_import["builtins_is_dict"]
    # A top-level module keeps what the import system gave it.
    assert fresh_import["package"] == fresh_import["spec_parent"] == ""
    assert fresh_import["no_all"]


def test_globals_enter_the_dictionary_in_statement_order(fresh_import):
    keys = fresh_import["keys"]
    assert keys[-len(MODULE_GLOBALS):] == MODULE_GLOBALS
    host_entries = keys[:-len(MODULE_GLOBALS)]
    # Before the statements: only the host's dunder entries and the body's own
    # __builtins__ / __doc__ / __package__.
    assert all(k.startswith("__") and k.endswith("__") for k in host_entries)
    assert {"__name__", "__doc__", "__builtins__", "__package__"} <= set(host_entries)


def test_imported_globals_are_the_registry_objects(fresh_import):
    assert fresh_import["same_modules"] == {k: True for k in fresh_import["same_modules"]}
    assert fresh_import["parse_loaded"]
    assert fresh_import["counter"]


def test_imported_globals_in_this_process():
    for name, module in IMPORTED_BY_NAME.items():
        assert vars(tolvane)[name] is sys.modules[module], name
    assert tolvane.Counter is collections.Counter
    assert tolvane.__builtins__ is builtins.__dict__
    assert isinstance(tolvane.Tolvane, type)


IMPORT_RECORDER = """
    import builtins, json, sys
    original = builtins.__import__
    calls = []
    def recording_import(*args, **kwargs):
        calls.append((args, kwargs))
        return original(*args, **kwargs)
    builtins.__import__ = recording_import
    import tolvane
    builtins.__import__ = original
    d = vars(tolvane)
    # The host's import by name, used for sys and os, calls __import__ on its own account.
    by_name = [a for a, k in calls if len(a) > 1 and a[1] is d and a[0] in ("sys", "os")]
    mine = [(a, k) for a, k in calls if len(a) > 1 and a[1] is d and a[0] not in ("sys", "os")]
    print(json.dumps(dict(
        calls=[dict(name=a[0], nargs=len(a), kwargs=sorted(k), locals_none=a[2] is None,
                    fromlist=a[3], level=a[4]) for a, k in mine],
        others_with_module_dict=[a[0] for a, k in calls
                                 if any(x is d for x in a) and not (len(a) > 1 and a[1] is d)],
        by_name_fromlists=[a[3] for a in by_name],
    )))
"""


def test_import_statements_call_the_builtin_import_in_order():
    report = run_json(IMPORT_RECORDER)
    expected_names = ["asyncio", "json", "requests", "hmac", "hashlib", "base64",
                      "urllib.parse", "time", "collections", "datetime", "pickle"]
    assert [c["name"] for c in report["calls"]] == expected_names
    for call in report["calls"]:
        assert call["nargs"] == 5, call
        assert call["kwargs"] == [], call
        assert call["locals_none"], call
        assert call["level"] == 0, call
        expected_fromlist = ["Counter"] if call["name"] == "collections" else None
        assert call["fromlist"] == expected_fromlist, call
    assert report["others_with_module_dict"] == []
    # Whatever the host's import by name passes, it is not the statement form above.
    assert None not in report["by_name_fromlists"]


def test_import_statement_uses_the_import_bound_at_that_moment():
    # A replacement installed while the body runs takes over from the next statement on.
    report = run_json("""
        import builtins, json
        original = builtins.__import__
        seen = {"first": [], "second": []}
        def second(*args, **kwargs):
            if (len(args) > 1 and isinstance(args[1], dict) and args[1].get("__name__") == "tolvane"
                    and args[0] not in ("sys", "os")):
                seen["second"].append(args[0])
            return original(*args, **kwargs)
        def first(*args, **kwargs):
            if (len(args) > 1 and isinstance(args[1], dict) and args[1].get("__name__") == "tolvane"
                    and args[0] not in ("sys", "os")):
                seen["first"].append(args[0])
                if args[0] == "json":
                    builtins.__import__ = second
            return original(*args, **kwargs)
        builtins.__import__ = first
        import tolvane
        builtins.__import__ = original
        print(json.dumps(seen))
    """)
    assert report["first"] == ["asyncio", "json"]
    assert report["second"] == ["requests", "hmac", "hashlib", "base64", "urllib.parse",
                                "time", "collections", "datetime", "pickle"]


# Start-up with `requests` unavailable, by two different routes.
BLOCK_BY_NONE = 'sys.modules["requests"] = None'
BLOCK_BY_FINDER = """
class Refuse:
    raised = []
    def find_spec(self, name, path=None, target=None):
        if name == "requests":
            exc = ModuleNotFoundError("requests refused by the test", name="requests")
            Refuse.raised.append(exc)
            raise exc
        return None
sys.meta_path.insert(0, Refuse())
"""

FAILED_IMPORT = """
import json, sys, traceback
{block}
def attempt():
    try:
        import tolvane
    except BaseException as exc:
        entries = traceback.extract_tb(exc.__traceback__)
        tb = exc.__traceback__
        lines = []
        while tb is not None:
            lines.append([tb.tb_frame.f_code.co_name, tb.tb_lineno, tb.tb_frame.f_code.co_firstlineno])
            tb = tb.tb_next
        raised = globals().get("Refuse")
        return dict(
            type=type(exc).__name__, message=str(exc), name=getattr(exc, "name", None),
            same_object=bool(raised and raised.raised and raised.raised[-1] is exc),
            entries=[[e.name, e.lineno, e.filename] for e in entries],
            tb=lines,
            rendered="".join(traceback.format_exception(exc)),
            registered="tolvane" in sys.modules,
        )
    return None
first = attempt()
second = attempt()
{unblock}
import tolvane
print(json.dumps(dict(first=first, second=second, after=dict(
    requests_bound=vars(tolvane)["requests"] is sys.modules["requests"],
    registered=sys.modules.get("tolvane") is tolvane))))
"""


@pytest.mark.parametrize("block, unblock", [
    pytest.param(BLOCK_BY_NONE, 'del sys.modules["requests"]', id="requests-set-to-none"),
    pytest.param(BLOCK_BY_FINDER, "sys.meta_path.pop(0)", id="finder-refuses-requests"),
])
def test_missing_requests_fails_the_import_at_line_3(block, unblock):
    report = run_json(FAILED_IMPORT.format(block=block, unblock=unblock))
    for attempt in (report["first"], report["second"]):
        assert attempt is not None, "the import did not fail"
        assert attempt["type"] == "ModuleNotFoundError"
        assert attempt["name"] == "requests"
        if block is BLOCK_BY_FINDER:
            assert attempt["same_object"], "the importer got another exception object"
            assert attempt["message"] == "requests refused by the test"
        else:
            assert attempt["message"] == "import of requests halted; None in sys.modules"
        body_entries = [e for e in attempt["entries"] if e[0] == "<module tolvane>"]
        assert body_entries == [["<module tolvane>", 3, CODE_FILE]]
        tb_entries = [t for t in attempt["tb"] if t[0] == "<module tolvane>"]
        assert tb_entries == [["<module tolvane>", 3, 1]]
        if block is BLOCK_BY_FINDER:
            # The module body's entry stands in front of those of the failing operation.
            names = [t[0] for t in attempt["tb"]]
            assert names.index("<module tolvane>") < names.index("find_spec")
        assert f'File "{CODE_FILE}", line 3, in <module tolvane>' in attempt["rendered"]
        assert not attempt["registered"]
    # Once `requests` is back, the next import runs the whole body.
    assert report["after"] == dict(requests_bound=True, registered=True)


def test_failed_import_keeps_what_ran_before_the_failure():
    # The discarded module's dictionary is reachable through the globals that the
    # statements pass to __import__.
    report = run_json("""
        import builtins, json, sys
        original = builtins.__import__
        dicts = []
        def recording(*args, **kwargs):
            if len(args) > 1 and isinstance(args[1], dict) and args[1].get("__name__") == "tolvane":
                if not dicts or dicts[-1] is not args[1]:
                    dicts.append(args[1])
            return original(*args, **kwargs)
        builtins.__import__ = recording
        sys.modules["requests"] = None
        try:
            import tolvane
        except ModuleNotFoundError:
            pass
        builtins.__import__ = original
        d = dicts[0]
        print(json.dumps(dict(
            bound=[k for k in d if not k.startswith("__")],
            doc=d["__doc__"] is None, has_builtins=d["__builtins__"] is builtins.__dict__)))
    """)
    assert report == dict(bound=["asyncio", "json"], doc=True, has_builtins=True)


COUNTER_CASES = """
import builtins, json, sys, types
original = builtins.__import__
case = {case!r}
calls = []
def fake(*args, **kwargs):
    if not (len(args) > 1 and isinstance(args[1], dict) and args[1].get("__name__") == "tolvane"):
        return original(*args, **kwargs)
    if args[0] == "collections":
        if case == "plain-object-without-counter":
            return object()
        if case == "plain-object-with-counter":
            return types.SimpleNamespace(Counter="found on the object")
        module = types.ModuleType("fakecoll")
        module.__package__ = "fakecoll"
        module.__file__ = "/nowhere/fakecoll.py"
        if case == "module-without-counter-or-submodule":
            return module
        if case == "module-with-counter-submodule":
            return module
        if case == "module-whose-submodule-import-raises":
            return module
    if args[0] == "fakecoll.Counter":
        calls.append(dict(name=args[0], globals_is_dict=args[1] is args[2] and args[1].get("__name__") == "tolvane",
                          fromlist=args[3], level=args[4], nargs=len(args)))
        if case == "module-whose-submodule-import-raises":
            raise LookupError("raised by the submodule import")
        if case == "module-with-counter-submodule":
            sys.modules["fakecoll.Counter"] = "the registered submodule"
            return None
        return None
    return original(*args, **kwargs)
builtins.__import__ = fake
out = dict(calls=calls)
try:
    import tolvane
    out["counter"] = tolvane.Counter
except Exception as exc:
    import traceback
    out["error"] = [type(exc).__name__, str(exc)]
    out["entries"] = [[e.name, e.lineno] for e in traceback.extract_tb(exc.__traceback__)
                      if e.name == "<module tolvane>"]
    out["registered"] = "tolvane" in sys.modules
builtins.__import__ = original
out["calls"] = calls
print(json.dumps(out, default=repr))
"""


@pytest.mark.parametrize("case, expected", [
    pytest.param("plain-object-with-counter", dict(counter="found on the object", calls=[]),
                 id="attribute-of-a-non-module-is-taken"),
    pytest.param("plain-object-without-counter",
                 dict(calls=[], error=["ImportError",
                                       "cannot import name 'Counter' from '<unknown module name>' (unknown location)"],
                      entries=[["<module tolvane>", 10]], registered=False),
                 id="non-module-without-name-or-file"),
    # The host's own `from collections import Counter` gives the same text for this module.
    pytest.param("module-without-counter-or-submodule",
                 dict(calls=[dict(name="fakecoll.Counter", globals_is_dict=True, fromlist=[],
                                  level=0, nargs=5)],
                      error=["ImportError",
                             "cannot import name 'Counter' from 'fakecoll' (/nowhere/fakecoll.py)"],
                      entries=[["<module tolvane>", 10]], registered=False),
                 id="module-without-counter-or-submodule"),
    pytest.param("module-with-counter-submodule",
                 dict(counter="the registered submodule",
                      calls=[dict(name="fakecoll.Counter", globals_is_dict=True, fromlist=[],
                                  level=0, nargs=5)]),
                 id="module-falls-back-to-the-registered-submodule"),
    # The submodule's import is a step of the statement: its exception passes on as raised.
    pytest.param("module-whose-submodule-import-raises",
                 dict(calls=[dict(name="fakecoll.Counter", globals_is_dict=True, fromlist=[],
                                  level=0, nargs=5)],
                      error=["LookupError", "raised by the submodule import"],
                      entries=[["<module tolvane>", 10]], registered=False),
                 id="failing-submodule-import-passes-on-unchanged"),
])
def test_from_import_of_counter(case, expected):
    report = run_json(COUNTER_CASES.format(case=case))
    assert report == expected


def test_body_leaves_existing_builtins_and_package_alone():
    # Executed by hand on a module object prepared beforehand: an existing __builtins__ and
    # a top-level __package__ stay as they were, __doc__ is reset, and globals are still
    # resolved through the host's builtins dictionary, never the module's own entry.
    report = run_json("""
        import builtins, hashlib, importlib.util, json, sys, types
        spec = importlib.util.find_spec("tolvane")
        module = importlib.util.module_from_spec(spec)
        # A builtins of its own, complete (the host's import by name reads __import__ from
        # it) but with a hashlib that would fail if it were ever resolved.
        own = dict(vars(builtins), hashlib="the module's own builtins")
        module.__builtins__ = own
        module.__package__ = "custom"
        module.__doc__ = "a docstring"
        sys.modules["tolvane"] = module
        spec.loader.exec_module(module)
        signer = module.Tolvane("k")
        del module.hashlib
        builtins.hashlib = hashlib
        md5 = signer.calculate_content_md5("x")
        print(json.dumps(dict(
            kept=module.__builtins__ is own, package=module.__package__,
            doc=module.__doc__, md5_length=len(md5),
            bound=[k for k in vars(module) if not k.startswith("__")][:3])))
    """)
    assert report == dict(kept=True, package="custom", doc=None, md5_length=24,
                          bound=["asyncio", "json", "requests"])


@pytest.mark.parametrize("package", ["pkg", "pkg.sub"])
def test_import_as_submodule_sets_package(tmp_path, package):
    target = tmp_path.joinpath(*package.split("."))
    target.mkdir(parents=True)
    part = tmp_path
    for piece in package.split("."):
        part = part / piece
        (part / "__init__.py").write_text("")
    copied = target / os.path.basename(EXTENSION_FILE)
    shutil.copy2(EXTENSION_FILE, copied)
    report = run_json(f"""
        import json, sys
        sys.path.insert(0, {str(tmp_path)!r})
        import {package}.tolvane as m
        print(json.dumps(dict(
            name=m.__name__, package=m.__package__, file=m.__file__,
            class_module=m.Tolvane.__module__, function_module=m.load_last_id.__module__,
            code_file=m.load_last_id.__code__.co_filename,
            top_level_absent="tolvane" not in sys.modules)))
    """, cwd=str(tmp_path))
    assert report == dict(
        name=f"{package}.tolvane", package=package, file=str(copied),
        class_module=f"{package}.tolvane", function_module=f"{package}.tolvane",
        code_file=str(target) + "/tolvane.py", top_level_absent=True)


REIMPORT = """
import gc, json, sys, types, weakref
import tolvane as first
del sys.modules["tolvane"]
import tolvane as second
out = {}
out["distinct"] = first is not second and first.Tolvane is not second.Tolvane
out["same_sys_os"] = first.sys is second.sys is sys and first.os is second.os is sys.modules["os"]
out["same_codes"] = all(getattr(first, n).__code__ is getattr(second, n).__code__
                        for n in ["call_back_qel3d", "call_back_lefttime", "save_last_id", "load_last_id"])
out["same_method_codes"] = first.Tolvane.calculate_signature.__code__ is second.Tolvane.calculate_signature.__code__
out["globals_of_creator"] = (first.load_last_id.__globals__ is vars(first)
                             and second.load_last_id.__globals__ is vars(second))

class FakeMd5:
    def update(self, data):
        pass
    def digest(self):
        return b"0123456789abcdef"
fake = types.SimpleNamespace(md5=FakeMd5)
old_signer = first.Tolvane("k")
out["before"] = old_signer.calculate_content_md5("x")
second.hashlib = fake
out["old_class_follows_new_module"] = old_signer.calculate_content_md5("x")
# The first module's own binding no longer matters.
del first.hashlib, first.base64, first.hmac
out["old_module_globals_ignored"] = old_signer.calculate_content_md5("x")
del second.hashlib
try:
    old_signer.calculate_content_md5("x")
except NameError as exc:
    out["missing_in_new_module"] = str(exc)

# Functions keep the module object that created them alive.
ref = weakref.ref(first)
keep = first.load_last_id
method = first.Tolvane.calculate_content_md5
del first, old_signer
gc.collect()
out["alive_while_function_held"] = ref() is not None
del keep, method
gc.collect()
out["freed_afterwards"] = ref() is None
print(json.dumps(out))
"""


def test_reimport_moves_every_function_to_the_new_globals():
    report = run_json(REIMPORT)
    expected_md5 = base64.b64encode(b"0123456789abcdef").decode()
    assert report["distinct"]
    assert report["same_sys_os"]
    assert report["same_codes"]
    assert report["same_method_codes"]
    assert report["globals_of_creator"]
    assert len(report["before"]) == 24
    assert report["old_class_follows_new_module"] == expected_md5
    assert report["old_module_globals_ignored"] == expected_md5
    assert report["missing_in_new_module"] == "name 'hashlib' is not defined"
    assert report["alive_while_function_held"]
    assert report["freed_afterwards"], "the first module was never freed"


def test_failed_run_still_becomes_the_current_module():
    # The run that fails at line 3 has bound only asyncio and json; a signer of the earlier,
    # complete module then resolves its globals in that partial dictionary.
    report = run_json("""
        import json, sys, traceback
        import tolvane as first
        signer = first.Tolvane("k")
        del sys.modules["tolvane"]
        saved = sys.modules["requests"]
        sys.modules["requests"] = None
        try:
            import tolvane
        except ModuleNotFoundError:
            pass
        sys.modules["requests"] = saved
        out = dict(blank=signer.calculate_content_md5("  "))
        try:
            signer.calculate_content_md5("x")
        except NameError as exc:
            out["error"] = str(exc)
            out["where"] = [[e.name, e.lineno] for e in traceback.extract_tb(exc.__traceback__)][-1]
        import tolvane as third
        out["works_again"] = len(signer.calculate_content_md5("x"))
        print(json.dumps(out))
    """)
    assert report == dict(blank="", error="name 'hashlib' is not defined",
                          where=["calculate_content_md5", 79], works_again=24)


@pytest.mark.parametrize("prelude", [
    pytest.param("", id="first-import"),
    pytest.param('import tolvane\ndel sys.modules["tolvane"]', id="re-import"),
])
def test_missing_builtin_import_ends_the_process(prelude):
    assert_call_ends_the_process(f"import builtins, importlib\n{prelude}\ndel builtins.__import__",
                                 'importlib.import_module("tolvane")')


def test_host_can_still_find_the_extension():
    # The sanity check behind the subprocess tests: they import the same file.
    spec = importlib.util.find_spec("tolvane")
    assert spec.origin == EXTENSION_FILE


def _module_attribute_reads():
    vars(tolvane)["Tolvane"], tolvane.__doc__, tolvane.__builtins__, tolvane.Counter


def _class_use():
    tolvane.Tolvane("k").calculate_content_md5("body")


LEAK_CASES = [_module_attribute_reads, _class_use]


@pytest.mark.parametrize("call", LEAK_CASES, ids=lambda c: c.__name__)
def test_no_block_growth(call):
    assert_no_block_growth(call)


def test_no_block_growth_across_reimports():
    # A re-import in a fresh interpreter: each run makes a module, a class and six
    # functions; once dropped, they must all go.
    result = run_python("""
        import gc, sys
        import tolvane
        def reimport():
            del sys.modules["tolvane"]
            import tolvane
        for _ in range(20):
            reimport()
        gc.collect()
        before = sys.getallocatedblocks()
        for _ in range(300):
            reimport()
        gc.collect()
        print(sys.getallocatedblocks() - before)
    """)
    assert result.returncode == 0, result.stderr
    # The host's import system keeps a block or so per re-import of any extension module
    # (the standard library's own show the same); a module, class and functions left
    # behind would be hundreds of blocks per run.
    assert int(result.stdout.strip()) < 900
