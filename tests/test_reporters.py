"""The four reporters: what reaches the wire, what is signed, how failures are reported."""

import json
import os
import socket
import time
import traceback
import types

import pytest
import requests

import callback_service
import tolvane
from support import APP_ID, NONCE, SECRET, SETTING_VARIABLES, assert_no_block_growth, raising

FIVE_HEADERS = ["X-APP-ID", "X-SIGNATURE", "X-TIMESTAMP", "X-API-SIGNATURE-NONCE", "X-API-SIGNATURE-VERSION"]


class Reporter(types.SimpleNamespace):
    """One reporter as its documentation describes it: the values to call it with, the
    report keys they must appear under (in wire order), its path and its first line."""

    @property
    def function(self):
        return getattr(tolvane, self.name)

    def call(self, **overrides):
        return self.function(**{**self.arguments, **overrides})

    @property
    def expected_report(self):
        return {key: self.arguments[param] for key, param in self.keys}


# Hand-written from the report tables. Values mix types on purpose: each must keep its own
# JSON type, and non-ASCII text must arrive as the same escapes that were signed.
REPORTERS = [
    Reporter(
        name="call_back_qel3d",
        first_line=83,
        path="/api/train/callback/qel3d",
        arguments=dict(user_id="u-1", task_id=101, video_name="跑步.mp4", train_state=2,
                       pt_url=None, code=0, msg="done"),
        keys=[("userId", "user_id"), ("taskId", "task_id"), ("videoName", "video_name"),
              ("trainState", "train_state"), ("ptUrl", "pt_url"), ("trainCode", "code"), ("trainMsg", "msg")],
    ),
    Reporter(
        name="call_back_retarget",
        first_line=117,
        path="/api/train/callback/retarget",
        arguments=dict(user_id=7, task_id="t-2", video_name="walk.mp4", train_state="finished",
                       gif_url="https://cdn.example/a.gif", ret_csv_url="https://cdn.example/r.csv",
                       code=200, msg="ok"),
        keys=[("userId", "user_id"), ("taskId", "task_id"), ("videoName", "video_name"),
              ("trainState", "train_state"), ("gifUrl", "gif_url"), ("retCsvUrl", "ret_csv_url"),
              ("trainCode", "code"), ("trainMsg", "msg")],
    ),
    Reporter(
        name="call_back_trainsim",
        first_line=151,
        path="/api/train/callback/trainsim",
        arguments=dict(user_id="u-3", task_id=3, video_name="jump.mp4", train_state=1,
                       onnx_url="o.onnx", npz_url="n.npz", sim_csv_url="s.csv", duration=30,
                       code=-1, msg={"detail": ["a", 1.5]}),
        keys=[("userId", "user_id"), ("taskId", "task_id"), ("videoName", "video_name"),
              ("trainState", "train_state"), ("onnxUrl", "onnx_url"), ("npzUrl", "npz_url"),
              ("simCsvUrl", "sim_csv_url"), ("duration", "duration"), ("trainCode", "code"),
              ("trainMsg", "msg")],
    ),
    Reporter(
        name="call_back_lefttime",
        first_line=185,
        path="/api/train/callback/lefttime",
        arguments=dict(user_id="u-4", task_id="t-4", video_name="swim \"fast\".mp4", train_state=True,
                       lefttime=12.5),
        keys=[("userId", "user_id"), ("taskId", "task_id"), ("videoName", "video_name"),
              ("trainState", "train_state"), ("leftTime", "lefttime")],
    ),
]
each_reporter = pytest.mark.parametrize("reporter", REPORTERS, ids=lambda r: r.name)
LEFTTIME = REPORTERS[3]


def reporter_entries(excinfo, reporter):
    """(line, file name) of every traceback entry that belongs to the reporter."""
    return [
        (entry.lineno, entry.filename)
        for entry in traceback.extract_tb(excinfo.value.__traceback__)
        if entry.name == reporter.name
    ]


def assert_reported_at(excinfo, reporter, offset):
    entries = reporter_entries(excinfo, reporter)
    assert [line for line, _ in entries] == [reporter.first_line + offset]
    assert entries[0][1].endswith("/tolvane.py")
    # The exception still renders without a source file on disk.
    assert "".join(traceback.format_exception(excinfo.value))


