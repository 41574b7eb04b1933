# Two entry points for newcomers: `make demo` and `make test`. Each finds Python 3.13,
# makes a virtual environment, installs the package with its test extra, and runs.
SHELL := /bin/bash
VENV ?= .venv
ASAN_VENV ?= .venv-asan
PIP_FLAGS ?= --quiet --disable-pip-version-check
# A build tree of its own (BUILD_DIR=build/mine) lets several checkouts build side by side.
BUILD_DIR ?=
# WERROR=ON makes every compiler warning an error; CI sets it for both builds. Passed on every
# install, so a value never lingers in a build tree's CMake cache.
WERROR ?= OFF
WERROR_FLAG = -Ccmake.define.TOLVANE_WERROR=$(WERROR)

.PHONY: demo test test-asan bench venv clean

venv:
	@py=$$(scripts/find-python313) || exit 1; \
	if [ ! -x $(VENV)/bin/python ]; then "$$py" -m venv $(VENV) || exit 1; fi; \
	$(VENV)/bin/python -m pip install $(PIP_FLAGS) ".[test]" $(WERROR_FLAG) $(if $(BUILD_DIR),-Cbuild-dir=$(BUILD_DIR))

demo: venv
	$(VENV)/bin/python examples/demo.py

test: venv
	$(VENV)/bin/python -m pytest

# The suite again against an AddressSanitizer + UBSan build of the extension, in its own
# environment and build tree so the instrumented module never shadows the normal one.
test-asan:
	@py=$$(scripts/find-python313) || exit 1; \
	if [ ! -x $(ASAN_VENV)/bin/python ]; then "$$py" -m venv $(ASAN_VENV) || exit 1; fi; \
	$(ASAN_VENV)/bin/python -m pip install $(PIP_FLAGS) ".[test]" \
	    -Cbuild-dir=build/asan -Ccmake.define.TOLVANE_SANITIZE=ON $(WERROR_FLAG) \
	    -Ccmake.build-type=Debug -Cinstall.strip=false
	LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libubsan.so)" \
	PYTHONMALLOC=malloc \
	ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	$(ASAN_VENV)/bin/python -m pytest -x -p no:cacheprovider

bench: venv
	$(VENV)/bin/python bench/bench_signer.py

clean:
	rm -rf build $(VENV) $(ASAN_VENV)
