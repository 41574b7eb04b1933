"""The signer class as the host sees it: the class object and its dictionary, the constructor,
refused constructor calls, and the methods reaching each other and the secret through the
instance, so that subclasses and instance attributes take part."""

import weakref

import pytest

import tolvane
from support import CODE_FILE, assert_no_block_growth, module_entries, raising, signature_of

Tolvane = tolvane.Tolvane
HEADERS = {"X-API-SIGNATURE-NONCE": "00112233445566778899aabbccddeeff",
           "X-API-SIGNATURE-VERSION": "1.0", "X-TIMESTAMP": "1700000000123"}


def lines_for(params_line="", md5_line="", method="POST", uri="/api/x"):
    return ["application/json;responseformat=1",
            "x-api-signature-nonce:" + HEADERS["X-API-SIGNATURE-NONCE"],
            "x-api-signature-version:" + HEADERS["X-API-SIGNATURE-VERSION"],
            "", params_line, md5_line, HEADERS["X-TIMESTAMP"], method, uri]


def own_frames(exc):
    """(tb_lineno, code name, code first line) of each traceback entry of the module's code."""
    found = []
    tb = exc.__traceback__
    while tb is not None:
        code = tb.tb_frame.f_code
        if code.co_filename == CODE_FILE:
            found.append((tb.tb_lineno, code.co_name, code.co_firstlineno))
        tb = tb.tb_next
    return found


# --- the class object ------------------------------------------------------------------

def test_class_object_is_made_by_type_alone():
    assert type(Tolvane) is type
    assert Tolvane.__bases__ == (object,)
    assert Tolvane.__mro__ == (Tolvane, object)
    assert (Tolvane.__name__, Tolvane.__qualname__) == ("Tolvane", "Tolvane")
    assert Tolvane.__module__ == tolvane.__name__ == "tolvane"
    assert Tolvane.__doc__ is None
    assert Tolvane.__firstlineno__ == 15 and type(Tolvane.__firstlineno__) is int
    assert Tolvane.__static_attributes__ == ("secret",)
    assert tolvane.Tolvane is Tolvane


def test_class_dictionary_keeps_the_namespace_order():
    # __qualname__ was taken out by type; its own three entries come after the namespace.
    assert list(Tolvane.__dict__) == [
        "__module__", "__firstlineno__", "__init__", "calculate_signature",
        "build_canonicalized_parameters", "calculate_content_md5", "__static_attributes__",
        "__dict__", "__weakref__", "__doc__",
    ]


@pytest.mark.parametrize("name, qualname, first_line, params", [
    pytest.param("__init__", "Tolvane.__init__", 16, ("self", "secret"), id="constructor"),
    pytest.param("calculate_signature", "Tolvane.calculate_signature", 19,
                 ("self", "method", "uri", "headers", "params", "body_str"), id="signature"),
    pytest.param("build_canonicalized_parameters", "Tolvane.build_canonicalized_parameters", 56,
                 ("self", "params"), id="canonical-parameters"),
    pytest.param("calculate_content_md5", "Tolvane.calculate_content_md5", 75,
                 ("self", "body_str"), id="content-md5"),
])
def test_methods_are_plain_functions_of_the_module(name, qualname, first_line, params):
    func = Tolvane.__dict__[name]
    assert isinstance(func, type(lambda: None))
    assert (func.__name__, func.__qualname__, func.__module__) == (name, qualname, "tolvane")
    assert func.__defaults__ is None and func.__kwdefaults__ is None
    assert func.__doc__ is None and func.__closure__ is None
    assert func.__globals__ is vars(tolvane)
    code = func.__code__
    assert (code.co_name, code.co_qualname, code.co_firstlineno) == (name, qualname, first_line)
    assert code.co_argcount == len(params) and code.co_varnames[:len(params)] == params
    assert code.co_filename == CODE_FILE


def test_instances_have_a_dictionary_and_weak_references():
    signer = Tolvane("k")
    ref = weakref.ref(signer)
    assert ref() is signer
    signer.extra = 1
    assert vars(signer) == {"secret": "k", "extra": 1}
    del signer
    assert ref() is None


# --- the constructor -------------------------------------------------------------------

@pytest.mark.parametrize("secret", [
    pytest.param("Demo_Secret_0123456789abcdefWXYZ", id="text"),
    pytest.param("", id="empty-text"),
    pytest.param(None, id="none"),
    pytest.param(12345678901234567890, id="big-integer"),
    pytest.param(b"raw-bytes", id="bytes"),
    pytest.param(["a", "list"], id="mutable-list"),
])
def test_constructor_stores_the_very_object(secret):
    by_position = Tolvane(secret)
    by_keyword = Tolvane(secret=secret)
    assert by_position.secret is secret and by_keyword.secret is secret
    assert vars(by_position) == {"secret": secret}
    assert list(vars(by_keyword)) == ["secret"]


def test_init_called_directly_returns_none_and_rebinds():
    signer = Tolvane("first")
    assert Tolvane.__init__(signer, "second") is None
    assert signer.secret == "second"
    assert vars(signer) == {"secret": "second"}


REFUSED = [
    pytest.param((), {}, "Tolvane.__init__() missing 1 required positional argument: 'secret'",
                 id="no-secret"),
    pytest.param(("a", "b"), {}, "Tolvane.__init__() takes 2 positional arguments but 3 were given",
                 id="two-secrets-by-position"),
    pytest.param(("a",), {"secret": "b"},
                 "Tolvane.__init__() got multiple values for argument 'secret'",
                 id="secret-by-position-and-by-keyword"),
    pytest.param((), {"key": "a"}, "Tolvane.__init__() got an unexpected keyword argument 'key'",
                 id="keyword-other-than-secret"),
    pytest.param((), {"secret": "a", "self": None},
                 "Tolvane.__init__() got multiple values for argument 'self'",
                 id="self-by-keyword-clashes-with-the-instance"),
]


