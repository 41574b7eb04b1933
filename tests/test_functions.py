"""The module's function objects as the host sees them: their type and attributes, their code
objects, binding through instances, pickling, and the TypeError texts of a wrong call."""

import dis
import inspect
import io
import json
import pickle
import subprocess
import sys
import textwrap
import traceback
import types

import pytest

import tolvane
from support import CODE_FILE, assert_no_block_growth, raising

Tolvane = tolvane.Tolvane

REPORTER_LOCALS = (
    "base_url", "path", "secret", "signer", "method", "timestamp", "nonce", "version", "url2",
    "sign_headers", "body", "signature", "headers", "r2", "data",
)


def method(name):
    # Taken from the class dictionary: the plain function, not a bound method.
    return Tolvane.__dict__[name]


def module_function(name):
    return getattr(tolvane, name)


# (how to reach it, qualified name, first line, parameters, locals after the parameters, defaults)
FUNCTIONS = [
    pytest.param(lambda: method("__init__"), "Tolvane.__init__", 16,
                 ("self", "secret"), (), None, id="constructor"),
    pytest.param(lambda: method("calculate_signature"), "Tolvane.calculate_signature", 19,
                 ("self", "method", "uri", "headers", "params", "body_str"),
                 ("accept", "nonce", "version", "timestamp", "header_dict", "headers_str", "key",
                  "request_parameters", "content_md5", "string_to_sign", "hmac_obj"),
                 None, id="signature-method"),
    pytest.param(lambda: method("build_canonicalized_parameters"),
                 "Tolvane.build_canonicalized_parameters", 56, ("self", "params"),
                 ("sorted_keys", "parts", "key", "value", "encoded_val"), None,
                 id="canonical-parameters-method"),
    pytest.param(lambda: method("calculate_content_md5"), "Tolvane.calculate_content_md5", 75,
                 ("self", "body_str"), ("md5_obj",), None, id="content-md5-method"),
    pytest.param(lambda: module_function("call_back_qel3d"), "call_back_qel3d", 83,
                 ("user_id", "task_id", "video_name", "train_state", "pt_url", "code", "msg"),
                 REPORTER_LOCALS, None, id="qel3d-reporter"),
    pytest.param(lambda: module_function("call_back_retarget"), "call_back_retarget", 117,
                 ("user_id", "task_id", "video_name", "train_state", "gif_url", "ret_csv_url",
                  "code", "msg"),
                 REPORTER_LOCALS, None, id="retarget-reporter"),
    pytest.param(lambda: module_function("call_back_trainsim"), "call_back_trainsim", 151,
                 ("user_id", "task_id", "video_name", "train_state", "onnx_url", "npz_url",
                  "sim_csv_url", "duration", "code", "msg"),
                 REPORTER_LOCALS, None, id="trainsim-reporter"),
    pytest.param(lambda: module_function("call_back_lefttime"), "call_back_lefttime", 185,
                 ("user_id", "task_id", "video_name", "train_state", "lefttime"),
                 REPORTER_LOCALS, None, id="lefttime-reporter"),
    pytest.param(lambda: module_function("save_last_id"), "save_last_id", 219,
                 ("last_id", "filename"), ("f",), ("last_id.pkl",), id="save-last-id"),
    pytest.param(lambda: module_function("load_last_id"), "load_last_id", 223,
                 ("filename",), ("f",), ("last_id.pkl",), id="load-last-id"),
]


@pytest.mark.parametrize("get, qualname, first_line, params, local_names, defaults", FUNCTIONS)
def test_function_object_attributes(get, qualname, first_line, params, local_names, defaults):
    func = get()
    name = qualname.rpartition(".")[2]
    assert isinstance(func, types.FunctionType)
    assert issubclass(type(func), types.FunctionType)
    assert inspect.isfunction(func)
    assert func.__name__ == name
    assert func.__qualname__ == qualname
    assert func.__module__ == "tolvane"
    assert func.__defaults__ == defaults
    assert func.__kwdefaults__ is None
    assert func.__doc__ is None
    assert func.__annotations__ == {}
    assert func.__closure__ is None
    assert func.__type_params__ == ()
    assert func.__globals__ is vars(tolvane)


@pytest.mark.parametrize("get, qualname, first_line, params, local_names, defaults", FUNCTIONS)
def test_code_object_fields(get, qualname, first_line, params, local_names, defaults):
    code = get().__code__
    assert isinstance(code, types.CodeType)
    assert code.co_name == qualname.rpartition(".")[2]
    assert code.co_qualname == qualname
    assert code.co_firstlineno == first_line
    assert code.co_argcount == len(params)
    assert code.co_posonlyargcount == 0
    assert code.co_kwonlyargcount == 0
    assert code.co_varnames == params + local_names
    assert code.co_nlocals == len(params + local_names)
    assert code.co_freevars == ()
    assert code.co_cellvars == ()
    assert code.co_flags == inspect.CO_OPTIMIZED | inspect.CO_NEWLOCALS == 3
    assert code.co_filename == CODE_FILE


