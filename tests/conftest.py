"""Shared fixtures: the local callback service (one implementation, in examples/) and the
settings that point the module at it."""

import ssl
import types

import pytest

import callback_service  # from examples/, on the import path that pyproject.toml sets
from support import APP_ID, NONCE, SECRET


def _serve(ssl_context=None):
    return callback_service.CallbackService(SECRET, NONCE, APP_ID, ssl_context=ssl_context)


def _point_at(monkeypatch, service):
    monkeypatch.setenv("TOLVANE_BASE_URL", service.base_url)
    monkeypatch.setenv("TOLVANE_SECRET", SECRET)
    monkeypatch.setenv("TOLVANE_NONCE", NONCE)
    monkeypatch.setenv("TOLVANE_APP_ID", APP_ID)
    monkeypatch.delenv("TOLVANE_TIMEOUT", raising=False)
    # A proxy from the environment must not stand between the client and loopback.
    monkeypatch.setenv("NO_PROXY", "127.0.0.1,localhost")
    monkeypatch.setenv("no_proxy", "127.0.0.1,localhost")


@pytest.fixture
def service():
    """A fresh callback service on 127.0.0.1, port chosen by the system."""
    with _serve() as running:
        yield running


@pytest.fixture
def settings(monkeypatch, service):
    """The four settings pointing the module at `service`; the timeout left at its default."""
    _point_at(monkeypatch, service)
    return types.SimpleNamespace(
        base_url=service.base_url, secret=SECRET, nonce=NONCE, app_id=APP_ID, service=service
    )


@pytest.fixture
def https_service(monkeypatch, tmp_path):
    """The service over TLS with a locally made authority; requests trusts it through
    REQUESTS_CA_BUNDLE, since the module passes no verify= of its own."""
    trustme = pytest.importorskip("trustme")
    authority = trustme.CA()
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    authority.issue_cert("127.0.0.1").configure_cert(context)
    bundle = tmp_path / "ca.pem"
    authority.cert_pem.write_to_path(str(bundle))
    with _serve(ssl_context=context) as running:
        _point_at(monkeypatch, running)
        monkeypatch.setenv("REQUESTS_CA_BUNDLE", str(bundle))
        monkeypatch.delenv("CURL_CA_BUNDLE", raising=False)
        yield running
