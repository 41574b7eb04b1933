"""The last-id store: save_last_id / load_last_id.

Expected file contents come from the standard library's own pickle.dumps (the file holds
exactly what pickle.dump writes with its default protocol); expected errors of `open` come
from calling the host's open under the same conditions. Failures of the disk and of
permissions are simulated (a replaced builtins.open or stream, a replaced function of the
host's os module, a dropped effective uid), since CI runs as root."""

import builtins
import contextlib
import errno
import io
import os
import pathlib
import pickle
import re
import stat
import sys
import tempfile
import threading
import types

import pytest

import tolvane
from support import assert_no_block_growth, module_entries, raising

REAL_OPEN = builtins.open

SAVE_WITH, SAVE_DUMP = 220, 221
LOAD_EXISTS, LOAD_WITH, LOAD_BODY = 224, 226, 227


def contents(path):
    with REAL_OPEN(path, "rb") as f:
        return f.read()


class Unpicklable:
    """pickle refuses it: its reduction raises."""

    def __init__(self, exc=None):
        self.exc = exc or pickle.PicklingError("refused on purpose")

    def __reduce__(self):
        raise self.exc


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


@pytest.fixture
def stored(workdir):
    """A last-id file that already holds a value, so a failed save can show it survives."""
    path = workdir / "last_id.pkl"
    path.write_bytes(pickle.dumps("previous id"))
    return path


def assert_untouched(stored):
    """The earlier value is intact and no temporary file was left beside it."""
    assert contents(stored) == pickle.dumps("previous id")
    assert sorted(os.listdir(stored.parent)) == [stored.name]


class Manager:
    """What a replaced builtins.open returns: enters as the real file object (or a stream
    built on it) and records every __exit__ call with the handled exception at that time."""

    def __init__(self, real, log, stream=None, exit_result=None, exit_raises=None):
        self.real, self.log, self.stream = real, log, stream
        self.exit_result, self.exit_raises = exit_result, exit_raises

    def __enter__(self):
        self.real.__enter__()
        return self.stream(self.real) if self.stream else self.real

    def __exit__(self, exc_type, exc, tb):
        self.log.exits.append(
            (exc_type, exc, sys.exception(), module_entries(exc) if exc is not None else None)
        )
        self.real.__exit__(exc_type, exc, tb)
        if self.exit_raises is not None:
            raise self.exit_raises
        return self.exit_result


@pytest.fixture
def replaced_open(monkeypatch):
    """Installs a builtins.open that wraps the real one; returns a log of its calls.
    Calling log.configure(...) sets what the next managers do."""

    class Log:
        def __init__(self):
            self.calls, self.exits, self.options = [], [], {}

        def configure(self, **options):
            self.options = options

    log = Log()

    def fake_open(*args, **kwargs):
        log.calls.append((args, kwargs))
        return Manager(REAL_OPEN(*args, **kwargs), log, **log.options)

    monkeypatch.setattr(builtins, "open", fake_open)
    return log


ROUND_TRIP_VALUES = [
    pytest.param(12345, id="an-int"),
    pytest.param(2**100 + 7, id="a-big-int"),
    pytest.param("task-42", id="a-text"),
    pytest.param("\u00e9t\u00e9 \U0001f600", id="non-ascii-text"),
    pytest.param(b"\x00\xff", id="bytes"),
    pytest.param(1.5, id="a-float"),
    pytest.param({"id": [1, (2, 3)], "ok": True}, id="nested-containers"),
    pytest.param({1, 2, 3}, id="a-set"),
    pytest.param(None, id="none-reads-back-as-none"),
    pytest.param("$", id="stored-marker-reads-back-as-the-marker"),
]


@pytest.mark.parametrize("value", ROUND_TRIP_VALUES)
def test_saved_value_reads_back_equal(workdir, value):
    assert tolvane.save_last_id(value, "id.pkl") is None
    assert contents(workdir / "id.pkl") == pickle.dumps(value)
    assert tolvane.load_last_id("id.pkl") == value
    assert os.listdir(workdir) == ["id.pkl"]


def test_default_file_is_last_id_pkl_in_the_working_directory(workdir):
    tolvane.save_last_id(7)
    assert contents(workdir / "last_id.pkl") == pickle.dumps(7)
    assert tolvane.load_last_id() == 7


