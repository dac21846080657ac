"""Checkpoints: resumed exactly, written atomically, refused when foreign."""

import os

import pytest

from ovik.run import checkpoint
from ovik.run.controller import LoopController

# Constant stretches make the input increments vanish, which resets the estimate.
MEASUREMENTS = [0.1 * k for k in range(12)] + [1.0] * 6 + [0.4, 0.9, -0.3, 0.5, 0.5, 0.5, 0.8]


def test_a_resumed_controller_continues_exactly_even_after_its_estimate_resets(single_loop_class, tmp_path, same_bits):
    running = LoopController(single_loop_class(rho=0.6, lambda_=0.5))
    for y in MEASUREMENTS[:10]:
        running.step([y], [1.0])
    checkpoint.write_atomically(tmp_path / "state.pkl", checkpoint.dumps(
        checkpoint.Checkpoint(running.controller, running.reset_phi, 10, (0.0,))))
    saved = checkpoint.load(tmp_path / "state.pkl")
    resumed = LoopController(saved.controller, saved.reset_phi)
    for y in MEASUREMENTS[10:]:
        assert same_bits(resumed.step([y], [1.0]), running.step([y], [1.0]))
        assert resumed.controller.__getstate__() == running.controller.__getstate__()


def test_a_failed_write_leaves_the_previous_checkpoint(tmp_path, monkeypatch):
    path = tmp_path / "state.pkl"
    checkpoint.write_atomically(path, b"previous")

    def full_disk(descriptor):
        raise OSError(28, "No space left on device")

    monkeypatch.setattr(os, "fsync", full_disk)
    with pytest.raises(OSError):
        checkpoint.write_atomically(path, b"next")
    assert path.read_bytes() == b"previous" and os.listdir(tmp_path) == ["state.pkl"]


@pytest.mark.parametrize(("content", "message"), [
    (b"not a pickle", "checkpoint: {path} is not a checkpoint (UnpicklingError)"),
    (b"\x80\x05K\x07.", "checkpoint: {path} is not a checkpoint"),
])
def test_a_foreign_file_is_refused(tmp_path, content, message):
    path = tmp_path / "state.pkl"
    path.write_bytes(content)
    with pytest.raises(ValueError) as error:
        checkpoint.load(path)
    assert str(error.value) == message.format(path=path)
