"""Signing on eight threads at once while another thread rebinds the module globals `hmac`
and `urllib` back and forth. Every read of a global must see one whole binding, the old or
the new one, never a stale or a broken one: each result is one that the standard library
gives for some choice of binding at each read, and results of both bindings turn up."""

import base64
import collections
import hmac
import itertools
import sys
import threading
import types
import urllib.parse

import pytest

import tolvane
from support import md5_of, signature_of

SIGNERS = 8
ROUNDS = 150
# Bounds the rebinding thread should the signers stall; they normally finish long before.
MAX_FLIPS = 200_000
ACCEPT = "application/json;responseformat=1"
NONCE = "00112233445566778899aabbccddeeff"
STAMP = "1700000000123"
HEADERS = {"X-API-SIGNATURE-NONCE": NONCE, "X-API-SIGNATURE-VERSION": "1.0", "X-TIMESTAMP": STAMP}
BODY = '{"userId": 1}'

# 20 bytes that no HMAC-SHA1 here gives, so a signature made with the stand-in is plain to see.
FIXED_DIGEST = bytes(range(100, 120))
STAND_IN_SIGNATURE = base64.b64encode(FIXED_DIGEST).decode("ascii")


def marked_quote(text, safe):
    # Keeps "+" and "*", so the replacements after quote show in the result too.
    if safe != "":
        raise AssertionError(f"quote called with safe={safe!r}")
    return "<" + text + ">"


class StandInHmac:
    def __init__(self, key, message, digestmod):
        pass

    def digest(self):
        return FIXED_DIGEST


STAND_IN_URLLIB = types.SimpleNamespace(parse=types.SimpleNamespace(quote=marked_quote))
STAND_IN_HMAC = types.SimpleNamespace(new=StandInHmac)
REAL_QUOTE = urllib.parse.quote


def encoded(quote, value):
    return quote(str(value), safe="").replace("+", "%20").replace("*", "%2A").replace("%7E", "~")


def parameters_of(thread):
    return {"n": f"t{thread} a+b*c", "a": ["1*", "x"], "c": thread}


def canonical_texts(params):
    """The canonical text for every choice of quote, real or stand-in, at each item; the
    first is all real, the last all stand-in."""
    names = sorted(params)
    values = [params[n][0] if isinstance(params[n], list) else params[n] for n in names]
    return [
        "&".join(f"{name}={encoded(quote, value)}" for name, value, quote in zip(names, values, choice))
        for choice in itertools.product([REAL_QUOTE, marked_quote], repeat=len(names))
    ]


def uri_of(thread):
    return f"/api/train/callback/{thread}"


def signature_with(secret, canonical, thread):
    return signature_of(secret, [ACCEPT, "x-api-signature-nonce:" + NONCE,
                                 "x-api-signature-version:1.0", "", canonical, md5_of(BODY),
                                 STAMP, "POST", uri_of(thread)])


@pytest.fixture
def rebound_globals(monkeypatch):
    """Puts the module's own hmac and urllib back afterwards, whatever happens; forces the
    threads to switch often meanwhile."""
    monkeypatch.setattr(tolvane, "hmac", tolvane.hmac)
    monkeypatch.setattr(tolvane, "urllib", tolvane.urllib)
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    yield tolvane.hmac, tolvane.urllib
    sys.setswitchinterval(interval)


@pytest.mark.parametrize("shared", [True, False], ids=["one-shared-signer", "a-signer-per-thread"])
def test_signing_while_hmac_and_urllib_are_rebound(rebound_globals, shared):
    real_hmac, real_urllib = rebound_globals
    assert real_hmac is hmac and real_urllib is urllib
    secrets = ["shared-secret"] * SIGNERS if shared else [f"secret-{i}" for i in range(SIGNERS)]
    signers = [tolvane.Tolvane(secrets[0])] * SIGNERS if shared else [
        tolvane.Tolvane(s) for s in secrets]
    texts = [canonical_texts(parameters_of(i)) for i in range(SIGNERS)]
    signatures = [[signature_with(secrets[i], t, i) for t in texts[i]] for i in range(SIGNERS)]

    start = threading.Barrier(SIGNERS + 1)
    done = threading.Event()
    built = [collections.Counter() for _ in range(SIGNERS)]
    signed = [collections.Counter() for _ in range(SIGNERS)]
    errors = []
    flips = []

    def sign(i):
        params, uri, signer = parameters_of(i), uri_of(i), signers[i]
        start.wait()
        try:
            for _ in range(ROUNDS):
                built[i][signer.build_canonicalized_parameters(params)] += 1
                signed[i][signer.calculate_signature("post", uri, HEADERS, params, BODY)] += 1
        except BaseException as exc:
            errors.append(exc)

    def rebind():
        start.wait()
        # One binding per pass: the check of `done` is where the thread may be switched out,
        # so each binding stays in place across such a point.
        bindings = itertools.cycle([(STAND_IN_HMAC, STAND_IN_URLLIB), (real_hmac, real_urllib)])
        count = 0
        try:
            while not done.is_set() and count < MAX_FLIPS:
                tolvane.hmac, tolvane.urllib = next(bindings)
                count += 1
        finally:
            tolvane.hmac, tolvane.urllib = real_hmac, real_urllib
            flips.append(count)

    threads = [threading.Thread(target=sign, args=(i,)) for i in range(SIGNERS)]
    rebinder = threading.Thread(target=rebind)
    for t in threads + [rebinder]:
        t.start()
    for t in threads:
        t.join()
    done.set()
    rebinder.join()

    assert errors == []
    assert tolvane.hmac is real_hmac and tolvane.urllib is real_urllib
    for i in range(SIGNERS):
        assert sum(built[i].values()) == sum(signed[i].values()) == ROUNDS
        assert set(built[i]) <= set(texts[i])
        assert set(signed[i]) <= set(signatures[i]) | {STAND_IN_SIGNATURE}
    # Both bindings were seen by both methods: the flips really raced the signing.
    seen_built = set().union(*(set(b) for b in built))
    seen_signed = set().union(*(set(s) for s in signed))
    assert any(texts[i][0] in seen_built for i in range(SIGNERS))
    assert any(texts[i][-1] in seen_built for i in range(SIGNERS))
    assert any(signatures[i][0] in seen_signed for i in range(SIGNERS))
    assert STAND_IN_SIGNATURE in seen_signed