def test_second_save_leaves_only_the_second_value(workdir):
    tolvane.save_last_id(["a", "much", "longer", "first", "value"] * 10)
    tolvane.save_last_id(2)
    assert contents(workdir / "last_id.pkl") == pickle.dumps(2)
    assert tolvane.load_last_id() == 2


def test_nothing_there_gives_the_marker_and_creates_nothing(workdir):
    assert tolvane.load_last_id() == "$"
    assert tolvane.load_last_id("missing.pkl") == "$"
    assert os.listdir(workdir) == []


def test_directory_at_the_file_name_fails_in_open(workdir):
    (workdir / "last_id.pkl").mkdir()
    with pytest.raises(IsADirectoryError) as load_error:
        tolvane.load_last_id()
    assert module_entries(load_error.value) == [("load_last_id", LOAD_WITH)]
    with pytest.raises(IsADirectoryError) as save_error:
        tolvane.save_last_id(1)
    assert module_entries(save_error.value) == [("save_last_id", SAVE_WITH)]
    assert os.listdir(workdir / "last_id.pkl") == []


def test_empty_file_fails_in_pickle_load_after_the_file_is_closed(workdir, replaced_open):
    (workdir / "last_id.pkl").write_bytes(b"")
    with pytest.raises(EOFError) as info:
        tolvane.load_last_id()
    assert module_entries(info.value) == [("load_last_id", LOAD_BODY)]
    [(exc_type, exc, _, _)] = replaced_open.exits
    assert exc is info.value and exc_type is EOFError


def test_refused_value_fails_at_the_dump_and_keeps_the_stored_value(stored):
    with pytest.raises(pickle.PicklingError) as info:
        tolvane.save_last_id(Unpicklable())
    assert module_entries(info.value) == [("save_last_id", SAVE_DUMP)]
    assert_untouched(stored)
    assert tolvane.load_last_id() == "previous id"


def test_refused_value_for_a_new_file_leaves_nothing(workdir):
    with pytest.raises(pickle.PicklingError):
        tolvane.save_last_id(Unpicklable(), "new.pkl")
    assert os.listdir(workdir) == []
    assert tolvane.load_last_id("new.pkl") == "$"


def test_keyboard_interrupt_in_the_dump_passes_on_and_keeps_the_stored_value(stored):
    with pytest.raises(KeyboardInterrupt) as info:
        tolvane.save_last_id(Unpicklable(KeyboardInterrupt()))
    assert module_entries(info.value) == [("save_last_id", SAVE_DUMP)]
    assert_untouched(stored)


class TestMissingPickle:
    @pytest.fixture(autouse=True)
    def without_pickle(self, monkeypatch):
        monkeypatch.delattr(tolvane, "pickle")
        assert not hasattr(builtins, "pickle")

    def check_name_error(self, info, function, line):
        assert type(info.value) is NameError
        assert info.value.args == ("name 'pickle' is not defined",)
        assert info.value.name is None
        assert module_entries(info.value) == [(function, line)]

    def test_save_exits_the_file_and_raises_at_the_dump(self, stored, replaced_open):
        with pytest.raises(NameError) as info:
            tolvane.save_last_id(1)
        self.check_name_error(info, "save_last_id", SAVE_DUMP)
        assert [exc for _, exc, _, _ in replaced_open.exits] == [info.value]
        assert_untouched(stored)

    def test_load_exits_the_file_and_raises_at_the_load(self, stored, replaced_open):
        with pytest.raises(NameError) as info:
            tolvane.load_last_id()
        self.check_name_error(info, "load_last_id", LOAD_BODY)
        assert [exc for _, exc, _, _ in replaced_open.exits] == [info.value]

    def test_load_of_nothing_still_gives_the_marker(self, workdir, replaced_open):
        assert tolvane.load_last_id() == "$"
        assert replaced_open.calls == []


def test_suppressing_exit_makes_both_functions_return_none(stored, replaced_open):
    replaced_open.configure(exit_result=1)
    assert tolvane.save_last_id(Unpicklable()) is None
    assert_untouched(stored)
    stored.write_bytes(b"")
    assert tolvane.load_last_id() is None
    assert [exc_type for exc_type, _, _, _ in replaced_open.exits] == [pickle.PicklingError, EOFError]


