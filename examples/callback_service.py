"""A local stand-in for the training callback service.

It checks every report the way the real service does -- the five headers, the signature
recomputed from what was received, the timestamp's age -- records what it received, and
answers with JSON. Tests script its replies (status, body, delay, a dropped connection);
the demonstration uses it as is. Signature checking here is written from the documented
layout with the standard library alone, so it is an independent check of the module.
"""

import base64
import dataclasses
import hashlib
import hmac
import http.server
import json
import threading
import time

ACCEPT = "application/json;responseformat=1"
PREFIX = "/qel-resource"
REPORT_PATHS = (
    "/api/train/callback/qel3d",
    "/api/train/callback/retarget",
    "/api/train/callback/trainsim",
    "/api/train/callback/lefttime",
)
REPORT_HEADERS = (
    "X-APP-ID",
    "X-SIGNATURE",
    "X-TIMESTAMP",
    "X-API-SIGNATURE-NONCE",
    "X-API-SIGNATURE-VERSION",
)
MAX_CLOCK_SKEW_MS = 300_000

VERIFIED = "signature verified"
FAILED = "signature verification FAILED"
# What the service answers by default to a report whose signature checks out; a report
# that fails the check gets status 401 and the reason as its message.
ACCEPTED = {"code": 0, "msg": "success"}


def content_md5(body_text):
    if not body_text or not body_text.strip():
        return ""
    return base64.b64encode(hashlib.md5(body_text.encode("utf-8")).digest()).decode("ascii")


def expected_signature(secret, nonce, version, timestamp, path, body_text):
    """The signature of a report without query parameters, from the documented layout."""
    string_to_sign = "\n".join(
        [
            ACCEPT,
            f"x-api-signature-nonce:{nonce}",
            f"x-api-signature-version:{version}",
            "",
            "",  # canonical parameters: a report has none
            content_md5(body_text),
            timestamp,
            "POST",
            path,
        ]
    )
    digest = hmac.new(secret.encode("utf-8"), string_to_sign.encode("utf-8"), hashlib.sha1).digest()
    return base64.b64encode(digest).decode("ascii")


@dataclasses.dataclass
class Received:
    """One request as it arrived on the wire."""

    method: str
    path: str  # the full request path, prefix included
    headers: list  # (name, value) pairs, in the order they arrived
    body: bytes
    verdict: str  # VERIFIED, or FAILED with its reason

    @property
    def body_text(self):
        return self.body.decode("utf-8")

    @property
    def report(self):
        """The JSON body as (key, value) pairs, keeping the order of the wire."""
        return json.loads(self.body_text, object_pairs_hook=list)

    def header(self, name):
        values = [v for k, v in self.headers if k.lower() == name.lower()]
        return values[0] if len(values) == 1 else None

    @property
    def x_headers(self):
        return [k for k, _ in self.headers if k.upper().startswith("X-")]

    @property
    def verified(self):
        return self.verdict == VERIFIED


class CallbackService:
    """A threaded HTTP(S) server on 127.0.0.1 with a port of its own choosing.

    Script the next replies by setting attributes:
      status  -- HTTP status; None means 200 when the signature checks out, else 401
      reply   -- None for ACCEPTED (or the failure's reason), bytes/str sent as they are,
                 anything else as JSON
      delay   -- seconds to wait before answering
      drop    -- close the connection without answering
    """

    def __init__(self, secret, nonce, app_id, ssl_context=None, prefix=PREFIX):
        self.secret = secret
        self.nonce = nonce
        self.app_id = app_id
        self.prefix = prefix
        self.ssl_context = ssl_context
        self.status = None
        self.reply = None
        self.delay = 0.0
        self.drop = False
        self.received = []
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        self._server = None
        self._thread = None

    @property
    def url(self):
        scheme = "https" if self.ssl_context else "http"
        return f"{scheme}://127.0.0.1:{self._server.server_port}"

    @property
    def base_url(self):
        return self.url + self.prefix

    def verify(self, path, headers, body_text):
        """The verdict on one report: VERIFIED or FAILED with the first reason found."""
        names = [k for k, _ in headers]
        for name in REPORT_HEADERS:
            if sum(1 for k in names if k.lower() == name.lower()) != 1:
                return f"{FAILED}: header {name} missing or repeated"
        value = {k.upper(): v for k, v in headers}
        if value["X-APP-ID"] != self.app_id:
            return f"{FAILED}: unknown application {value['X-APP-ID']!r}"
        if value["X-API-SIGNATURE-NONCE"] != self.nonce:
            return f"{FAILED}: unexpected nonce"
        if value["X-API-SIGNATURE-VERSION"] != "1.0":
            return f"{FAILED}: unsupported signature version {value['X-API-SIGNATURE-VERSION']!r}"
        stamp = value["X-TIMESTAMP"]
        if not (stamp.isascii() and stamp.isdigit()):
            return f"{FAILED}: timestamp {stamp!r} is not whole milliseconds"
        skew = abs(time.time() * 1000 - int(stamp))
        if skew > MAX_CLOCK_SKEW_MS:
            return f"{FAILED}: timestamp {skew / 1000:.0f} s away from the service's clock"
        if not path.startswith(self.prefix + "/"):
            return f"{FAILED}: path {path!r} outside {self.prefix}"
        report_path = path[len(self.prefix):]
        if report_path not in REPORT_PATHS:
            return f"{FAILED}: no report at {report_path!r}"
        wanted = expected_signature(
            self.secret, value["X-API-SIGNATURE-NONCE"], value["X-API-SIGNATURE-VERSION"], stamp, report_path, body_text
        )
        if not hmac.compare_digest(wanted, value["X-SIGNATURE"]):
            return f"{FAILED}: X-SIGNATURE does not match the received request"
        return VERIFIED

    def _handler(self):
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, format, *args):  # keep test output quiet
                pass

            def do_POST(self):
                length = int(self.headers.get("Content-Length", 0))
                body = self.rfile.read(length)
                headers = list(self.headers.items())
                try:
                    verdict = service.verify(self.path, headers, body.decode("utf-8"))
                except UnicodeDecodeError:
                    verdict = f"{FAILED}: body is not UTF-8"
                with service._lock:
                    service.received.append(Received("POST", self.path, headers, body, verdict))
                    status, reply, delay, drop = service.status, service.reply, service.delay, service.drop
                if delay:
                    service._stopping.wait(delay)
                if drop:
                    self.close_connection = True
                    self.connection.shutdown(2)
                    return
                if status is None:
                    status = 200 if verdict == VERIFIED else 401
                if reply is None:
                    answer = ACCEPTED if verdict == VERIFIED else {"code": status, "msg": verdict}
                    payload = json.dumps(answer).encode("utf-8")
                elif isinstance(reply, bytes):
                    payload = reply
                elif isinstance(reply, str):
                    payload = reply.encode("utf-8")
                else:
                    payload = json.dumps(reply).encode("utf-8")
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.write(payload)

        return Handler

    def start(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), self._handler())
        server.daemon_threads = True
        if self.ssl_context is not None:
            server.socket = self.ssl_context.wrap_socket(server.socket, server_side=True)
        self._server = server
        self._thread = threading.Thread(
            target=server.serve_forever, kwargs={"poll_interval": 0.05}, name="callback-service", daemon=True
        )
        self._thread.start()
        return self

    def stop(self):
        self._stopping.set()
        if self._server is not None:
            self._server.shutdown()
            self._server.server_close()
            self._thread.join()
            self._server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
