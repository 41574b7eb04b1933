"""Lookups that the module makes quickly must still see every change: attributes of the
modules it uses, read afresh at each step; methods of exact built-in types, which nobody can
replace, while subclasses are asked."""

import base64
import hashlib
import hmac
import threading
import types
import urllib.parse

import pytest

import tolvane
from support import md5_of, module_entries, signature_of

HEADERS = {"X-API-SIGNATURE-NONCE": "n", "X-API-SIGNATURE-VERSION": "1.0", "X-TIMESTAMP": "7"}
BODY = '{"a": 1}'


def signature(signer):
    # A blank body: its Content-MD5 reads neither hashlib nor base64.
    return signer.calculate_signature("POST", "/p", HEADERS, {"k": "v"}, " ")


def content_md5(signer):
    return signer.calculate_content_md5(BODY)


def parameters(signer):
    return signer.build_canonicalized_parameters({"k": "v w"})


# (module, attribute, operation, function whose line reads it, line)
MODULE_ATTRIBUTES = [
    pytest.param(hmac, "new", signature, "calculate_signature", 49, id="hmac.new"),
    pytest.param(hashlib, "sha1", signature, "calculate_signature", 52, id="hashlib.sha1"),
    pytest.param(base64, "b64encode", signature, "calculate_signature", 54, id="base64.b64encode-signature"),
    pytest.param(hashlib, "md5", content_md5, "calculate_content_md5", 79, id="hashlib.md5"),
    pytest.param(base64, "b64encode", content_md5, "calculate_content_md5", 81, id="base64.b64encode-md5"),
    pytest.param(urllib, "parse", parameters, "build_canonicalized_parameters", 68, id="urllib.parse"),
    pytest.param(urllib.parse, "quote", parameters, "build_canonicalized_parameters", 68, id="urllib.parse.quote"),
]


def recording(real, calls):
    if isinstance(real, types.ModuleType):
        # A stand-in module whose every attribute is the real one's.
        stand_in = types.ModuleType(real.__name__)
        stand_in.__dict__.update(real.__dict__)
        calls.append("module")
        return stand_in

    def wrapper(*args, **kwargs):
        calls.append("called")
        return real(*args, **kwargs)
    return wrapper


@pytest.mark.parametrize("module, name, operation, function, line", MODULE_ATTRIBUTES)
def test_module_attribute_rebound_between_calls(monkeypatch, module, name, operation, function, line):
    signer = tolvane.Tolvane("s")
    expected = operation(signer)
    calls = []
    monkeypatch.setattr(module, name, recording(getattr(module, name), calls))
    assert operation(signer) == expected
    assert calls
    seen = len(calls)
    monkeypatch.undo()
    assert operation(signer) == expected
    assert len(calls) == seen


@pytest.mark.parametrize("module, name, operation, function, line", MODULE_ATTRIBUTES)
def test_module_attribute_deleted_then_supplied_by_module_getattr(monkeypatch, module, name, operation,
                                                                 function, line):
    signer = tolvane.Tolvane("s")
    expected = operation(signer)
    real = getattr(module, name)
    monkeypatch.delattr(module, name)
    with pytest.raises(AttributeError) as info:
        operation(signer)
    assert module_entries(info.value)[-1] == (function, line)
    calls = []
    supplied = recording(real, calls)
    monkeypatch.setattr(module, "__getattr__", lambda missing: supplied if missing == name else None,
                        raising=False)
    assert operation(signer) == expected
    assert calls


@pytest.mark.parametrize("module, name, operation, function, line", MODULE_ATTRIBUTES)
def test_module_of_a_subclass_type_is_asked(monkeypatch, module, name, operation, function, line):
    # A data descriptor on the module's own class comes before the module's dictionary.
    signer = tolvane.Tolvane("s")
    expected = operation(signer)
    calls = []
    supplied = recording(getattr(module, name), calls)
    subclass = type("ModuleWithProperty", (types.ModuleType,), {name: property(lambda self: supplied)})
    monkeypatch.setattr(module, "__class__", subclass)
    assert operation(signer) == expected
    assert calls



# --- methods found through the type -------------------------------------------------------

class Base:
    __slots__ = ()

    def digest(self):
        return b"base-digest"


class Digest(Base):
    """What a replaced hashlib.md5 makes: no attribute dictionary, so its methods come from
    its class alone."""
    __slots__ = ("data",)

    def __init__(self):
        self.data = b""

    def update(self, data):
        self.data += data

    def digest(self):
        return b"digest:" + self.data