def test_exit_sees_the_body_exception_as_handled_and_the_old_one_comes_back(stored, replaced_open):
    outer = LookupError("handled by the caller")
    try:
        raise outer
    except LookupError:
        with pytest.raises(pickle.PicklingError) as info:
            tolvane.save_last_id(Unpicklable())
        assert sys.exception() is outer
    assert sys.exception() is None
    [(exc_type, exc, handled, entries)] = replaced_open.exits
    assert exc is info.value and handled is info.value
    # The body's entry is on the exception before __exit__ runs, and it stays the only one.
    assert entries == [("save_last_id", SAVE_DUMP)]
    assert module_entries(info.value) == [("save_last_id", SAVE_DUMP)]


def test_generator_does_not_keep_the_callers_handled_exception(stored):
    def body():
        try:
            tolvane.save_last_id(Unpicklable())
        except pickle.PicklingError:
            pass
        yield
        yield sys.exception()

    try:
        raise LookupError("handled while the generator first runs")
    except LookupError:
        steps = body()
        next(steps)
    assert next(steps) is None


EXIT_FAILURES = [
    pytest.param(Unpicklable(), SAVE_DUMP, id="exit-raising-after-the-body-failed-replaces-its-error"),
    pytest.param(1, None, id="exit-raising-on-the-normal-way-out"),
]


@pytest.mark.parametrize("value, body_line", EXIT_FAILURES)
def test_error_of_exit_passes_on_at_the_with_line(stored, replaced_open, value, body_line):
    failure = RuntimeError("close failed")
    replaced_open.configure(exit_raises=failure)
    with pytest.raises(RuntimeError) as info:
        tolvane.save_last_id(value)
    assert info.value is failure
    assert module_entries(info.value) == [("save_last_id", SAVE_WITH)]
    if body_line is not None:
        assert isinstance(info.value.__context__, pickle.PicklingError)
    assert_untouched(stored)


def test_failing_truth_test_of_the_exit_result_passes_on(stored, replaced_open):
    class NoTruth:
        def __bool__(self):
            raise ValueError("no truth value")

    replaced_open.configure(exit_result=NoTruth())
    with pytest.raises(ValueError, match="no truth value") as info:
        tolvane.save_last_id(Unpicklable())
    assert module_entries(info.value) == [("save_last_id", SAVE_WITH)]
    assert isinstance(info.value.__context__, pickle.PicklingError)
    assert_untouched(stored)


class NoExit:
    entered = 0

    def __enter__(self):
        type(self).entered += 1
        return self


class NoEnter:
    def __exit__(self, *exc_info):
        raise AssertionError("__exit__ must not run without __enter__")


class EnterOnInstanceOnly:
    """Special methods are looked up on the type: these instance attributes do not count."""

    def __init__(self):
        self.__enter__ = lambda: self
        self.__exit__ = lambda *a: None


PROTOCOL_ERRORS = [
    pytest.param(NoExit, "'NoExit' object does not support the context manager protocol "
                 "(missed __exit__ method)", id="type-without-exit"),
    pytest.param(NoEnter, "'NoEnter' object does not support the context manager protocol",
                 id="type-without-enter"),
    pytest.param(EnterOnInstanceOnly, "'EnterOnInstanceOnly' object does not support the "
                 "context manager protocol", id="methods-on-the-instance-only"),
]


@pytest.mark.parametrize("file_type, message", PROTOCOL_ERRORS)
@pytest.mark.parametrize(
    "call, line",
    [
        pytest.param(lambda: tolvane.save_last_id(1), SAVE_WITH, id="save"),
        pytest.param(lambda: tolvane.load_last_id(), LOAD_WITH, id="load"),
    ],
)
def test_file_object_without_the_protocol(stored, monkeypatch, file_type, message, call, line):
    NoExit.entered = 0
    monkeypatch.setattr(builtins, "open", lambda *args: file_type())
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
    assert [entry[1] for entry in module_entries(info.value)] == [line]
    assert NoExit.entered == (1 if file_type is NoExit else 0)
    assert_untouched(stored)


class FullDiskStream:
    """A stream on the real file whose `failing` method reports a full disk."""

    failing = "write"

    def __init__(self, real):
        self.real = real

    def __getattr__(self, name):
        if name == self.failing:
            def fail(*args):
                raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
            return fail
        return getattr(self.real, name)


