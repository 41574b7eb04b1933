"""A report over TLS with certificate verification on, against a locally made authority."""

import callback_service
import tolvane


def test_report_over_https_is_verified(https_service):
    reply = tolvane.call_back_retarget(
        "u-9", "t-9", "clip.mp4", 2, "https://cdn.example/g.gif", "https://cdn.example/r.csv", 0, "ok"
    )
    assert https_service.url.startswith("https://")
    assert reply == callback_service.ACCEPTED
    [got] = https_service.received
    assert got.verified and got.path == "/qel-resource/api/train/callback/retarget"
