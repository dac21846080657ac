"""Checkpoints: resumed exactly, written atomically, refused when foreign."""

import math
import os

import pytest

from ovik.run import checkpoint
from ovik.run.controller import LoopController, parameter_names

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


class Damaged:
    """Pickles as a controller made from valid arguments whose state holds ``change``: a checkpoint
    damaged on disk, which unpickles without complaint (``__setstate__`` does not check). With
    ``in_arguments`` the constructor's arguments hold the change instead, which the constructor
    refuses while the file unpickles."""

    def __init__(self, controller, in_arguments=False, **change):
        self.controller, self.in_arguments, self.change = controller, in_arguments, change

    def __reduce_ex__(self, protocol):
        arguments, state = self.controller.__getnewargs__(), self.controller.__getstate__()
        if self.in_arguments:
            names = parameter_names(type(self.controller))
            arguments = tuple(self.change.get(name, value) for name, value in zip(names, arguments, strict=True))
            return type(self.controller), arguments, state
        return type(self.controller), arguments, state | self.change


def write_damaged(tmp_path, controller, in_arguments=False, **change):
    checkpoint.write_atomically(tmp_path / "state.pkl", checkpoint.dumps(
        checkpoint.Checkpoint(Damaged(controller, in_arguments, **change), None, 10, (0.0,))))
    return tmp_path / "state.pkl"


@pytest.mark.parametrize("in_arguments", [False, True], ids=["in its state", "in its arguments"])
@pytest.mark.parametrize(("name", "value"), [("rho", -5.0), ("eta", 3.0), ("lambda_", -1.0)])
def test_a_checkpoint_whose_parameters_the_constructor_refuses_does_not_resume(single_loop_class, tmp_path, name,
                                                                                value, in_arguments):
    stored = name if in_arguments or name != "lambda_" else "lambda"  # the state names it without the underscore
    path = write_damaged(tmp_path, single_loop_class(), in_arguments, **{stored: value})
    with pytest.raises(ValueError) as error:
        checkpoint.load(path)
    with pytest.raises(ValueError) as constructor:
        single_loop_class(**{name: value})
    # Refused in the arguments, the constructor refuses them as the file unpickles; its words name the parameter.
    refusal = ("is not a checkpoint (ValueError: " if in_arguments
               else "holds parameters its controller's constructor refuses (")
    assert str(error.value) == f"checkpoint: {path} {refusal}{constructor.value})"


@pytest.mark.parametrize(("name", "value"), [("eps", math.nan), ("u0", math.inf), ("initial_phi", -math.inf)])
def test_a_checkpoint_with_a_value_that_is_not_finite_does_not_resume(single_loop_class, tmp_path, name, value):
    # The constructor takes a NaN eps; the estimate would then never move.
    path = write_damaged(tmp_path, single_loop_class(), **{name: value})
    with pytest.raises(ValueError) as error:
        checkpoint.load(path)
    assert str(error.value) == f"checkpoint: {path} holds {name} = {value!r}, which is not finite"