def failing_stream(method):
    return type(f"FullOn_{method}", (FullDiskStream,), {"failing": method})


def _raise_eio(*args, **kwargs):
    raise OSError(errno.EIO, os.strerror(errno.EIO))


DISK_FAILURES = [
    pytest.param("stream", "write", SAVE_DUMP, id="write-hits-a-full-disk"),
    pytest.param("stream", "flush", SAVE_WITH, id="flush-hits-a-full-disk"),
    pytest.param("os", "fsync", SAVE_WITH, id="fsync-fails"),
    pytest.param("os", "chmod", SAVE_WITH, id="copying-the-permission-bits-fails"),
    pytest.param("os", "replace", SAVE_WITH, id="replace-fails"),
]


@pytest.mark.parametrize("where, name, line", DISK_FAILURES)
def test_failed_save_keeps_the_stored_value(stored, replaced_open, monkeypatch, where, name, line):
    if where == "stream":
        replaced_open.configure(stream=failing_stream(name))
    else:
        monkeypatch.setattr(os, name, _raise_eio)
    with pytest.raises(OSError) as info:
        tolvane.save_last_id("new id")
    assert info.value.errno in (errno.ENOSPC, errno.EIO)
    assert module_entries(info.value) == [("save_last_id", line)]
    assert len(replaced_open.exits) == 1  # the file was closed before the error passed on
    assert_untouched(stored)


def test_failed_removal_of_the_temporary_file_does_not_hide_the_first_error(stored, monkeypatch):
    replace_error = OSError(errno.EXDEV, "first")

    def failing_replace(*args):
        raise replace_error

    monkeypatch.setattr(os, "replace", failing_replace)
    monkeypatch.setattr(os, "unlink", _raise_eio)
    with pytest.raises(OSError) as info:
        tolvane.save_last_id("new id")
    assert info.value is replace_error
    monkeypatch.undo()
    leftovers = [name for name in os.listdir(stored.parent) if name != stored.name]
    assert len(leftovers) == 1
    assert contents(stored) == pickle.dumps("previous id")
    assert contents(stored.parent / leftovers[0]) == pickle.dumps("new id")


def test_save_is_synced_before_the_replace(stored, monkeypatch):
    events = []
    real_fsync, real_replace = os.fsync, os.replace
    monkeypatch.setattr(os, "fsync", lambda fd: (events.append("fsync"), real_fsync(fd))[1])
    monkeypatch.setattr(os, "replace", lambda a, b: (events.append("replace"), real_replace(a, b))[1])
    tolvane.save_last_id("new id")
    assert events == ["fsync", "replace"]


# --- a save replaces the target only with what demonstrably went into its temporary file ----

TEMPORARY_NAME = re.compile(r"\.last_id-[0-9a-f]{16}\.tmp")


def _in_memory(name, mode, elsewhere):
    return io.BytesIO()


def _redirected(name, mode, elsewhere):
    return REAL_OPEN(elsewhere, mode)


@pytest.mark.parametrize("make_file", [_in_memory, _redirected], ids=["in-memory-file", "redirected-name"])
def test_open_that_writes_elsewhere_leaves_the_target_as_it_was(stored, tmp_path_factory, monkeypatch,
                                                                make_file):
    elsewhere = tmp_path_factory.mktemp("elsewhere") / "other.pkl"
    names = []

    def fake_open(name, mode):
        names.append(name)
        return make_file(name, mode, elsewhere)

    monkeypatch.setattr(builtins, "open", fake_open)
    assert tolvane.save_last_id("new id") is None
    monkeypatch.undo()
    # `open` is handed the temporary file's name, beside the target.
    [name] = names
    assert os.path.dirname(name) == str(stored.parent)
    assert TEMPORARY_NAME.fullmatch(os.path.basename(name))
    assert_untouched(stored)
    assert tolvane.load_last_id(str(stored)) == "previous id"
    if make_file is _redirected:
        assert contents(elsewhere) == pickle.dumps("new id")


# --- no room for a temporary file: refused, the stored value kept ---------------------------

@pytest.mark.parametrize("code", [errno.EACCES, errno.ENOSPC], ids=errno.errorcode.get)
@pytest.mark.parametrize("value", [pytest.param("new id", id="good-value"),
                                   pytest.param(Unpicklable(), id="value-pickle-refuses")])
