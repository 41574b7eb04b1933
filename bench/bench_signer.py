"""Compares the signer with the same steps written in plain Python (plain_signer.py).

Run with `make bench`. For each operation it prints the median wall-clock time per call of the
module and of the plain class, measured in interleaved rounds, and their ratio; and, when
valgrind is on PATH, the instructions per call of each under callgrind and their ratio. Time on
a shared machine is noisy; the instruction counts are the figures to compare.

Instructions per call: a child process runs the operation n times after a warm-up, once with
N1 and once with N2 calls; the difference divided by N2 - N1 cancels start-up and warm-up. The
same for an empty call, whose cost (the loop and the call of the wrapper) is subtracted.
"""

import concurrent.futures
import gc
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import plain_signer
import tolvane

SECRET = "Demo_Secret_0123456789abcdefWXYZ"
# As the reporters build them.
HEADERS = {
    "X-API-SIGNATURE-NONCE": "0f1e2d3c4b5a69788796a5b4c3d2e1f0",
    "X-API-SIGNATURE-VERSION": "1.0",
    "X-TIMESTAMP": "1700000000123",
}
REPORT_BODY = json.dumps({"userId": 1024, "taskId": 73051, "videoName": "clip-17.mp4",
                          "trainState": 1, "leftTime": 30})
TEN_PARAMETERS = {
    "page": 3, "size": 20, "sort": "createdAt", "order": "desc", "state": "done & kept",
    "tags": ["a*b", "c"], "from": "2024-01-01T00:00:00Z", "q": "résumé ~ x/y", "empty": [],
    "ratio": 0.25,
}
HUNDRED_PARAMETERS = {
    f"p{i:03d}": (f"value {i}", i, [f"item+{i}", "x"], f"naïve-{i}~*")[i % 4] for i in range(100)
}


def body_of(size):
    """A report's JSON text whose message pads it to `size` bytes."""
    report = {"userId": 1024, "taskId": 73051, "videoName": "session-17/clip.mp4",
              "trainState": 2, "trainMsg": ""}
    report["trainMsg"] = "m" * (size - len(json.dumps(report)))
    return json.dumps(report)


BODY_200 = body_of(200)

# key: (label, method, positional arguments, keyword arguments)
OPERATIONS = {
    "report": ("calculate_signature, reporters' inputs", "calculate_signature", (),
               dict(method="POST", uri="/api/train/callback/lefttime", headers=HEADERS,
                    params={}, body_str=REPORT_BODY)),
    "sign10": ("calculate_signature, 10 parameters", "calculate_signature", (),
               dict(method="GET", uri="/api/tasks", headers=HEADERS, params=TEN_PARAMETERS,
                    body_str=REPORT_BODY)),
    "params100": ("build_canonicalized_parameters, 100 parameters",
                  "build_canonicalized_parameters", (HUNDRED_PARAMETERS,), {}),
    "md5": ("calculate_content_md5, 200-byte body", "calculate_content_md5", (BODY_200,), {}),
}
SIGNERS = {"module": tolvane.Tolvane, "plain": plain_signer.PlainSigner}

N1, N2 = 100, 400
WARMUP = 50


def call_of(signer_name, key):
    """A call with no arguments that runs one operation once; "empty" does nothing."""
    if key == "empty":
        return lambda: None
    _, method_name, args, kwargs = OPERATIONS[key]
    method = getattr(SIGNERS[signer_name](SECRET), method_name)
    return lambda: method(*args, **kwargs)


def run_calls(call, n):
    for _ in range(n):
        call()


# --- wall clock ------------------------------------------------------------------------

def per_call_ns(call, repeat):
    start = time.perf_counter_ns()
    run_calls(call, repeat)
    return (time.perf_counter_ns() - start) / repeat