@pytest.mark.parametrize("get, qualname, first_line, params, local_names, defaults", FUNCTIONS)
def test_signature_as_introspection_reads_it(get, qualname, first_line, params, local_names,
                                             defaults):
    # inspect reads only the code object and the defaults, so this checks that they agree.
    sig = inspect.signature(get())
    assert list(sig.parameters) == list(params)
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in sig.parameters.values())
    filled = [p.default for p in sig.parameters.values() if p.default is not inspect.Parameter.empty]
    assert tuple(filled) == (defaults or ())


@pytest.mark.parametrize("get, qualname, first_line, params, local_names, defaults", FUNCTIONS)
def test_code_objects_survive_the_tools_that_walk_them(get, qualname, first_line, params,
                                                       local_names, defaults):
    code = get().__code__
    out = io.StringIO()
    dis.dis(code, file=out)
    assert out.getvalue()
    list(dis.get_instructions(code))
    positions = list(code.co_positions())
    assert positions
    for start, end, col, end_col in positions:
        assert start is None or isinstance(start, int)
    for start, end, line in code.co_lines():
        assert 0 <= start <= end
        assert line is None or isinstance(line, int)


def test_every_function_has_its_own_code_object():
    codes = [param.values[0]().__code__ for param in FUNCTIONS]
    assert len({id(c) for c in codes}) == len(codes)
    # And the same one at every access: code objects are made once, not per lookup.
    assert all(param.values[0]().__code__ is c for param, c in zip(FUNCTIONS, codes))


def test_module_code_object_as_a_failed_import_shows_it():
    # The module body's code object is only reachable through the traceback of a failed
    # start-up, so block `requests` in a fresh interpreter and read it from there.
    script = textwrap.dedent("""
        import json, os, sys
        sys.modules["requests"] = None
        try:
            import tolvane
        except ModuleNotFoundError as exc:
            tb = exc.__traceback__
            codes = []
            while tb is not None:
                c = tb.tb_frame.f_code
                if c.co_name == "<module tolvane>":
                    codes.append(dict(name=c.co_name, qualname=c.co_qualname,
                                      first=c.co_firstlineno, argc=c.co_argcount,
                                      varnames=list(c.co_varnames), flags=c.co_flags,
                                      filename=c.co_filename, line=tb.tb_lineno))
                tb = tb.tb_next
            print(json.dumps(codes))
    """)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0, result.stderr
    codes = json.loads(result.stdout)
    assert codes == [dict(name="<module tolvane>", qualname="<module tolvane>", first=1, argc=0,
                          varnames=[], flags=0, filename=CODE_FILE, line=3)]


def test_methods_bind_through_instances():
    signer = Tolvane("secret")
    bound = signer.calculate_content_md5
    assert isinstance(bound, types.MethodType)
    assert bound.__self__ is signer
    assert bound.__func__ is method("calculate_content_md5")
    assert bound("") == ""
    # Reached through the class it is the plain function, and `self` may be anything.
    assert Tolvane.calculate_content_md5 is method("calculate_content_md5")
    assert Tolvane.calculate_content_md5(None, "   ") == ""


def test_constructor_runs_as_the_class_calls_it():
    signer = Tolvane(secret="k")
    assert vars(signer) == {"secret": "k"}
    assert method("__init__")(signer, "other") is None
    assert signer.secret == "other"


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
@pytest.mark.parametrize("get", [
    pytest.param(lambda: tolvane.load_last_id, id="module-function"),
    pytest.param(lambda: tolvane.call_back_lefttime, id="reporter"),
    pytest.param(lambda: method("calculate_content_md5"), id="method-by-qualified-name"),
    pytest.param(lambda: method("__init__"), id="constructor-by-qualified-name"),
])
def test_functions_pickle_by_qualified_name(get, protocol):
    func = get()
    data = pickle.dumps(func, protocol)
    assert pickle.loads(data) is func
    # By reference, not by value: the payload names the function, it holds no code.
    assert func.__qualname__.rpartition(".")[2].encode() in data