class FakeRequests:
    """Stands in for the module global `requests`: records each post, answers `text`."""

    def __init__(self, text='{"code": 0}'):
        self.text = text
        self.posts = []

    def post(self, *args, **kwargs):
        if self.posts is not None:  # None: record nothing, for the leak check
            self.posts.append((args, kwargs))
        return types.SimpleNamespace(text=self.text)


@pytest.fixture
def fake_requests(monkeypatch):
    fake = FakeRequests()
    monkeypatch.setattr(tolvane, "requests", fake)
    return fake


@pytest.fixture
def offline_settings(monkeypatch):
    """The settings for tests that never reach the network."""
    monkeypatch.setenv("TOLVANE_BASE_URL", "https://callbacks.invalid/qel-resource")
    monkeypatch.setenv("TOLVANE_SECRET", SECRET)
    monkeypatch.setenv("TOLVANE_NONCE", NONCE)
    monkeypatch.setenv("TOLVANE_APP_ID", APP_ID)
    monkeypatch.delenv("TOLVANE_TIMEOUT", raising=False)
    return "https://callbacks.invalid/qel-resource"


# --- what reaches the wire ---------------------------------------------------------------


@each_reporter
def test_report_arrives_signed_with_keys_in_table_order(reporter, settings):
    service = settings.service
    # Keywords in reverse order: the wire order must come from the table, not the call.
    reply = reporter.function(**dict(reversed(list(reporter.arguments.items()))))

    assert reply == callback_service.ACCEPTED
    [got] = service.received
    assert got.verdict == callback_service.VERIFIED
    assert got.path == "/qel-resource" + reporter.path
    assert [key for key, _ in got.report] == [key for key, _ in reporter.keys]
    # The same text as the standard encoder gives with default options.
    assert got.body_text == json.dumps(reporter.expected_report)
    assert sorted(got.x_headers) == sorted(FIVE_HEADERS)


@each_reporter
def test_signed_text_is_the_sent_text(reporter, settings, monkeypatch):
    signed = []

    class Recording(tolvane.Tolvane):
        def __init__(self, secret):
            signed.append({"secret": secret})
            super().__init__(secret)

        def calculate_signature(self, *args, **kwargs):
            result = super().calculate_signature(*args, **kwargs)
            headers = kwargs["headers"]
            signed[-1].update(kwargs, positional=args, keywords=list(kwargs), headers=dict(headers),
                              header_order=list(headers), result=result)
            return result

    monkeypatch.setattr(tolvane, "Tolvane", Recording)
    before_ms = time.time() * 1000
    reporter.call()
    after_ms = time.time() * 1000

    [call] = signed
    [got] = settings.service.received
    assert call["secret"] == SECRET
    assert call["positional"] == ()
    assert call["keywords"] == ["method", "uri", "headers", "params", "body_str"]
    assert (call["method"], call["uri"], call["params"]) == ("POST", reporter.path, {})
    assert call["body_str"] == got.body_text
    assert call["header_order"] == ["X-API-SIGNATURE-NONCE", "X-API-SIGNATURE-VERSION", "X-TIMESTAMP"]
    assert call["headers"]["X-API-SIGNATURE-NONCE"] == NONCE
    assert call["headers"]["X-API-SIGNATURE-VERSION"] == "1.0"
    stamp = call["headers"]["X-TIMESTAMP"]
    assert got.header("X-TIMESTAMP") == stamp
    assert len(stamp) == 13 and int(before_ms) <= int(stamp) <= after_ms
    assert got.header("X-SIGNATURE") == call["result"]
    # Recomputed here from the documented layout, not taken from the module.
    assert call["result"] == callback_service.expected_signature(
        SECRET, NONCE, "1.0", stamp, reporter.path, got.body_text
    )


