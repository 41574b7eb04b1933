"""The three signing methods over generated inputs, each against the documented layout
worked out here with the standard library alone (hmac, hashlib, base64 and
urllib.parse.quote). Inputs mix text of every kind (NUL, astral characters, blanks, lone
surrogates), numbers, nested lists and mappings of these. Where the documented steps raise
(a lone surrogate cannot be encoded as UTF-8, a number has no strip), the module must raise
an exception of the same type."""

import base64
import hashlib
import hmac
import urllib.parse

from hypothesis import given, settings
from hypothesis import strategies as st

import tolvane

# The same examples on every run and none remembered between runs; no time limit per
# example, since the sanitizer build runs much slower than the normal one.
PROPERTY = settings(max_examples=250, deadline=None, derandomize=True, database=None)

ACCEPT = "application/json;responseformat=1"
signer = tolvane.Tolvane("k")

# --- generated inputs ------------------------------------------------------------------

# Characters that the rules treat specially or that encode in unusual ways, drawn often
# beside characters from the whole range.
SPECIAL = list("\x00 +*~%7E/&=?#\t\n\u3000\u00e9\u20ac\u00df\ufb03") + ["\U0001f600", "\U0010ffff"]
SURROGATES = ["\ud800", "\udbff", "\udc00", "\udfff"]
# Joined from a list rather than drawn by st.text, which would merge the two alphabets into
# one range and so draw the special characters hardly ever.
clean_text = st.lists(st.one_of(st.sampled_from(SPECIAL), st.characters(exclude_categories=["Cs"])),
                      max_size=8).map("".join)


@st.composite
def texts(draw, odds=8):
    """Clean text, or about once in `odds` draws one with a lone surrogate somewhere in it."""
    text = draw(clean_text)
    if draw(st.integers(1, odds)) == odds:
        at = draw(st.integers(0, len(text)))
        text = text[:at] + draw(st.sampled_from(SURROGATES)) + text[at:]
    return text


numbers = st.one_of(st.integers(), st.floats(), st.integers(-10, 10))
# Values carry surrogates more often than names: only a value's surrogate makes the
# canonical text fail, a name's reaches the string to sign.
scalars = st.one_of(texts(odds=3), numbers, st.booleans(), st.none())
values = st.recursive(scalars, lambda inner: st.lists(inner, max_size=3), max_leaves=6)
# Names of one mapping are all text or all integers, so that they can be ordered.
mappings = st.one_of(st.dictionaries(texts(), values, max_size=4),
                     st.dictionaries(st.integers(), values, max_size=4))
parameters = st.one_of(mappings, st.sampled_from([None, False, 0, ""]))
blank = st.text(st.sampled_from(" \t\n\r\x0b\x0c\x1c\x1d\x1e\x1f\x85\xa0\u2000\u2028\u3000"),
                max_size=4)
# \ufeff is no white space for strip: a body of it is not blank.
text_bodies = st.one_of(texts(), blank, st.builds(lambda a, t, b: a + t + b, blank, texts(), blank),
                        st.just("\ufeff"))
# Text in most draws; the rest are objects with no strip or encode of their own, unless false.
other_bodies = st.one_of(numbers, st.booleans(), st.none(), st.binary(max_size=4),
                         st.lists(scalars, max_size=2))
bodies = st.integers(1, 4).flatmap(lambda n: other_bodies if n == 4 else text_bodies)
header_values = st.one_of(texts(), numbers, st.none())
headers = st.fixed_dictionaries({}, optional={
    "X-API-SIGNATURE-NONCE": header_values, "X-API-SIGNATURE-VERSION": header_values,
    "X-TIMESTAMP": header_values, "X-APP-ID": texts(), "x-timestamp": texts()})

# --- the documented steps, with the standard library -----------------------------------


def canonical(params):
    if not params:
        return ""
    parts = []
    for name in sorted(params.keys()):
        value = params[name]
        if isinstance(value, list):
            value = value[0] if value else ""
        text = urllib.parse.quote(str(value), safe="")
        text = text.replace("+", "%20").replace("*", "%2A").replace("%7E", "~")
        parts.append(format(name, "") + "=" + format(text, ""))
    return "&".join(parts)


def content_md5(body):
    if not body or body.strip() == "":
        return ""
    return base64.b64encode(hashlib.md5(body.encode("utf-8")).digest()).decode("utf-8")


def signature(secret, method, uri, headers, params, body):
    nonce = headers.get("X-API-SIGNATURE-NONCE", "")
    version = headers.get("X-API-SIGNATURE-VERSION", "")
    timestamp = headers.get("X-TIMESTAMP", "")
    parameters_line = canonical(params)
    md5_line = content_md5(body)
    lines = [ACCEPT, "x-api-signature-nonce:" + format(nonce, ""),
             "x-api-signature-version:" + format(version, ""), "",
             format(parameters_line, ""), format(md5_line, ""), format(timestamp, ""),
             format(method.upper(), ""), format(uri, "")]
    key = secret.encode("utf-8")
    message = "\n".join(lines).encode("utf-8")
    return base64.b64encode(hmac.new(key, message, hashlib.sha1).digest()).decode("utf-8")


def outcome(call, *args):
    """What the call returns, or the type of what it raises."""
    try:
        return ("returns", call(*args))
    except Exception as exc:
        return ("raises", type(exc))


# --- the properties --------------------------------------------------------------------


@PROPERTY
@given(parameters)
def test_canonical_parameters_follow_the_layout(params):
    assert outcome(signer.build_canonicalized_parameters, params) == outcome(canonical, params)


@PROPERTY
@given(bodies)
def test_content_md5_follows_the_layout(body):
    assert outcome(signer.calculate_content_md5, body) == outcome(content_md5, body)


@PROPERTY
@given(secret=texts(), method=st.one_of(texts(), st.binary(max_size=6)),
       uri=st.one_of(texts(), st.integers()), headers=headers, params=parameters,
       body=st.one_of(text_bodies, st.none()))
def test_signature_follows_the_layout(secret, method, uri, headers, params, body):
    expected = outcome(signature, secret, method, uri, headers, params, body)
    assert outcome(tolvane.Tolvane(secret).calculate_signature,
                   method, uri, headers, params, body) == expected
