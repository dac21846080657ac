#!/usr/bin/env bash
# Runs the Python test suite against an extension built with AddressSanitizer and
# UndefinedBehaviorSanitizer. Fails on any test failure and on any sanitizer report, in the
# interpreter or in any child process it starts.
#   tools/sanitized_pytest.sh [pytest arguments...]
# Environment: PYTHON (default .venv/bin/python), BUILD_DIR (default build/py-asan), JOBS.
set -euo pipefail
cd "$(dirname "$0")/.."

python=${PYTHON:-$PWD/.venv/bin/python}
build=${BUILD_DIR:-build/py-asan}
jobs=${JOBS:-2}
logs=$PWD/$build/sanitizer-logs

cmake --preset py-asan -B "$build" -DPython_EXECUTABLE="$python" >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

# The interpreter is not instrumented, so the sanitizer runtimes must be loaded before it.
preload=$(g++ -print-file-name=libasan.so)
ubsan=$(g++ -print-file-name=libubsan.so)
if [[ $preload != /* || ! -e $preload ]]; then
  echo "sanitized_pytest: libasan.so not found (install the compiler's sanitizer runtimes)" >&2
  exit 2
fi
[[ $ubsan == /* && -e $ubsan ]] && preload="$preload:$ubsan"

rm -rf "$logs"
mkdir -p "$logs"
# A report goes to stderr and to a file per process under $logs, which is what is checked:
# a child process's report would otherwise be lost in captured output. CPython leaks at exit
# by design, so leak detection stays off (tools/valgrind_smoke.sh covers the module's leaks).
run_sanitized() {
  env LD_PRELOAD="$preload" PYTHONMALLOC=malloc PYTHONPATH="$PWD/$build/python" \
    ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:abort_on_error=0:allocator_may_return_null=1:exitcode=86:log_path=$logs/asan:log_exe_name=0" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=87:log_path=$logs/ubsan" \
    "$@"
}

reports() { compgen -G "$logs/*" >/dev/null; }

# Canary: a use-after-free through ctypes is caught by the sanitizer's memmove interceptor.
# If this does not produce a report, the runtime is not active and the run below proves nothing.
set +e
run_sanitized "$python" -c '
import ctypes
libc = ctypes.CDLL(None)
libc.malloc.restype = ctypes.c_void_p
libc.free.argtypes = [ctypes.c_void_p]
p = libc.malloc(16)
libc.free(p)
dst = ctypes.create_string_buffer(16)
ctypes.memmove(dst, p, 16)
' 2>/dev/null
canary=$?
set -e
if ((canary == 0)) || ! reports; then
  echo "sanitized_pytest: the sanitizer runtime is not active (canary status $canary, no report)" >&2
  exit 2
fi
rm -f "$logs"/*

# ovik.sim and ovik.run are plain Python over the module's public calls, which the rest of the
# suite drives here already; tuner, cluster and plant-server runs would only lengthen this run.
# The documentation's tests check the site (and start a browser), not the module. ovik.sim's
# closed loop in C++, the second module ovik._ovik_loop, has its own test file, run here too.
set +e
run_sanitized env OVIK_SKIP_SLOW=1 "$python" -m pytest -q -p no:cacheprovider --ignore=tests/python/sim \
  --ignore=tests/python/run --ignore=tests/python/docs tests/python "$@"
status=$?
run_sanitized env OVIK_SKIP_SLOW=1 "$python" -m pytest -q -p no:cacheprovider \
  tests/python/sim/test_compiled_loop.py "$@"
loop_status=$?
((status == 0 || status == 5)) && status=$loop_status
set -e

if reports; then
  echo "sanitized_pytest: sanitizer reports:" >&2
  for f in "$logs"/*; do
    echo "--- $f" >&2
    cat "$f" >&2
  done
  exit 1
fi
# pytest's 5 means no test ran, which is not a failure of the module.
if ((status != 0 && status != 5)); then
  echo "sanitized_pytest: pytest failed with status $status" >&2
  exit "$status"
fi
echo "sanitized_pytest: no sanitizer reports"
