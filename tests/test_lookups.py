"""Lookups that the module makes quickly must still see every change: attributes of the
modules it uses, read afresh at each step; methods of exact built-in types, which nobody can
replace, while subclasses are asked."""

import base64
import hashlib
import hmac
import types
import urllib.parse

import pytest

import tolvane
from support import module_entries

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