@each_reporter
def test_post_gets_exactly_the_five_headers_and_keywords_in_order(reporter, offline_settings, fake_requests):
    reporter.call()

    [(args, kwargs)] = fake_requests.posts
    assert args == (offline_settings + reporter.path,)
    assert list(kwargs) == ["headers", "json", "timeout"]
    headers = kwargs["headers"]
    assert list(headers) == FIVE_HEADERS
    assert headers["X-APP-ID"] == APP_ID
    assert headers["X-API-SIGNATURE-NONCE"] == NONCE
    assert headers["X-API-SIGNATURE-VERSION"] == "1.0"
    assert all(type(value) is str for value in headers.values())
    assert list(kwargs["json"].items()) == list(reporter.expected_report.items())
    assert kwargs["timeout"] == 30.0 and type(kwargs["timeout"]) is float


CLOCKS = [
    pytest.param(0.1239, "123", id="a-fraction-of-a-millisecond-is-dropped"),
    pytest.param(1_700_000_000.9999, "1700000000999", id="present-day-clock-gives-13-digits"),
    pytest.param(5, "5000", id="an-integer-clock-reading-works"),
    pytest.param(0.0, "0", id="the-epoch-gives-zero"),
]


@pytest.mark.parametrize("reading, expected", CLOCKS)
def test_timestamp_is_whole_milliseconds(reading, expected, offline_settings, fake_requests, monkeypatch):
    monkeypatch.setattr(tolvane, "time", types.SimpleNamespace(time=lambda: reading))
    LEFTTIME.call()
    [(_, kwargs)] = fake_requests.posts
    assert kwargs["headers"]["X-TIMESTAMP"] == expected


def test_clock_reading_is_the_left_operand(offline_settings, fake_requests, monkeypatch):
    class Reading:
        def __mul__(self, other):
            assert other == 1000 and type(other) is int
            return 42.9

    monkeypatch.setattr(tolvane, "time", types.SimpleNamespace(time=Reading))
    LEFTTIME.call()
    assert fake_requests.posts[0][1]["headers"]["X-TIMESTAMP"] == "42"


def test_each_call_signs_afresh(offline_settings, fake_requests, monkeypatch):
    made = []

    class Counting(tolvane.Tolvane):
        def __init__(self, secret):
            made.append(self)
            super().__init__(secret)

    monkeypatch.setattr(tolvane, "Tolvane", Counting)
    LEFTTIME.call()
    LEFTTIME.call(lefttime=99)
    assert len(made) == 2 and made[0] is not made[1]
    first, second = (kwargs["headers"]["X-SIGNATURE"] for _, kwargs in fake_requests.posts)
    assert first != second


REJECTED = [
    pytest.param("TOLVANE_SECRET", "Other_Secret_0123456789abcdefWXYZ", None, "X-SIGNATURE does not match",
                 id="signed-with-another-secret"),
    pytest.param("TOLVANE_NONCE", "ffffffffffffffffffffffffffffffff", None, "unexpected nonce",
                 id="another-nonce"),
    pytest.param("TOLVANE_APP_ID", "XYZ_ABC_99999999", None, "unknown application", id="another-application"),
    pytest.param(None, None, 600.0, "timestamp", id="clock-ten-minutes-behind"),
]


@pytest.mark.parametrize("variable, value, clock_behind, reason", REJECTED)
def test_service_rejects_what_the_real_service_would(variable, value, clock_behind, reason, settings,
                                                      monkeypatch):
    # The local service must be able to fail: otherwise "verified" proves nothing.
    if variable:
        monkeypatch.setenv(variable, value)
    if clock_behind:
        monkeypatch.setattr(tolvane, "time", types.SimpleNamespace(time=lambda: time.time() - clock_behind))
    reply = LEFTTIME.call()
    [got] = settings.service.received
    assert not got.verified and reason in got.verdict
    # An error status with a JSON body is an ordinary reply.
    assert reply == {"code": 401, "msg": got.verdict}


# --- replies ---------------------------------------------------------------------------

REPLIES = [
    pytest.param(500, {"error": "internal"}, {"error": "internal"}, id="error-status-with-json-is-returned"),
    pytest.param(404, [1, 2, 3], [1, 2, 3], id="not-found-with-a-json-list-is-returned"),
    pytest.param(200, "null", None, id="json-null-is-returned-as-none"),
    pytest.param(201, b'"text"', "text", id="a-json-string-is-returned"),
]