@pytest.fixture
def class_left_as_found():
    # Pickling an instance makes copyreg cache __slotnames__ on the class; take it off
    # again so that the class dictionary is as the module made it.
    had = "__slotnames__" in Tolvane.__dict__
    yield
    if not had and "__slotnames__" in Tolvane.__dict__:
        delattr(Tolvane, "__slotnames__")


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_bound_method_pickles_with_its_instance(protocol, class_left_as_found):
    bound = Tolvane("k").calculate_content_md5
    copy = pickle.loads(pickle.dumps(bound, protocol))
    assert copy.__func__ is bound.__func__
    assert vars(copy.__self__) == {"secret": "k"}
    assert copy("a") == bound("a")


# A signer and its methods, for the wrong-call table.
SIGNER = Tolvane("k")

WRONG_CALLS = [
    # missing arguments: count, plural, quoting and joining
    pytest.param(lambda: Tolvane(), "Tolvane.__init__() missing 1 required positional argument: 'secret'",
                 id="constructor-without-secret"),
    pytest.param(lambda: SIGNER.calculate_content_md5(),
                 "Tolvane.calculate_content_md5() missing 1 required positional argument: 'body_str'",
                 id="bound-method-missing-one"),
    pytest.param(lambda: Tolvane.calculate_content_md5(),
                 "Tolvane.calculate_content_md5() missing 2 required positional arguments: 'self' and 'body_str'",
                 id="two-missing-are-joined-by-and"),
    pytest.param(lambda: SIGNER.calculate_signature("POST", "/"),
                 "Tolvane.calculate_signature() missing 3 required positional arguments: 'headers', 'params', and 'body_str'",
                 id="three-missing-get-a-serial-comma"),
    pytest.param(lambda: SIGNER.calculate_signature(),
                 "Tolvane.calculate_signature() missing 5 required positional arguments: 'method', 'uri', 'headers', 'params', and 'body_str'",
                 id="five-missing"),
    pytest.param(lambda: SIGNER.calculate_signature("POST", "/", {}, body_str=""),
                 "Tolvane.calculate_signature() missing 1 required positional argument: 'params'",
                 id="missing-between-given-ones"),
    pytest.param(lambda: tolvane.call_back_lefttime(1, 2, 3),
                 "call_back_lefttime() missing 2 required positional arguments: 'train_state' and 'lefttime'",
                 id="reporter-missing-two"),
    pytest.param(lambda: tolvane.call_back_trainsim(),
                 "call_back_trainsim() missing 10 required positional arguments: 'user_id', 'task_id', 'video_name', 'train_state', 'onnx_url', 'npz_url', 'sim_csv_url', 'duration', 'code', and 'msg'",
                 id="reporter-missing-all"),
    pytest.param(lambda: tolvane.save_last_id(),
                 "save_last_id() missing 1 required positional argument: 'last_id'",
                 id="defaulted-parameter-is-not-missing"),
    pytest.param(lambda: tolvane.save_last_id(filename="x"),
                 "save_last_id() missing 1 required positional argument: 'last_id'",
                 id="defaulted-parameter-given-by-keyword"),
    # too many positional arguments
    pytest.param(lambda: Tolvane("a", "b"),
                 "Tolvane.__init__() takes 2 positional arguments but 3 were given",
                 id="constructor-with-two-secrets"),
    pytest.param(lambda: SIGNER.build_canonicalized_parameters({}, {}),
                 "Tolvane.build_canonicalized_parameters() takes 2 positional arguments but 3 were given",
                 id="bound-method-counts-self"),
    pytest.param(lambda: tolvane.call_back_lefttime(1, 2, 3, 4, 5, 6),
                 "call_back_lefttime() takes 5 positional arguments but 6 were given",
                 id="reporter-with-one-too-many"),
    pytest.param(lambda: tolvane.load_last_id("a", "b"),
                 "load_last_id() takes from 0 to 1 positional argument but 2 were given",
                 id="one-parameter-range-stays-singular"),
    pytest.param(lambda: tolvane.save_last_id(1, "a", "b"),
                 "save_last_id() takes from 1 to 2 positional arguments but 3 were given",
                 id="two-parameter-range-is-plural"),
    pytest.param(lambda: tolvane.save_last_id(1, "a", "b", "c", "d"),
                 "save_last_id() takes from 1 to 2 positional arguments but 5 were given",
                 id="range-with-many-given"),
    # multiple values
    pytest.param(lambda: Tolvane("a", secret="b"),
                 "Tolvane.__init__() got multiple values for argument 'secret'",
                 id="secret-by-position-and-keyword"),
    pytest.param(lambda: SIGNER.calculate_content_md5(self=SIGNER, body_str=""),
                 "Tolvane.calculate_content_md5() got multiple values for argument 'self'",
                 id="self-by-keyword-on-bound-method"),
    pytest.param(lambda: tolvane.load_last_id("a", filename="b"),
                 "load_last_id() got multiple values for argument 'filename'",
                 id="defaulted-parameter-twice"),
    # unexpected keyword: no suggestion is appended, even for a near miss
    pytest.param(lambda: Tolvane(secrets="x"),
                 "Tolvane.__init__() got an unexpected keyword argument 'secrets'",
                 id="near-miss-keyword-gets-no-suggestion"),
    pytest.param(lambda: tolvane.load_last_id(file_name="x"),
                 "load_last_id() got an unexpected keyword argument 'file_name'",
                 id="module-function-unknown-keyword"),
    # precedence: keyword errors, then too many positional, then missing
    pytest.param(lambda: SIGNER.calculate_content_md5("a", "b", bogus=1),
                 "Tolvane.calculate_content_md5() got an unexpected keyword argument 'bogus'",
                 id="unknown-keyword-beats-too-many-positional"),
    pytest.param(lambda: SIGNER.calculate_signature(bogus=1),
                 "Tolvane.calculate_signature() got an unexpected keyword argument 'bogus'",
                 id="unknown-keyword-beats-missing"),
    pytest.param(lambda: SIGNER.calculate_content_md5("a", "b", body_str="c"),
                 "Tolvane.calculate_content_md5() got multiple values for argument 'body_str'",
                 id="multiple-values-beats-too-many-positional"),
    pytest.param(lambda: SIGNER.calculate_signature("POST", method="GET"),
                 "Tolvane.calculate_signature() got multiple values for argument 'method'",
                 id="multiple-values-beats-missing"),
    pytest.param(lambda: SIGNER.calculate_content_md5("a", body_str="c", bogus=1),
                 "Tolvane.calculate_content_md5() got multiple values for argument 'body_str'",
                 id="first-bad-keyword-decides-multiple-values"),
    pytest.param(lambda: SIGNER.calculate_content_md5("a", bogus=1, body_str="c"),
                 "Tolvane.calculate_content_md5() got an unexpected keyword argument 'bogus'",
                 id="first-bad-keyword-decides-unexpected"),
    pytest.param(lambda: tolvane.save_last_id(1, "a", "b", bogus=2),
                 "save_last_id() got an unexpected keyword argument 'bogus'",
                 id="unknown-keyword-beats-range-error"),
]


