"""Times the signer against the same steps written in Python, in interleaved rounds.

Run with `make bench`. Prints the median time per call of each, in microseconds."""

import base64
import hashlib
import hmac
import statistics
import time
import urllib.parse

import tolvane

HEADERS = {
    "X-API-SIGNATURE-NONCE": "0123456789abcdef0123456789abcdef",
    "X-API-SIGNATURE-VERSION": "1.0",
    "X-TIMESTAMP": "1700000000000",
}
BODY = '{"userId": 7, "taskId": 42, "videoName": "clip.mp4", "trainState": 1, "leftTime": 30}'
PARAMS = {"b": "x y", "a": ["1*", "2"], "c": 10}


def python_signature(secret, method, uri, headers, params, body):
    lines = "".join(
        f"{k.lower()}:{v}\n"
        for k, v in sorted(
            {
                "X-API-SIGNATURE-NONCE": headers.get("X-API-SIGNATURE-NONCE", ""),
                "X-API-SIGNATURE-VERSION": headers.get("X-API-SIGNATURE-VERSION", ""),
            }.items()
        )
    )
    parts = []
    for key in sorted(params):
        value = params[key]
        if isinstance(value, list):
            value = value[0] if value else ""
        parts.append(f"{key}={urllib.parse.quote(str(value), safe='')}")
    md5 = base64.b64encode(hashlib.md5(body.encode()).digest()).decode() if body.strip() else ""
    text = (
        f"application/json;responseformat=1\n{lines}\n{'&'.join(parts)}\n{md5}\n"
        f"{headers.get('X-TIMESTAMP', '')}\n{method.upper()}\n{uri}"
    )
    digest = hmac.new(secret.encode(), text.encode(), hashlib.sha1).digest()
    return base64.b64encode(digest).decode()


def per_call_ns(call, repeat):
    start = time.perf_counter_ns()
    for _ in range(repeat):
        call()
    return (time.perf_counter_ns() - start) / repeat


def main(rounds=15, repeat=2000):
    signer = tolvane.Tolvane("s3cret")
    cases = {
        "tolvane calculate_signature": lambda: signer.calculate_signature(
            method="POST", uri="/api/x", headers=HEADERS, params=PARAMS, body_str=BODY),
        "python equivalent": lambda: python_signature("s3cret", "POST", "/api/x", HEADERS, PARAMS, BODY),
        "tolvane calculate_content_md5": lambda: signer.calculate_content_md5(BODY),
        "tolvane build_canonicalized_parameters": lambda: signer.build_canonicalized_parameters(PARAMS),
    }
    assert cases["tolvane calculate_signature"]() == cases["python equivalent"]()
    samples = {name: [] for name in cases}
    for _ in range(rounds):
        for name, call in cases.items():
            samples[name].append(per_call_ns(call, repeat))
    for name, values in samples.items():
        print(f"{name:42s} {statistics.median(values) / 1000:8.2f} us")


if __name__ == "__main__":
    main()