@pytest.mark.parametrize("status, reply, expected", REPLIES)
def test_reply_text_alone_decides(status, reply, expected, settings):
    settings.service.status = status
    settings.service.reply = reply
    assert LEFTTIME.call() == expected


BAD_REPLIES = [
    pytest.param(200, b"", id="empty-body"),
    pytest.param(502, b"<html>Bad Gateway</html>", id="html-error-page"),
    pytest.param(200, b'{"code": 0', id="truncated-json"),
]


@each_reporter
@pytest.mark.parametrize("status, reply", BAD_REPLIES)
def test_reply_that_is_not_json_fails_after_posting(reporter, status, reply, settings):
    settings.service.status = status
    settings.service.reply = reply
    with pytest.raises(json.JSONDecodeError) as excinfo:
        reporter.call()
    assert_reported_at(excinfo, reporter, 31)
    assert len(settings.service.received) == 1


# --- failure lines ---------------------------------------------------------------------


def _delete(name):
    def arrange(monkeypatch, module):
        monkeypatch.delattr(module, name)

    return arrange


def _signer_without_method(monkeypatch, module):
    class Unsigning(module.Tolvane):
        @property
        def calculate_signature(self):
            raise LookupError("no signing method")

    monkeypatch.setattr(module, "Tolvane", Unsigning)
    # Fetching the method comes before json is looked up: this must not be what fails.
    monkeypatch.delattr(module, "json")


def _signer_that_raises(monkeypatch, module):
    class Failing(module.Tolvane):
        def calculate_signature(self, **kwargs):
            raise ArithmeticError("signing failed")

    monkeypatch.setattr(module, "Tolvane", Failing)


def _constructor_that_raises(monkeypatch, module):
    def refuse(secret):
        raise PermissionError("no signer")

    monkeypatch.setattr(module, "Tolvane", refuse)


def _clock_that_raises(monkeypatch, module):
    monkeypatch.setattr(module, "time", types.SimpleNamespace())


def _unencodable_value(monkeypatch, module):
    pass  # the call itself passes a set


def _json_without_loads(monkeypatch, module):
    monkeypatch.setattr(module, "json", types.SimpleNamespace(dumps=json.dumps))


def _post_without_requests_post(monkeypatch, module):
    monkeypatch.setattr(module, "requests", types.SimpleNamespace())


FAILURES = [
    pytest.param(_delete("Tolvane"), {}, NameError, "name 'Tolvane' is not defined", 4, 0,
                 id="step-1-signer-class-missing"),
    pytest.param(_constructor_that_raises, {}, PermissionError, "no signer", 4, 0,
                 id="step-2-signer-construction-raises"),
    pytest.param(_delete("time"), {}, NameError, "name 'time' is not defined", 6, 0,
                 id="step-3-time-missing"),
    pytest.param(_clock_that_raises, {}, AttributeError, "time", 6, 0, id="step-4-time-without-clock"),
    pytest.param(_signer_without_method, {}, LookupError, "no signing method", 16, 0,
                 id="step-10-signer-without-method-fails-before-json"),
    pytest.param(_delete("json"), {}, NameError, "name 'json' is not defined", 21, 0,
                 id="step-12-json-missing"),
    pytest.param(_unencodable_value, {"user_id": {1, 2}}, TypeError, "not JSON serializable", 21, 0,
                 id="step-13-value-json-cannot-encode"),
    pytest.param(_signer_that_raises, {}, ArithmeticError, "signing failed", 16, 0,
                 id="step-14-signing-raises"),
    pytest.param(_delete("requests"), {}, NameError, "name 'requests' is not defined", 30, 0,
                 id="step-16-requests-missing"),
    pytest.param(_post_without_requests_post, {}, AttributeError, "post", 30, 0,
                 id="step-17-requests-without-post"),
    pytest.param(_json_without_loads, {}, AttributeError, "loads", 31, 1,
                 id="step-19-json-without-loads-after-posting"),
]