@pytest.mark.parametrize("call, message", WRONG_CALLS)
def test_wrong_call_is_refused_with_the_exact_text(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
    assert info.value.args == (message,)
    # Refused before the body runs: no entry for the function's own frame.
    files = [entry.filename for entry in traceback.extract_tb(info.value.__traceback__)]
    assert not [f for f in files if f.endswith("/tolvane.py")]


class Text(str):
    """A text subclass used as a keyword name: binding compares names by value."""


@pytest.mark.parametrize("kwargs", [
    pytest.param({"body_str": ""}, id="interned-keyword"),
    pytest.param({"".join(["body", "_", "str"]): ""}, id="keyword-built-at-run-time"),
    pytest.param({Text("body_str"): ""}, id="keyword-as-text-subclass"),
])
def test_keyword_binding_matches_by_value(kwargs):
    assert SIGNER.calculate_content_md5(**kwargs) == ""
    assert Tolvane.calculate_content_md5(SIGNER, **kwargs) == ""


def test_all_arguments_by_keyword():
    everything = dict(self=SIGNER, method="GET", uri="/x", headers={}, params={}, body_str="")
    by_keyword = Tolvane.calculate_signature(**everything)
    by_position = SIGNER.calculate_signature("GET", "/x", {}, {}, "")
    assert by_keyword == by_position
    assert len(by_keyword) == 28


def _bad_call_keyword():
    SIGNER.calculate_content_md5(nope=1)


def _bad_call_missing():
    Tolvane()


def _bad_call_range():
    tolvane.load_last_id(1, 2)


def _bound_method_call():
    SIGNER.calculate_content_md5("")


def _keyword_call():
    Tolvane(secret="k").build_canonicalized_parameters(params={})


def _pickle_round_trip():
    pickle.loads(pickle.dumps(method("calculate_content_md5")))


def _attribute_reads():
    f = tolvane.save_last_id
    f.__defaults__, f.__code__.co_varnames, f.__globals__, f.__module__, f.__qualname__


LEAK_CASES = [
    raising(TypeError, _bad_call_keyword),
    raising(TypeError, _bad_call_missing),
    raising(TypeError, _bad_call_range),
    _bound_method_call,
    _keyword_call,
    _pickle_round_trip,
    _attribute_reads,
]


@pytest.mark.parametrize("call", LEAK_CASES, ids=lambda c: c.__name__)
def test_no_block_growth(call):
    assert_no_block_growth(call)
