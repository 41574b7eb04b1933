"""Demonstration: one signed report of each kind to a local callback service, then the
last-id store.

Runs on its own: it starts the service on loopback, points the module's settings at it
with demonstration values, prints each reply with the service's verdict, and keeps a last
id in a temporary directory.
"""

import os
import pathlib
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import callback_service  # noqa: E402

import tolvane  # noqa: E402

# Demonstration values in the forms a deployment uses (never a real secret).
DEMO_SECRET = "Demo_Secret_0123456789abcdefWXYZ"
DEMO_NONCE = "0f1e2d3c4b5a69788796a5b4c3d2e1f0"
DEMO_APP_ID = "QEL_TRN_20240101"

REPORTS = [
    ("qel3d", tolvane.call_back_qel3d,
     ("user-17", "task-0001", "dance.mp4", 2, "https://cdn.example/models/task-0001.pt", 0, "finished")),
    ("retarget", tolvane.call_back_retarget,
     ("user-17", "task-0002", "dance.mp4", 2, "https://cdn.example/task-0002.gif",
      "https://cdn.example/task-0002.csv", 0, "finished")),
    ("trainsim", tolvane.call_back_trainsim,
     ("user-17", "task-0003", "dance.mp4", 2, "https://cdn.example/task-0003.onnx",
      "https://cdn.example/task-0003.npz", "https://cdn.example/task-0003-sim.csv", 30, 0, "finished")),
    ("lefttime", tolvane.call_back_lefttime, ("user-17", "task-0004", "dance.mp4", 1, 420)),
]


def main():
    with callback_service.CallbackService(DEMO_SECRET, DEMO_NONCE, DEMO_APP_ID) as service:
        os.environ.update(
            TOLVANE_BASE_URL=service.base_url,
            TOLVANE_SECRET=DEMO_SECRET,
            TOLVANE_NONCE=DEMO_NONCE,
            TOLVANE_APP_ID=DEMO_APP_ID,
            TOLVANE_TIMEOUT="10",
        )
        # The service is on loopback: keep any configured proxy out of the way.
        os.environ["NO_PROXY"] = os.environ["no_proxy"] = "127.0.0.1,localhost"
        print(f"callback service listening at {service.base_url}")

        all_verified = True
        for kind, report, arguments in REPORTS:
            reply = report(*arguments)
            verdict = service.received[-1].verdict
            all_verified = all_verified and verdict == callback_service.VERIFIED
            print(f"{kind:>9}: reply {reply!r}")
            print(f"{'':>9}  {verdict}")

    with tempfile.TemporaryDirectory() as directory:
        store = os.path.join(directory, "last_id.pkl")
        print(f"last id before saving: {tolvane.load_last_id(store)!r}")
        tolvane.save_last_id("task-0004", store)
        print(f"last id after saving:  {tolvane.load_last_id(store)!r}")

    return 0 if all_verified else 1


if __name__ == "__main__":
    sys.exit(main())