class DigestSubclass(Digest):
    __slots__ = ()

    def digest(self):
        return b"subclass"


class DigestWithDict(Digest):
    pass


def b64(data):
    return base64.b64encode(data).decode()


def rebind(monkeypatch, make):
    monkeypatch.setattr(Digest, "digest", lambda self: b"rebound")
    return b64(b"rebound")


def delete(monkeypatch, make):
    monkeypatch.delattr(Digest, "digest")
    return b64(b"base-digest")


def change_base(monkeypatch, make):
    monkeypatch.delattr(Digest, "digest")
    monkeypatch.setattr(Base, "digest", lambda self: b"new base")
    return b64(b"new base")


def delete_everywhere(monkeypatch, make):
    monkeypatch.delattr(Digest, "digest")
    monkeypatch.delattr(Base, "digest")
    return AttributeError


def replace_by_property(monkeypatch, make):
    monkeypatch.setattr(Digest, "digest", property(lambda self: lambda: b"property"))
    return b64(b"property")


def subclass(monkeypatch, make):
    make[0] = DigestSubclass
    return b64(b"subclass")


def instance_attribute(monkeypatch, make):
    def with_own_digest():
        made = DigestWithDict()
        made.digest = lambda: b"own"
        return made
    make[0] = with_own_digest
    return b64(b"own")


def class_assigned(monkeypatch, make):
    def reclassed():
        made = Digest()
        made.__class__ = DigestSubclass
        return made
    make[0] = reclassed
    return b64(b"subclass")


def replace_update(monkeypatch, make):
    monkeypatch.setattr(Digest, "update", lambda self, data: Digest.__dict__["data"].__set__(self, b"u"))
    return b64(b"digest:u")


@pytest.mark.parametrize("change", [rebind, delete, change_base, delete_everywhere, replace_by_property,
                                    subclass, instance_attribute, class_assigned, replace_update])
def test_method_of_a_dictless_instance_follows_its_type(monkeypatch, change):
    make = [Digest]
    monkeypatch.setattr(hashlib, "md5", lambda: make[0]())
    signer = tolvane.Tolvane("s")
    assert signer.calculate_content_md5("ab") == b64(b"digest:ab")
    expected = change(monkeypatch, make)
    if expected is AttributeError:
        with pytest.raises(AttributeError) as info:
            signer.calculate_content_md5("ab")
        assert module_entries(info.value)[-1] == ("calculate_content_md5", 81)
    else:
        assert signer.calculate_content_md5("ab") == expected
    monkeypatch.undo()
    assert signer.calculate_content_md5("ab") == md5_of("ab")


def test_hmac_object_methods_follow_its_class(monkeypatch):
    class Mac:
        __slots__ = ()

        def digest(self):
            return b"mac"

    monkeypatch.setattr(hmac, "new", lambda key, message, digestmod: Mac())
    signer = tolvane.Tolvane("s")
    assert signature(signer) == b64(b"mac")
    monkeypatch.setattr(Mac, "digest", lambda self: b"other")
    assert signature(signer) == b64(b"other")


# --- the signer's own methods -------------------------------------------------------------

def signed_with_md5(md5_line):
    """The signature of `signature(...)` when its Content-MD5 line is `md5_line`."""
    return signature_of("s", ["application/json;responseformat=1", "x-api-signature-nonce:n",
                              "x-api-signature-version:1.0", "", "k=v", md5_line, "7", "POST", "/p"])


def own_override(line):
    return lambda body: line


def set_on_instance(monkeypatch, signer):
    signer.calculate_content_md5 = own_override("instance")
    return signer, "instance"


def set_through_instance_dict(monkeypatch, signer):
    signer.__dict__["calculate_content_md5"] = own_override("dict")
    return signer, "dict"


def set_after_many_attributes(monkeypatch, signer):
    # More attributes than the instance keeps inline.
    for i in range(40):
        setattr(signer, f"extra{i}", i)
    signer.calculate_content_md5 = own_override("late")
    return signer, "late"


def set_under_an_equal_name(monkeypatch, signer):
    # A fresh class, so that the name enters its shared keys as this very (uninterned) text.
    class Fresh(tolvane.Tolvane):
        pass
    fresh = Fresh("s")
    assert signature(fresh) == signed_with_md5("")
    fresh.__dict__["".join(["calculate_content", "_md5"])] = own_override("equal")
    return fresh, "equal"


