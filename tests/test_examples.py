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