@each_reporter
@pytest.mark.parametrize("arrange, overrides, error, message, offset, posted", FAILURES)
def test_failure_is_reported_at_its_step(reporter, arrange, overrides, error, message, offset, posted,
                                         settings, monkeypatch):
    arrange(monkeypatch, tolvane)
    with pytest.raises(error, match=message) as excinfo:
        reporter.call(**overrides)
    assert_reported_at(excinfo, reporter, offset)
    assert len(settings.service.received) == posted


def test_name_error_for_a_missing_global_is_plain(settings, monkeypatch):
    monkeypatch.delattr(tolvane, "requests")
    with pytest.raises(NameError) as excinfo:
        LEFTTIME.call()
    assert excinfo.value.args == ("name 'requests' is not defined",)
    assert excinfo.value.name is None


def test_json_rebound_during_the_post_is_used_for_the_reply(offline_settings, monkeypatch):
    decoded = []

    class Rebinding(FakeRequests):
        def post(self, *args, **kwargs):
            monkeypatch.setattr(tolvane, "json", types.SimpleNamespace(loads=lambda text: decoded.append(text) or 7))
            return super().post(*args, **kwargs)

    monkeypatch.setattr(tolvane, "requests", Rebinding(text="reply text"))
    assert LEFTTIME.call() == 7
    assert decoded == ["reply text"]


# --- transport failures ----------------------------------------------------------------


def _refused_base_url():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    return f"http://127.0.0.1:{port}/qel-resource"  # nothing listens there once closed


def test_slow_service_runs_into_the_timeout(settings, monkeypatch):
    settings.service.delay = 10
    monkeypatch.setenv("TOLVANE_TIMEOUT", "0.3")
    with pytest.raises(requests.exceptions.Timeout) as excinfo:
        LEFTTIME.call()
    assert_reported_at(excinfo, LEFTTIME, 30)


def test_refused_connection_fails_at_the_post(settings, monkeypatch):
    monkeypatch.setenv("TOLVANE_BASE_URL", _refused_base_url())
    with pytest.raises(requests.exceptions.ConnectionError) as excinfo:
        LEFTTIME.call()
    assert_reported_at(excinfo, LEFTTIME, 30)


def test_dropped_connection_fails_at_the_post_and_the_next_report_works(settings):
    settings.service.drop = True
    with pytest.raises(requests.exceptions.ConnectionError) as excinfo:
        LEFTTIME.call()
    assert_reported_at(excinfo, LEFTTIME, 30)
    settings.service.drop = False
    assert LEFTTIME.call() == callback_service.ACCEPTED
    assert settings.service.received[-1].verified


def test_values_the_client_refuses_fail_at_the_post_after_signing(settings):
    # json.dumps writes NaN, the HTTP client's encoder refuses it: signed, never sent.
    with pytest.raises(requests.exceptions.InvalidJSONError) as excinfo:
        LEFTTIME.call(lefttime=float("nan"))
    assert_reported_at(excinfo, LEFTTIME, 30)
    assert settings.service.received == []


# --- settings ----------------------------------------------------------------------------

SETTINGS_ERRORS = [
    pytest.param({name: None for name in SETTING_VARIABLES}, list(SETTING_VARIABLES), id="all-four-missing"),
    pytest.param({"TOLVANE_SECRET": ""}, ["TOLVANE_SECRET"], id="empty-secret-counts-as-missing"),
    pytest.param({"TOLVANE_BASE_URL": None, "TOLVANE_APP_ID": ""}, ["TOLVANE_BASE_URL", "TOLVANE_APP_ID"],
                 id="missing-and-empty-named-together"),
    pytest.param({"TOLVANE_TIMEOUT": "0"}, ["TOLVANE_TIMEOUT"], id="zero-timeout"),
    pytest.param({"TOLVANE_TIMEOUT": "-2.5"}, ["TOLVANE_TIMEOUT"], id="negative-timeout"),
    pytest.param({"TOLVANE_TIMEOUT": "nan"}, ["TOLVANE_TIMEOUT"], id="nan-timeout"),
    pytest.param({"TOLVANE_TIMEOUT": "inf"}, ["TOLVANE_TIMEOUT"], id="infinite-timeout"),
    pytest.param({"TOLVANE_TIMEOUT": "soon"}, ["TOLVANE_TIMEOUT"], id="timeout-that-is-no-number"),
    pytest.param({"TOLVANE_NONCE": None, "TOLVANE_TIMEOUT": "1e999"}, ["TOLVANE_NONCE", "TOLVANE_TIMEOUT"],
                 id="missing-nonce-and-overflowing-timeout-in-one-error"),
]


