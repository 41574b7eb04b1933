"""The demonstration runs end to end in a process of its own."""

import pathlib
import subprocess
import sys

DEMO = pathlib.Path(__file__).resolve().parent.parent / "examples" / "demo.py"


def test_demo_reports_four_verified_signatures_and_keeps_a_last_id(tmp_path):
    done = subprocess.run(
        [sys.executable, str(DEMO)], cwd=tmp_path, capture_output=True, text=True, timeout=120
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.count("signature verified") == 4
    assert "FAILED" not in done.stdout
    assert "last id before saving: '$'" in done.stdout
    assert "last id after saving:  'task-0004'" in done.stdout
    assert list(tmp_path.iterdir()) == []  # nothing left in the working directory


def test_sign_request_prints_the_documented_signature():
    import base64
    import hashlib
    import hmac

    done = subprocess.run(
        [sys.executable, str(DEMO.with_name("sign_request.py"))], capture_output=True, text=True, timeout=60
    )
    assert done.returncode == 0, done.stderr
    printed = dict(line.split(":", 1) for line in done.stdout.splitlines())
    printed = {name: value.strip() for name, value in printed.items()}
    # The example's sample request, signed here from the nine-line layout.
    body = '{"userId": 7, "taskId": 42, "trainState": 1}'
    md5 = base64.b64encode(hashlib.md5(body.encode()).digest()).decode()
    params = "note=a%20b%2Fc&tags=fast&taskId=42"
    text = "\n".join([
        "application/json;responseformat=1",
        "x-api-signature-nonce:0123456789abcdef0123456789abcdef",
        "x-api-signature-version:1.0",
        "",
        params,
        md5,
        "1700000000000",
        "POST",
        "/api/train/callback/lefttime",
    ])
    expected = base64.b64encode(
        hmac.new(b"demo_secret_0123456789_abcdefghi", text.encode(), hashlib.sha1).digest()
    ).decode()
    assert printed == {"canonical parameters": params, "Content-MD5": md5, "signature": expected}