@pytest.mark.parametrize("args, kwargs, message", REFUSED)
def test_wrong_constructor_call_is_refused_before_init(args, kwargs, message):
    with pytest.raises(TypeError) as info:
        Tolvane(*args, **kwargs)
    assert info.value.args == (message,)
    assert module_entries(info.value) == []


class PropertySecret(Tolvane):
    """The constructor's store goes through the type: a property setter receives it."""

    @property
    def secret(self):
        return self.__dict__["kept"][::-1]

    @secret.setter
    def secret(self, value):
        self.__dict__["kept"] = value + "!"


def test_property_setter_of_a_subclass_receives_the_secret():
    signer = PropertySecret("abc")
    assert vars(signer) == {"kept": "abc!"}
    assert signer.secret == "!cba"
    # The signature reads the secret through the same property.
    assert signer.calculate_signature("POST", "/api/x", HEADERS, {}, "") == \
        signature_of("!cba", lines_for())


class RecordingSetattr(Tolvane):
    seen = []

    def __setattr__(self, name, value):
        RecordingSetattr.seen.append((name, value))
        object.__setattr__(self, name, value.upper())


def test_setattr_override_takes_the_store():
    RecordingSetattr.seen.clear()
    signer = RecordingSetattr("low")
    assert RecordingSetattr.seen == [("secret", "low")]
    assert vars(signer) == {"secret": "LOW"}


class ReadOnlySecret(Tolvane):
    secret = property(lambda self: "fixed")


class RefusingSetattr(Tolvane):
    def __setattr__(self, name, value):
        raise PermissionError(f"no {name}")


def store_error(cls):
    """What the host raises when the attribute is set on a bare instance of cls."""
    bare = cls.__new__(cls)
    try:
        bare.secret = "k"
    except Exception as exc:
        return type(exc), str(exc)
    raise AssertionError("no error")


@pytest.mark.parametrize("cls", [
    pytest.param(ReadOnlySecret, id="read-only-property"),
    pytest.param(RefusingSetattr, id="setattr-raising"),
])
def test_failing_store_reports_at_line_17(cls):
    with pytest.raises(Exception) as info:
        cls("k")
    assert (type(info.value), str(info.value)) == store_error(cls)
    assert module_entries(info.value) == [("__init__", 17)]
    assert own_frames(info.value) == [(17, "__init__", 16)]


# --- dispatch through the instance -----------------------------------------------------

class FixedMd5(Tolvane):
    def calculate_content_md5(self, body_str):
        return "md5-of:" + body_str


class FixedParameters(Tolvane):
    def build_canonicalized_parameters(self, params):
        return 42  # not text: the signature formats it


def test_overridden_content_md5_is_signed():
    signer = FixedMd5("k")
    assert signer.calculate_signature("POST", "/api/x", HEADERS, {}, "{}") == \
        signature_of("k", lines_for(md5_line="md5-of:{}"))


def test_overridden_parameters_are_signed_after_formatting():
    signer = FixedParameters("k")
    assert signer.calculate_signature("POST", "/api/x", HEADERS, {"a": 1}, "") == \
        signature_of("k", lines_for(params_line="42"))


def test_instance_attributes_shadow_the_methods():
    signer = Tolvane("k")
    calls = []
    # Instance attributes are not bound: each is called with its one argument alone.
    signer.build_canonicalized_parameters = lambda *a: calls.append(("params", a)) or "p=1"
    signer.calculate_content_md5 = lambda *a: calls.append(("md5", a)) or "M"
    assert signer.calculate_signature("POST", "/api/x", HEADERS, {"z": 9}, "body") == \
        signature_of("k", lines_for(params_line="p=1", md5_line="M"))
    assert calls == [("params", ({"z": 9},)), ("md5", ("body",))]


def test_secret_changed_after_construction_is_used_next():
    signer = Tolvane("before")
    first = signer.calculate_signature("POST", "/api/x", HEADERS, {}, "")
    signer.secret = "after"
    assert first == signature_of("before", lines_for())
    assert signer.calculate_signature("POST", "/api/x", HEADERS, {}, "") == \
        signature_of("after", lines_for())


def test_getattribute_override_sees_every_lookup_on_self():
    seen = []

    class Watching(Tolvane):
        def __getattribute__(self, name):
            seen.append(name)
            return super().__getattribute__(name)

    Watching("k").calculate_signature("POST", "/api/x", HEADERS, {}, "")
    assert seen == ["calculate_signature", "build_canonicalized_parameters",
                    "calculate_content_md5", "secret"]


# --- references ------------------------------------------------------------------------

def _construct():
    Tolvane("k").secret


def _construct_by_keyword():
    Tolvane(secret="k")


def _construct_subclass_with_property():
    PropertySecret("abc")


LEAK_CASES = [
    pytest.param(_construct, id="construct"),
    pytest.param(_construct_by_keyword, id="construct-by-keyword"),
    pytest.param(_construct_subclass_with_property, id="property-setter"),
    pytest.param(raising(TypeError, lambda: Tolvane()), id="missing-secret"),
    pytest.param(raising(TypeError, lambda: Tolvane("a", secret="b")), id="multiple-values"),
    pytest.param(raising(TypeError, lambda: Tolvane(key="a")), id="unexpected-keyword"),
    pytest.param(raising(AttributeError, lambda: ReadOnlySecret("k")), id="read-only-property"),
    pytest.param(raising(PermissionError, lambda: RefusingSetattr("k")), id="setattr-raising"),
]


@pytest.mark.parametrize("call", LEAK_CASES)
def test_no_block_growth(call):
    assert_no_block_growth(call)