def test_temporary_file_that_cannot_be_made_refuses_the_save(stored, replaced_open, monkeypatch, code, value):
    real_os_open = os.open

    def refusing_os_open(path, *args, **kwargs):
        if TEMPORARY_NAME.fullmatch(os.path.basename(os.fsdecode(path))):
            raise OSError(code, os.strerror(code), path)
        return real_os_open(path, *args, **kwargs)

    monkeypatch.setattr(os, "open", refusing_os_open)
    with pytest.raises(OSError) as info:
        tolvane.save_last_id(value)
    assert info.value.errno == code
    assert module_entries(info.value) == [("save_last_id", SAVE_WITH)]
    assert replaced_open.calls == []  # the target was never opened, so never truncated
    monkeypatch.undo()
    assert_untouched(stored)


# --- owner and permission bits, before the first byte ----------------------------------------

class Snoop:
    """Pickles as None, and records what the temporary file looks like while pickle runs."""

    def __init__(self, directory):
        self.directory, self.seen = directory, []

    def __reduce__(self):
        for name in os.listdir(self.directory):
            if TEMPORARY_NAME.fullmatch(name):
                st = os.stat(os.path.join(self.directory, name))
                self.seen.append((stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid))
        return (type(None), ())


@pytest.fixture
def foreign_owner():
    """The owner a target is given: another user where the process may give files away."""
    return (65534, 65534) if os.geteuid() == 0 else (os.geteuid(), os.getegid())


@pytest.mark.parametrize("mode", [0o600, 0o640, 0o4750], ids=oct)
def test_temporary_file_has_the_targets_owner_and_bits_while_pickle_writes(stored, umask_022, foreign_owner,
                                                                            mode):
    os.chown(stored, *foreign_owner)
    stored.chmod(mode)
    snoop = Snoop(stored.parent)
    tolvane.save_last_id(snoop)
    assert snoop.seen == [(mode, *foreign_owner)]
    st = stored.stat()
    assert (stat.S_IMODE(st.st_mode), st.st_uid, st.st_gid) == (mode, *foreign_owner)
    assert pickle.loads(contents(stored)) is None


def test_owner_that_cannot_be_set_leaves_the_saver_owning_the_file(stored, umask_022, foreign_owner,
                                                                    monkeypatch):
    os.chown(stored, *foreign_owner)
    stored.chmod(0o600)
    attempts = []

    def refusing_chown(*args, **kwargs):
        attempts.append(args[1:])
        raise PermissionError(errno.EPERM, os.strerror(errno.EPERM))

    monkeypatch.setattr(os, "chown", refusing_chown)
    tolvane.save_last_id("new id")
    monkeypatch.undo()
    assert attempts  # it was tried, then the save went on
    st = stored.stat()
    assert (stat.S_IMODE(st.st_mode), st.st_uid) == (0o600, os.geteuid())
    assert pickle.loads(contents(stored)) == "new id"


class TestSymbolicLinks:
    def test_save_writes_through_a_link_in_another_directory(self, tmp_path, replaced_open):
        (tmp_path / "real").mkdir()
        (tmp_path / "links").mkdir()
        target = tmp_path / "real" / "id.pkl"
        target.write_bytes(pickle.dumps("old"))
        link = tmp_path / "links" / "id.pkl"
        link.symlink_to(target)
        tolvane.save_last_id("new", str(link))
        assert link.is_symlink() and link.resolve() == target
        assert contents(target) == pickle.dumps("new")
        assert tolvane.load_last_id(str(link)) == "new"
        # The new content was written beside the target, so the rename stayed inside it.
        [(save_args, _), _] = replaced_open.calls
        assert os.path.dirname(save_args[0]) == str(target.parent)
        assert os.listdir(tmp_path / "links") == ["id.pkl"]
        assert os.listdir(tmp_path / "real") == ["id.pkl"]

    def test_dangling_link_gets_its_target_created(self, tmp_path):
        link = tmp_path / "link.pkl"
        link.symlink_to(tmp_path / "target.pkl")
        tolvane.save_last_id(5, str(link))
        assert link.is_symlink()
        assert contents(tmp_path / "target.pkl") == pickle.dumps(5)


@pytest.fixture
def umask_022():
    old = os.umask(0o022)
    yield
    os.umask(old)