@pytest.mark.parametrize("changes, named", SETTINGS_ERRORS)
def test_bad_settings_fail_before_anything_is_signed(changes, named, settings, monkeypatch):
    for name, value in changes.items():
        if value is None:
            monkeypatch.delenv(name)
        else:
            monkeypatch.setenv(name, value)
    made = []
    monkeypatch.setattr(tolvane, "Tolvane", lambda secret: made.append(secret))

    with pytest.raises(RuntimeError) as excinfo:
        LEFTTIME.call()
    message = str(excinfo.value)
    for name in ("TOLVANE_TIMEOUT", *SETTING_VARIABLES):
        assert (name in message) == (name in named), name
    assert SECRET not in message
    assert_reported_at(excinfo, LEFTTIME, 0)
    assert made == [] and settings.service.received == []


# A secret pasted into the wrong variable, or one the environment cannot give as text, must
# not reach a log through the settings error.
SECRET_LIKE_FAULTS = [
    pytest.param("TOLVANE_TIMEOUT", SECRET, id="secret-pasted-into-the-timeout"),
    pytest.param("TOLVANE_TIMEOUT", "9.3e9", id="timeout-that-overflows-the-socket-layer"),
    pytest.param("TOLVANE_TIMEOUT", "4294968", id="timeout-whose-milliseconds-wrap-around"),
    pytest.param("TOLVANE_TIMEOUT", "2147483.5", id="timeout-just-above-the-largest"),
    pytest.param("TOLVANE_SECRET", SECRET[:16] + "\udcff" + SECRET[16:], id="secret-with-an-undecodable-byte"),
]


@pytest.mark.parametrize("variable, value", SECRET_LIKE_FAULTS)
def test_settings_error_names_the_variable_never_its_value(variable, value, settings, monkeypatch):
    monkeypatch.setenv(variable, value)
    made = []
    monkeypatch.setattr(tolvane, "Tolvane", lambda secret: made.append(secret))
    with pytest.raises(RuntimeError) as excinfo:
        LEFTTIME.call()
    shown = "".join(traceback.format_exception(excinfo.value))
    assert variable in str(excinfo.value)
    assert value not in shown and SECRET[:16] not in shown
    assert excinfo.value.__context__ is None and excinfo.value.__cause__ is None
    assert_reported_at(excinfo, LEFTTIME, 0)
    assert made == [] and settings.service.received == []


@each_reporter
def test_missing_settings_are_reported_at_each_reporters_first_line(reporter, monkeypatch):
    for name in SETTING_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    with pytest.raises(RuntimeError) as excinfo:
        reporter.call()
    assert_reported_at(excinfo, reporter, 0)


TIMEOUTS = [
    pytest.param(None, 30.0, id="unset-means-thirty-seconds"),
    pytest.param("", 30.0, id="empty-means-thirty-seconds"),
    pytest.param("2.5", 2.5, id="decimal-seconds"),
    pytest.param(" 7 ", 7.0, id="surrounding-blanks-allowed"),
    pytest.param("1e-3", 0.001, id="exponent-form"),
    pytest.param("2147483", 2147483.0, id="the-largest-the-socket-layer-can-wait"),
]


@pytest.mark.parametrize("text, seconds", TIMEOUTS)
def test_timeout_reaches_the_post(text, seconds, offline_settings, fake_requests, monkeypatch):
    if text is not None:
        monkeypatch.setenv("TOLVANE_TIMEOUT", text)
    LEFTTIME.call()
    timeout = fake_requests.posts[0][1]["timeout"]
    assert timeout == seconds and type(timeout) is float


