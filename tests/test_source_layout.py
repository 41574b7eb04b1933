"""The C++ sources' shape: includes run one way, from start-up down to the runtime and the
CPython internals beneath it, and CPython's non-public interfaces stay in their own folder."""

import pathlib
import re
from collections import defaultdict

SOURCE = pathlib.Path(__file__).resolve().parent.parent / "src" / "tolvane"

# From the bottom up. A file may include files of its own folder and of lower layers only;
# the folders of one layer never include each other.
LAYERS = [
    ["host/internals"],
    ["host"],
    ["module/globals"],
    ["signer", "callbacks"],
    ["module/startup"],
]
RANK = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"([^"]+)"', re.M)
# Names that begin with _Py, the internal headers and the switch that opens them.
NON_PUBLIC = re.compile(r"\b_Py\w*|\bPy_BUILD_CORE\b|\binternal/pycore_\w+")
VERSION_GUARD = re.compile(r"^#if PY_VERSION_HEX < 0x030D0000 \|\| PY_VERSION_HEX >= 0x030E0000$", re.M)


def sources():
    """{path relative to src/tolvane: text} of every header and source file."""
    return {path.relative_to(SOURCE).as_posix(): path.read_text()
            for path in sorted(SOURCE.rglob("*")) if path.suffix in (".h", ".cpp")}


def folder(path):
    return path.rpartition("/")[0]


def include_graph():
    """{file: [project file it includes, ...]}; CPython's own headers are left out."""
    return {path: [target for target in INCLUDE.findall(text) if (SOURCE / target).is_file()]
            for path, text in sources().items()}


def find_circle(edges):
    """One circle of the directed graph {node: [node, ...]} as a list of nodes, or None."""
    done, path = set(), []

    def visit(node):
        if node in path:
            return path[path.index(node):] + [node]
        if node in done:
            return None
        path.append(node)
        for successor in edges.get(node, ()):
            circle = visit(successor)
            if circle:
                return circle
        path.pop()
        done.add(node)
        return None

    for node in sorted(edges):
        circle = visit(node)
        if circle:
            return circle
    return None


def test_every_source_file_sits_in_a_layer():
    assert sorted({folder(path) for path in sources()} - RANK.keys()) == []


def test_includes_run_downward_only():
    wrong = [f"{path} includes {target}"
             for path, targets in include_graph().items()
             for target in targets
             if folder(target) != folder(path)
             and RANK.get(folder(target), len(LAYERS)) >= RANK.get(folder(path), -1)]
    assert wrong == []


def test_includes_form_no_circle():
    files = include_graph()
    folders = defaultdict(set)
    for path, targets in files.items():
        folders[folder(path)].update(folder(target) for target in targets if folder(target) != folder(path))
    assert find_circle({node: sorted(successors) for node, successors in folders.items()}) is None
    assert find_circle(files) is None


def test_cpython_internals_stay_in_their_own_guarded_folder():
    texts = sources()
    outside = [f"{path}: {name}" for path, text in texts.items() if folder(path) != "host/internals"
               for name in NON_PUBLIC.findall(text)]
    unguarded = [path for path, text in texts.items()
                 if folder(path) == "host/internals" and not VERSION_GUARD.search(text)]
    assert (outside, unguarded) == ([], [])