@pytest.mark.parametrize("mode", [0o600, 0o640, 0o604, 0o755, 0o444], ids=oct)
def test_permission_bits_of_the_target_are_kept(workdir, umask_022, mode):
    path = workdir / "last_id.pkl"
    path.write_bytes(b"old")
    path.chmod(mode)
    tolvane.save_last_id(1)
    assert stat.S_IMODE(path.stat().st_mode) == mode


def test_new_file_gets_the_mode_that_creation_gives(workdir, umask_022):
    tolvane.save_last_id(1)
    assert stat.S_IMODE((workdir / "last_id.pkl").stat().st_mode) == 0o666 & ~0o022


class BytesPathLike:
    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return os.fsencode(self.path)


FILENAME_KINDS = [
    pytest.param(str, str, id="text"),
    pytest.param(os.fsencode, bytes, id="bytes"),
    pytest.param(pathlib.Path, str, id="pathlib-path"),
    pytest.param(BytesPathLike, bytes, id="path-like-giving-bytes"),
]


@pytest.mark.parametrize("make, path_type", FILENAME_KINDS)
def test_file_name_kinds(workdir, replaced_open, make, path_type):
    filename = make(str(workdir / "id.pkl"))
    tolvane.save_last_id({"n": 1}, filename)
    assert contents(workdir / "id.pkl") == pickle.dumps({"n": 1})
    assert tolvane.load_last_id(filename) == {"n": 1}
    [(save_args, _), (load_args, _)] = replaced_open.calls
    assert type(save_args[0]) is path_type and save_args[1] == "wb"
    assert load_args == (filename, "rb")
    assert os.listdir(workdir) == ["id.pkl"]