def test_settings_are_read_at_every_report(offline_settings, fake_requests, monkeypatch):
    LEFTTIME.call()
    monkeypatch.setenv("TOLVANE_NONCE", "f" * 32)
    monkeypatch.setenv("TOLVANE_APP_ID", "ABC_DEF_00000001")
    monkeypatch.setenv("TOLVANE_BASE_URL", "https://other.invalid/qel-resource")
    LEFTTIME.call()
    (first_args, first), (second_args, second) = fake_requests.posts
    assert first["headers"]["X-API-SIGNATURE-NONCE"] == NONCE
    assert second["headers"]["X-API-SIGNATURE-NONCE"] == "f" * 32
    assert second["headers"]["X-APP-ID"] == "ABC_DEF_00000001"
    assert second_args == ("https://other.invalid/qel-resource" + LEFTTIME.path,)


# --- references --------------------------------------------------------------------------


def _leak_cases(fake):
    """Small named calls over the main path and each error path, posting to a fake client:
    over real HTTP the client and the service's threads leave a few hundred blocks whatever
    the number of rounds, which would hide a leak of one block per report. They change the
    environment and the module directly, not through monkeypatch, whose undo list would
    grow with every call; each restores what it changed."""

    def main_path():
        LEFTTIME.call()

    def trainsim_main_path():
        REPORTERS[2].call()

    def missing_settings():
        del os.environ["TOLVANE_SECRET"]
        try:
            LEFTTIME.call()
        finally:
            os.environ["TOLVANE_SECRET"] = SECRET

    def bad_timeout():
        os.environ["TOLVANE_TIMEOUT"] = "nope"
        try:
            LEFTTIME.call()
        finally:
            del os.environ["TOLVANE_TIMEOUT"]

    def undecodable_secret():
        os.environ["TOLVANE_SECRET"] = SECRET + "\udcff"
        try:
            LEFTTIME.call()
        finally:
            os.environ["TOLVANE_SECRET"] = SECRET

    def unencodable_value():
        LEFTTIME.call(lefttime={1})

    def not_json_reply():
        fake.text = "<html>"
        try:
            LEFTTIME.call()
        finally:
            fake.text = '{"code": 0}'

    def refusing_post(*args, **kwargs):
        raise ConnectionError("down")

    refusing = types.SimpleNamespace(post=refusing_post)

    def post_raises():
        tolvane.requests = refusing
        try:
            LEFTTIME.call()
        finally:
            tolvane.requests = fake

    def requests_missing():
        del tolvane.requests
        try:
            LEFTTIME.call()
        finally:
            tolvane.requests = fake

    class Failing(tolvane.Tolvane):
        def calculate_signature(self, **kwargs):
            raise ArithmeticError

    def signer_raises():
        original = tolvane.Tolvane
        tolvane.Tolvane = Failing
        try:
            LEFTTIME.call()
        finally:
            tolvane.Tolvane = original

    return {
        "main_path": main_path,
        "trainsim_main_path": trainsim_main_path,
        "missing_settings": raising(RuntimeError, missing_settings),
        "bad_timeout": raising(RuntimeError, bad_timeout),
        "undecodable_secret": raising(RuntimeError, undecodable_secret),
        "unencodable_value": raising(TypeError, unencodable_value),
        "not_json_reply": raising(json.JSONDecodeError, not_json_reply),
        "post_raises": raising(ConnectionError, post_raises),
        "requests_missing": raising(NameError, requests_missing),
        "signer_raises": raising(ArithmeticError, signer_raises),
    }


LEAK_CASE_NAMES = [
    "main_path", "trainsim_main_path", "missing_settings", "bad_timeout", "undecodable_secret",
    "unencodable_value",
    "not_json_reply", "post_raises", "requests_missing", "signer_raises",
]


@pytest.mark.parametrize("case", LEAK_CASE_NAMES)
def test_no_reference_leaks(case, offline_settings, fake_requests):
    fake_requests.posts = None
    assert_no_block_growth(_leak_cases(fake_requests)[case], warmup=100, repeat=1000)

