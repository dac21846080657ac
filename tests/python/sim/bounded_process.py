"""Code run by a fresh interpreter under a memory cap, for the refusals that must come before an
input exhausts memory."""

import os
import resource
import subprocess
import sys


def run_bounded(code: str, memory_bytes: int = 2 * 2**30, timeout: float = 120.0) -> "subprocess.CompletedProcess[str]":
    """``code`` run by a fresh interpreter whose address space is capped at ``memory_bytes``: an
    input that would exhaust memory must be refused before it tries. The timeout is generous:
    it bounds a hang, it is no measure of speed."""

    def cap() -> None:
        resource.setrlimit(resource.RLIMIT_AS, (memory_bytes, memory_bytes))

    # This interpreter's path: the package under test and the tests' support modules.
    environment = {**os.environ, "OPENBLAS_NUM_THREADS": "1", "OMP_NUM_THREADS": "1",
                   "PYTHONPATH": os.pathsep.join(path for path in sys.path if path)}
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=timeout,
                          preexec_fn=cap, env=environment)