class TestDirectWrite:
    """A descriptor or a non-regular file is written as open gives it, with no temporary file."""

    @pytest.fixture(autouse=True)
    def no_replace(self, monkeypatch):
        # Run as root, a save that wrongly went through a temporary file would rename it over
        # the device itself: refuse every replace here so such a fault fails safely.
        def refuse(*args):
            raise AssertionError(f"os.replace{args} in a direct write")

        monkeypatch.setattr(os, "replace", refuse)

    def test_descriptor(self, workdir, replaced_open):
        fd = os.open(workdir / "id.pkl", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        tolvane.save_last_id([1, 2], fd)
        assert replaced_open.calls == [((fd, "wb"), {})]
        assert contents(workdir / "id.pkl") == pickle.dumps([1, 2])
        assert os.listdir(workdir) == ["id.pkl"]

    def test_dev_null_and_a_link_to_it(self, workdir, replaced_open):
        (workdir / "null").symlink_to("/dev/null")
        tolvane.save_last_id(1, "/dev/null")
        tolvane.save_last_id(1, "null")
        assert [args for args, _ in replaced_open.calls] == [("/dev/null", "wb"), ("null", "wb")]
        assert stat.S_ISCHR(os.stat("/dev/null").st_mode)
        assert (workdir / "null").is_symlink() and os.listdir(workdir) == ["null"]

    @pytest.mark.skipif(not os.path.exists("/dev/full"), reason="no /dev/full here")
    def test_dev_full_reports_the_full_disk_when_the_file_closes(self):
        with pytest.raises(OSError) as info:
            tolvane.save_last_id(1, "/dev/full")
        assert info.value.errno == errno.ENOSPC
        assert module_entries(info.value) == [("save_last_id", SAVE_WITH)]

    def test_fifo(self, workdir):
        fifo = workdir / "pipe"
        os.mkfifo(fifo)
        received = []
        reader = threading.Thread(target=lambda: received.append(contents(fifo)), daemon=True)
        reader.start()
        tolvane.save_last_id({"via": "fifo"}, str(fifo))
        reader.join(timeout=10)
        assert received == [pickle.dumps({"via": "fifo"})]
        assert os.listdir(workdir) == ["pipe"]


def _loop(workdir):
    os.symlink("loop-b", workdir / "loop-a")
    os.symlink("loop-a", workdir / "loop-b")
    return "loop-a"


def _file_then_slash(workdir):
    (workdir / "plain").write_bytes(b"x")
    return "plain/"


UNWRITABLE_NAMES = [
    pytest.param(lambda workdir: "", id="empty-name"),
    pytest.param(lambda workdir: "newdir/", id="name-ending-in-a-slash"),
    pytest.param(lambda workdir: b"newdir/", id="bytes-name-ending-in-a-slash"),
    pytest.param(_file_then_slash, id="regular-file-followed-by-a-slash"),
    pytest.param(lambda workdir: "no/such/dir/id.pkl", id="missing-directory"),
    pytest.param(_loop, id="loop-of-links"),
]


@pytest.mark.parametrize("make_name", UNWRITABLE_NAMES)
def test_name_that_open_refuses_gives_the_error_of_open(workdir, make_name):
    name = make_name(workdir)
    before = sorted(os.listdir(workdir))
    with pytest.raises(OSError) as expected:
        REAL_OPEN(name, "wb")
    with pytest.raises(OSError) as info:
        tolvane.save_last_id(1, name)
    assert (type(info.value), str(info.value)) == (type(expected.value), str(expected.value))
    assert module_entries(info.value) == [("save_last_id", SAVE_WITH)]
    assert sorted(os.listdir(workdir)) == before


def test_module_globals_named_open_and_os_change_nothing(workdir, monkeypatch):
    def must_not_be_called(*args):
        raise AssertionError("the module's own global was used")

    monkeypatch.setattr(tolvane, "open", must_not_be_called, raising=False)
    monkeypatch.setattr(tolvane, "os", must_not_be_called)
    tolvane.save_last_id(3)
    assert tolvane.load_last_id() == 3


def test_replaced_exists_on_the_host_path_module_is_used_from_the_next_call(stored, monkeypatch):
    assert tolvane.load_last_id() == "previous id"
    seen = []
    monkeypatch.setattr(os.path, "exists", lambda p: seen.append(p) or 0)
    assert tolvane.load_last_id() == "$"
    assert seen == ["last_id.pkl"]


def test_failing_exists_passes_on_at_its_line(workdir, monkeypatch):
    monkeypatch.setattr(os.path, "exists", lambda p: 1 / 0)
    with pytest.raises(ZeroDivisionError) as info:
        tolvane.load_last_id()
    assert module_entries(info.value) == [("load_last_id", LOAD_EXISTS)]


@contextlib.contextmanager
def unprivileged():
    """Runs the block without root's power over permission bits (none needed otherwise)."""
    if os.geteuid() != 0:
        yield
        return
    try:
        os.seteuid(65534)
    except PermissionError:
        pytest.skip("cannot drop the effective uid here")
    try:
        yield
    finally:
        os.seteuid(0)


@pytest.fixture
def shared_dir():
    """A directory an unprivileged uid can reach (pytest's own tmp tree is root-only)."""
    path = pathlib.Path(tempfile.mkdtemp(prefix="last-id-"))
    path.chmod(0o777)
    yield path
    for child in path.iterdir():
        child.unlink()
    path.rmdir()


def expected_open_error(path):
    with pytest.raises(PermissionError) as info:
        REAL_OPEN(path, "wb")
    return info.value


class TestRefusedTarget:
    def test_read_only_file_in_a_writable_directory(self, shared_dir):
        target = shared_dir / "id.pkl"
        target.write_bytes(pickle.dumps("previous id"))
        target.chmod(0o444)
        with unprivileged():
            expected = expected_open_error(str(target))
            with pytest.raises(PermissionError) as info:
                tolvane.save_last_id("new id", str(target))
        assert (info.value.errno, info.value.filename, str(info.value)) == (
            expected.errno, expected.filename, str(expected))
        assert module_entries(info.value) == [("save_last_id", SAVE_WITH)]
        assert_untouched(target)

    def test_writable_file_in_a_read_only_directory_is_refused_and_kept(self, shared_dir):
        # No temporary file can be made beside it. Writing the target in place would lose
        # the stored value should the save fail, so the save is refused instead.
        target = shared_dir / "id.pkl"
        target.write_bytes(pickle.dumps("previous id"))
        target.chmod(0o666)
        shared_dir.chmod(0o755)
        with unprivileged():
            with pytest.raises(PermissionError) as info:
                tolvane.save_last_id("new id", str(target))
        assert info.value.errno == errno.EACCES
        assert os.path.dirname(info.value.filename) == str(shared_dir)
        assert module_entries(info.value) == [("save_last_id", SAVE_WITH)]
        assert_untouched(target)

    def test_new_file_in_a_read_only_directory(self, shared_dir):
        shared_dir.chmod(0o755)
        target = shared_dir / "id.pkl"
        with unprivileged():
            expected = expected_open_error(str(target))
            with pytest.raises(PermissionError) as info:
                tolvane.save_last_id("new id", str(target))
        assert str(info.value) == str(expected)
        assert module_entries(info.value) == [("save_last_id", SAVE_WITH)]
        assert os.listdir(shared_dir) == []


def _leak_cases(root, monkeypatch):
    """Small named calls over the main and the error paths, each run in its own directory."""
    stored = root / "stored.pkl"
    stored.write_bytes(pickle.dumps("previous id"))
    empty = root / "empty.pkl"
    empty.write_bytes(b"")
    (root / "dir").mkdir()
    (root / "link.pkl").symlink_to(stored)
    fd_target = str(root / "fd.pkl")

    def save_and_load():
        tolvane.save_last_id({"id": 1}, str(stored))
        tolvane.load_last_id(str(stored))

    def save_bytes_path_through_a_link():
        tolvane.save_last_id(1, os.fsencode(root / "link.pkl"))

    def save_to_a_descriptor():
        tolvane.save_last_id(1, os.open(fd_target, os.O_WRONLY | os.O_CREAT, 0o600))

    def load_nothing():
        tolvane.load_last_id(str(root / "missing.pkl"))

    def load_suppressed():
        log = types.SimpleNamespace(exits=[])
        with _patched(monkeypatch, builtins, "open",
                      lambda *a: Manager(REAL_OPEN(*a), log, exit_result=True)):
            tolvane.load_last_id(str(empty))

    def failing_replace():
        with _patched(monkeypatch, os, "replace", _raise_eio):
            tolvane.save_last_id(1, str(stored))

    def missing_pickle():
        with _patched(monkeypatch, tolvane, "pickle", None, delete=True):
            tolvane.load_last_id(str(stored))

    def no_exit():
        with _patched(monkeypatch, builtins, "open", lambda *a: NoExit()):
            tolvane.save_last_id(1, str(stored))

    def open_writes_elsewhere():
        with _patched(monkeypatch, builtins, "open", lambda *a: io.BytesIO()):
            tolvane.save_last_id(1, str(stored))

    real_os_open = os.open

    def no_room_for_a_temporary_file():
        def refusing(path, *args):
            if TEMPORARY_NAME.fullmatch(os.path.basename(os.fsdecode(path))):
                raise OSError(errno.ENOSPC, "full")
            return real_os_open(path, *args)
        with _patched(monkeypatch, os, "open", refusing):
            tolvane.save_last_id(1, str(stored))

    return [
        save_and_load,
        save_bytes_path_through_a_link,
        save_to_a_descriptor,
        load_nothing,
        load_suppressed,
        raising(pickle.PicklingError, lambda: tolvane.save_last_id(Unpicklable(), str(stored))),
        raising(EOFError, lambda: tolvane.load_last_id(str(empty))),
        raising(IsADirectoryError, lambda: tolvane.load_last_id(str(root / "dir"))),
        raising(OSError, failing_replace),
        raising(NameError, missing_pickle),
        raising(TypeError, no_exit),
        open_writes_elsewhere,
        raising(OSError, no_room_for_a_temporary_file),
    ]


@contextlib.contextmanager
def _patched(monkeypatch, target, name, value, delete=False):
    with monkeypatch.context() as m:
        if delete:
            m.delattr(target, name)
        else:
            m.setattr(target, name, value)
        yield


LEAK_CASE_NAMES = [
    "save_and_load", "save_bytes_path_through_a_link", "save_to_a_descriptor", "load_nothing",
    "load_suppressed", "refused_value", "empty_file", "directory", "failing_replace",
    "missing_pickle", "no_exit", "open_writes_elsewhere", "no_room_for_a_temporary_file",
]


@pytest.mark.parametrize("index", range(len(LEAK_CASE_NAMES)), ids=LEAK_CASE_NAMES)
def test_no_block_growth(tmp_path, monkeypatch, index):
    # fsync makes thousands of saves slow and leaks nothing of ours; keep the call, drop the wait.
    monkeypatch.setattr(os, "fsync", lambda fd: None)
    case = _leak_cases(tmp_path, monkeypatch)[index]
    assert_no_block_growth(case, warmup=50, repeat=1000)