def wall_clock(rounds=15, sample_seconds=0.01):
    """Median ns per call for each (operation, signer), the signers and operations taking
    turns within every round."""
    calls = {(key, name): call_of(name, key) for key in OPERATIONS for name in SIGNERS}
    repeats = {}
    for (key, name), call in calls.items():
        run_calls(call, WARMUP)
        repeats[key] = max(repeats.get(key, 1),
                           int(sample_seconds * 1e9 / per_call_ns(call, 20)) + 1)
    samples = {pair: [] for pair in calls}
    for _ in range(rounds):
        for (key, name), call in calls.items():
            samples[key, name].append(per_call_ns(call, repeats[key]))
    return {pair: statistics.median(values) for pair, values in samples.items()}


# --- instruction counts ----------------------------------------------------------------

def count_child(signer_name, key, n):
    """Runs in the child under callgrind: the warm-up, then n calls with the collector off."""
    call = call_of(signer_name, key)
    run_calls(call, WARMUP)
    gc.collect()
    gc.disable()
    run_calls(call, n)


def instructions(valgrind, signer_name, key, n, out_dir):
    out = os.path.join(out_dir, f"{signer_name}-{key}-{n}.out")
    subprocess.run(
        [valgrind, "--tool=callgrind", f"--callgrind-out-file={out}", sys.executable,
         os.path.abspath(__file__), "--count", signer_name, key, str(n)],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600,
        # The same environment whoever runs the bench (its size moves the child's memory
        # layout, and with it a few instructions), and no bytecode written: a run that
        # compiles and caches a module would count more than the next run that loads it.
        env={"PYTHONHASHSEED": "0", "PYTHONDONTWRITEBYTECODE": "1"})
    with open(out) as f:
        for line in f:
            if line.startswith("totals:"):
                return int(line.split()[1])
    raise RuntimeError(f"no totals in {out}")


def instruction_counts(valgrind):
    """Instructions per call for each (operation, signer), the empty call's subtracted."""
    runs = [("module", "empty")] + [(name, key) for key in OPERATIONS for name in SIGNERS]
    with tempfile.TemporaryDirectory() as out_dir, \
            concurrent.futures.ThreadPoolExecutor(max(1, (os.cpu_count() or 2) // 2)) as pool:
        futures = {(name, key, n): pool.submit(instructions, valgrind, name, key, n, out_dir)
                   for name, key in runs for n in (N1, N2)}
        per_call = {(key, name): (futures[name, key, N2].result() - futures[name, key, N1].result())
                    / (N2 - N1) for name, key in runs}
    empty = per_call.pop(("empty", "module"))
    return {pair: count - empty for pair, count in per_call.items()}


# --- the table -------------------------------------------------------------------------

def main():
    for key, (_, method_name, args, kwargs) in OPERATIONS.items():
        results = {getattr(cls(SECRET), method_name)(*args, **kwargs) for cls in SIGNERS.values()}
        assert len(results) == 1, f"{key}: the module and the plain class disagree"

    times = wall_clock()
    valgrind = shutil.which("valgrind")
    counts = instruction_counts(valgrind) if valgrind else None

    header = f"{'operation':48s} {'module us':>10s} {'plain us':>10s} {'ratio':>6s}"
    if counts:
        header += f" {'module Ir':>11s} {'plain Ir':>11s} {'ratio':>6s}"
    print(header)
    for key, (label, *_) in OPERATIONS.items():
        module, plain = times[key, "module"], times[key, "plain"]
        row = f"{label:48s} {module / 1000:10.2f} {plain / 1000:10.2f} {module / plain:6.2f}"
        if counts:
            module, plain = counts[key, "module"], counts[key, "plain"]
            row += f" {module:11,.0f} {plain:11,.0f} {module / plain:6.2f}"
        print(row)
    print("(ratio: module / plain; us: median wall-clock time per call; "
          + (f"Ir: instructions per call under callgrind, {N2} - {N1} calls, an empty call's "
             "subtracted)" if counts else "valgrind not on PATH: no instruction counts)"))


if __name__ == "__main__":
    if sys.argv[1:2] == ["--count"]:
        count_child(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    else:
        main()
