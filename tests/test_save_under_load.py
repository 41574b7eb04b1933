"""The last-id file under strain from other processes: saves racing each other and loads,
and a save killed outright in the middle of pickling. A load must always find one whole
saved value, never a torn or interleaved one, and a save that dies must not cost the value
saved before it."""

import json
import os
import pickle
import re
import signal
import subprocess
import sys
import textwrap

import pytest

import tolvane

WRITERS, LOADERS = 3, 3
SAVES_PER_WRITER = 40
# The loaders go on until the writers are done; this only bounds them should that never come.
MAX_LOADS = 5000
# Large enough that one save takes many write calls, so a save that is not atomic shows up
# as a torn value in a concurrent load.
PAYLOAD_SIZE = 256 * 1024
CHILD_TIMEOUT = 120

# Run by every child. Each value carries who wrote it, its round and a payload that only
# that (writer, round) gives, so a load can tell a whole value from a mixture of two.
CHILD = textwrap.dedent("""
    import json, os, sys, time, tolvane

    role, path, index, done, size = sys.argv[1:6]
    index, size = int(index), int(size)

    def value_of(writer, round_):
        return ("saved", writer, round_, bytes([(writer * 37 + round_) % 251]) * size)

    def name_of(value):
        if value == ("initial", b"i" * size):
            return "initial"
        if (isinstance(value, tuple) and len(value) == 4 and value[0] == "saved"
                and value == value_of(value[1], value[2])):
            return f"{value[1]}/{value[2]}"
        return "not a saved value: " + repr(value)[:80]

    sys.stdin.readline()  # start together with the others
    # The saves begin only once every loader is loading, so that the loads overlap them
    # however the children happen to be scheduled.
    loaders = int(sys.argv[7])
    if role == "save":
        deadline = time.monotonic() + 60
        while (not all(os.path.exists(f"{done}.loading{i}") for i in range(loaders))
               and time.monotonic() < deadline):
            time.sleep(0.001)
    errors, seen = [], {}
    for round_ in range(int(sys.argv[6])):
        try:
            if role == "save":
                tolvane.save_last_id(value_of(index, round_), path)
                continue
            name = name_of(tolvane.load_last_id(path))
            seen[name] = seen.get(name, 0) + 1
            if round_ == 0:
                open(f"{done}.loading{index}", "w").close()
        except BaseException as exc:
            errors.append(f"{type(exc).__name__}: {exc}")
        if role == "load" and os.path.exists(done):
            break
    print(json.dumps({"errors": errors, "seen": seen}))
""")


def start(role, path, index, done, rounds):
    return subprocess.Popen(
        [sys.executable, "-c", CHILD, role, str(path), str(index), str(done), str(PAYLOAD_SIZE),
         str(rounds), str(LOADERS)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def finish(children):
    reports = []
    try:
        for child in children:
            out, err = child.communicate(timeout=CHILD_TIMEOUT)
            assert child.returncode == 0, err
            reports.append(json.loads(out))
    finally:
        for child in children:
            if child.poll() is None:
                child.kill()
                child.wait()
    return reports


def test_loads_racing_saves_from_other_processes_find_whole_values(tmp_path):
    (tmp_path / "store").mkdir()
    path, done = tmp_path / "store" / "last_id.pkl", tmp_path / "writers-done"
    tolvane.save_last_id(("initial", b"i" * PAYLOAD_SIZE), str(path))
    writers = [start("save", path, w, done, SAVES_PER_WRITER) for w in range(WRITERS)]
    loaders = [start("load", path, i, done, MAX_LOADS) for i in range(LOADERS)]
    for child in writers + loaders:
        child.stdin.write("go\n")
        child.stdin.flush()
    written = finish(writers)
    done.touch()
    loaded = finish(loaders)

    assert [r["errors"] for r in written + loaded] == [[]] * (WRITERS + LOADERS)
    whole = {"initial"} | {f"{w}/{r}" for w in range(WRITERS) for r in range(SAVES_PER_WRITER)}
    seen = {}
    for report in loaded:
        for name, count in report["seen"].items():
            seen[name] = seen.get(name, 0) + count
    assert set(seen) <= whole, sorted(set(seen) - whole)
    # Once all saves are done, the file holds the last value of one of the writers.
    final = tolvane.load_last_id(str(path))
    assert final[0] == "saved" and final[2] == SAVES_PER_WRITER - 1
    # The loads overlapped the saves: they found values that later saves replaced.
    assert set(seen) - {"initial", f"{final[1]}/{final[2]}"}
    assert os.listdir(path.parent) == [path.name]


# Pickles a few MB of bytes, then a value whose reduction kills the process: by then the
# bytes have gone to the file that the save writes.
KILLED_SAVE = textwrap.dedent("""
    import os, signal, sys, tolvane

    class KillsTheProcess:
        def __reduce__(self):
            os.kill(os.getpid(), signal.SIGKILL)

    tolvane.save_last_id([b"k" * int(sys.argv[2]), KillsTheProcess()], sys.argv[1])
    print("the save returned", flush=True)
""")

TEMPORARY = re.compile(r"\.last_id-[0-9a-f]{16}\.tmp")


@pytest.mark.parametrize("earlier", [
    pytest.param(("previous id", 41), id="file-with-a-value"),
    pytest.param(None, id="no-file-yet"),
])
@pytest.mark.parametrize("size", [1 << 20, 4 << 20], ids=["1MB", "4MB"])
def test_save_killed_while_pickling_keeps_the_earlier_state(tmp_path, earlier, size):
    path = tmp_path / "last_id.pkl"
    if earlier is not None:
        tolvane.save_last_id(earlier, str(path))
        before = path.read_bytes()
    result = subprocess.run([sys.executable, "-c", KILLED_SAVE, str(path), str(size)],
                            capture_output=True, text=True, timeout=CHILD_TIMEOUT)
    assert result.returncode == -signal.SIGKILL, (result.returncode, result.stderr)
    assert result.stdout == ""
    if earlier is None:
        assert not path.exists()
        assert tolvane.load_last_id(str(path)) == "$"
    else:
        assert path.read_bytes() == before == pickle.dumps(earlier)
        assert tolvane.load_last_id(str(path)) == earlier
    # A killed save cannot clean up after itself: at most its temporary file is left.
    leftovers = [name for name in os.listdir(tmp_path) if name != path.name]
    assert len(leftovers) <= 1 and all(TEMPORARY.fullmatch(name) for name in leftovers), leftovers