def replace_on_class(monkeypatch, signer):
    monkeypatch.setattr(tolvane.Tolvane, "calculate_content_md5", lambda self, body: "class")
    return signer, "class"


def property_on_class(monkeypatch, signer):
    monkeypatch.setattr(tolvane.Tolvane, "calculate_content_md5", property(lambda self: own_override("property")))
    return signer, "property"


def subclass_instance(monkeypatch, signer):
    class Sub(tolvane.Tolvane):
        def calculate_content_md5(self, body):
            return "subclass"
    return Sub("s"), "subclass"


def class_reassigned(monkeypatch, signer):
    class Sub(tolvane.Tolvane):
        def calculate_content_md5(self, body):
            return "reassigned"
    signer.__class__ = Sub
    return signer, "reassigned"


@pytest.mark.parametrize("change", [set_on_instance, set_through_instance_dict, set_after_many_attributes,
                                    set_under_an_equal_name, replace_on_class, property_on_class, subclass_instance, class_reassigned])
def test_signer_method_lookup_follows_instance_and_class(monkeypatch, change):
    signer = tolvane.Tolvane("s")
    assert signature(signer) == signed_with_md5("")
    changed, line = change(monkeypatch, signer)
    assert signature(changed) == signed_with_md5(line)
    if "calculate_content_md5" in vars(changed):
        del changed.calculate_content_md5
        assert signature(changed) == signed_with_md5("")
    monkeypatch.undo()
    assert signature(tolvane.Tolvane("s")) == signed_with_md5("")


# --- under threads ------------------------------------------------------------------------

ROUNDS = 30
THREADS = 4


def run_rounds(change, call):
    """Each round, one thread changes what the lookup must find while the others wait; then
    every thread calls once. Returns, per round, what each thread's call gave."""
    results = [[None] * THREADS for _ in range(ROUNDS)]
    round_number = [-1]

    def next_round():
        round_number[0] += 1
        change(round_number[0])

    start = threading.Barrier(THREADS, action=next_round)
    # Nobody changes anything while a call of the round runs.
    end = threading.Barrier(THREADS)

    def work(index):
        for _ in range(ROUNDS):
            start.wait()
            results[round_number[0]][index] = call()
            end.wait()

    threads = [threading.Thread(target=work, args=(i,)) for i in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return results


def test_module_attribute_rebound_on_another_thread_is_seen(monkeypatch):
    signer = tolvane.Tolvane("s")

    def change(number):
        monkeypatch.setattr(base64, "b64encode", lambda data, number=number: b"round%d" % number)

    results = run_rounds(change, lambda: signer.calculate_content_md5("ab"))
    assert results == [[f"round{n}"] * THREADS for n in range(ROUNDS)]


def test_method_replaced_on_another_thread_is_seen(monkeypatch):
    monkeypatch.setattr(hashlib, "md5", Digest)
    signer = tolvane.Tolvane("s")

    def change(number):
        monkeypatch.setattr(Digest, "digest", lambda self, number=number: b"round%d" % number)

    results = run_rounds(change, lambda: signer.calculate_content_md5("ab"))
    assert results == [[b64(b"round%d" % n)] * THREADS for n in range(ROUNDS)]


def test_signer_method_set_on_another_thread_is_seen():
    signer = tolvane.Tolvane("s")

    def change(number):
        if number % 2:
            signer.calculate_content_md5 = own_override(f"round{number}")
        else:
            vars(signer).pop("calculate_content_md5", None)

    results = run_rounds(change, lambda: signature(signer))
    assert results == [[signed_with_md5(f"round{n}" if n % 2 else "")] * THREADS for n in range(ROUNDS)]


# --- exact built-in types -----------------------------------------------------------------

class PosesAsList:
    """Not a list, but the host's instance test believes its __class__."""

    @property
    def __class__(self):
        return list

    def __bool__(self):
        return True

    def __getitem__(self, index):
        return "first" if index == 0 else "other"


@pytest.mark.parametrize("value, expected", [
    pytest.param(PosesAsList(), "k=first", id="__class__-claims-list"),
    pytest.param(["a b", "c"], "k=a%20b", id="list"),
    pytest.param(type("Listy", (list,), {})(["x"]), "k=x", id="list-subclass"),
    pytest.param("a b", "k=a%20b", id="text"),
    pytest.param(7, "k=7", id="integer"),
    pytest.param(None, "k=None", id="none"),
])
def test_list_test_asks_what_it_must(value, expected):
    assert tolvane.Tolvane("s").build_canonicalized_parameters({"k": value}) == expected
