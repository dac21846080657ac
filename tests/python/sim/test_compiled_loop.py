"""The closed loop run in C++ for identified (NARX) models and from_control linear systems: the
same samples as the Python loop bit for bit, the same tuning, clear errors for impossible input."""

import dataclasses
import math
import pickle

import numpy as np
import pytest
from support import Reentrant

import ovik
from ovik import _ovik_loop
from ovik.sim import tune
from ovik.sim.plants import PerturbedPlant, from_control
from ovik.sim.plants.narx import NarxModel, NarxPlant, Term
from ovik.sim.simulation import compiled as compiled_loop
from ovik.sim.simulation.runs import run_closed_loop
from ovik.sim.simulation.scenario import Scenario
from ovik.sim.tuning.score import ClosedLoopScore

control = pytest.importorskip("control")

STEPS = 240

# y(k+1) = 0.8 y(k) + 0.4 u(k−1) − 0.1 u(k−1)³ + 0.02 y(k)·u(k): nonlinear, one sample of dead time.
SINGLE_NARX = NarxModel(((Term(0.8, (("y", 0, 1),)), Term(0.4, (("u", 0, 2),)),
                          Term(-0.1, (("u", 0, 2), ("u", 0, 2), ("u", 0, 2))), Term(0.02, (("y", 0, 1), ("u", 0, 1)))),),
                        ((0.0,), (0.1,)), ((0.0,), (0.2,)))
# Two coupled loops, each input also acting on the other output.
DOUBLE_NARX = NarxModel(((Term(0.85, (("y", 0, 1),)), Term(0.15, (("u", 0, 1),)), Term(0.05, (("u", 1, 2),))),
                         (Term(0.9, (("y", 1, 1),)), Term(0.04, (("u", 0, 1),)), Term(0.1, (("u", 1, 1),)),
                          Term(-0.01, (("y", 0, 1), ("y", 1, 2))))),
                        ((0.0, 0.0), (0.1, -0.1)), ((0.0, 0.0), (0.0, 0.0)))
SINGLE_LINEAR = from_control(control.tf([0.1, 0.05], [1.0, -1.2, 0.4], dt=0.5))
DOUBLE_LINEAR = from_control(control.ss([[0.7, 0.1], [0.0, 0.6]], [[0.1, 0.02], [0.03, 0.2]],
                                        [[1.0, 0.0], [0.2, 1.0]], np.zeros((2, 2)), dt=1))

SINGLE_REFERENCE = [0.5 if (k // 60) % 2 == 0 else -0.3 for k in range(STEPS)]
DOUBLE_REFERENCE = [[0.5, -0.2] if (k // 60) % 2 == 0 else [-0.3, 0.4] for k in range(STEPS)]

FORMS = {
    "CFDL": ({}, ovik.CFDLController, ovik.MimoCfdlController),
    "PFDL": ({"l_u": 3}, ovik.PFDLController, ovik.MimoPfdlController),
    "FFDL": ({"l_y": 1, "l_u": 2}, ovik.FFDLController, ovik.MimoFfdlController),
}

# What surrounds the plant: perturbation (input gain, extra dead time), disturbance and where.
SURROUNDINGS = {
    "plain": (None, None, "input"),
    "gain and dead time, input disturbance": ((1.15, 2), "sine", "input"),
    "dead time, output disturbance": ((1.0, 1), "sine", "output"),
    "gain per input": (("per input", 0), "sine", "input"),
}


def _case(form, loops, kind, surrounding):
    keywords, single_class, multi_class = FORMS[form]
    perturbation, disturbance, at = SURROUNDINGS[surrounding]
    plant = {(1, "narx"): SINGLE_NARX, (2, "narx"): DOUBLE_NARX,
             (1, "linear"): SINGLE_LINEAR, (2, "linear"): DOUBLE_LINEAR}[loops, kind]
    if perturbation is not None:
        gain, delay = perturbation
        plant = PerturbedPlant(plant, (0.9, 1.2) if gain == "per input" else gain, delay)
    if disturbance is not None:
        disturbance = [0.05 * math.sin(k / 7) if loops == 1 else [0.05 * math.sin(k / 7), -0.03]
                       for k in range(STEPS)]
    if loops == 1:
        return single_class, keywords, plant, SINGLE_REFERENCE, disturbance, at
    return multi_class, {"dim": 2, **keywords}, plant, DOUBLE_REFERENCE, disturbance, at


def _run(monkeypatch, compiled, controller_class, keywords, plant, reference, steps=STEPS, give_up=None, **options):
    monkeypatch.setattr(compiled_loop, "enabled", compiled)
    return run_closed_loop(controller_class(**keywords), plant, Scenario(reference, steps, **options), give_up,
                           record_estimates=False, keywords=keywords)


def _assert_same_run(compiled, python):
    assert compiled.diverged_at == python.diverged_at
    for name in ("y", "r", "u"):
        assert getattr(compiled, name).shape == getattr(python, name).shape
        assert getattr(compiled, name).tobytes() == getattr(python, name).tobytes(), name
    assert compiled.phi is python.phi is None and compiled.dt == python.dt


# A value away from its default for every field of a perturbed plant but the factory it wraps: a
# field added there needs one here, and then the compiled loop runs it as the Python loop does, or
# leaves the plant to the Python loop.
PERTURBED_VALUES = {"gain": 1.1, "delay": 2}


@pytest.mark.parametrize("field", [field.name for field in dataclasses.fields(PerturbedPlant) if field.name != "factory"])
def test_every_kind_of_perturbation_runs_alike_in_both_loops(monkeypatch, field):
    plant = PerturbedPlant(SINGLE_NARX, **{field: PERTURBED_VALUES[field]})
    runs = [_run(monkeypatch, compiled, ovik.PFDLController, {}, plant, SINGLE_REFERENCE) for compiled in (True, False)]
    _assert_same_run(*runs)
    score = _score(plant, 1)
    monkeypatch.setattr(compiled_loop, "enabled", True)
    cached = score.run({}, plant)
    monkeypatch.setattr(compiled_loop, "enabled", False)
    _assert_same_run(cached, score.run({}, plant))


@pytest.mark.parametrize("form, loops, kind, surrounding", [
    (form, loops, kind, surrounding) for form in FORMS for loops in (1, 2) for kind in ("narx", "linear")
    for surrounding in SURROUNDINGS if loops == 2 or surrounding != "gain per input"])
def test_the_compiled_loop_gives_the_python_loops_samples_bit_for_bit(monkeypatch, form, loops, kind, surrounding):
    controller_class, keywords, plant, reference, disturbance, at = _case(form, loops, kind, surrounding)
    assert compiled_loop.compiled_plant(plant(), loops) is not None  # the case does run in C++
    runs = [_run(monkeypatch, compiled, controller_class, keywords, plant, reference, noise=0.01, seed=3,
                 disturbance=disturbance, disturbance_at=at) for compiled in (True, False)]
    _assert_same_run(*runs)


def test_a_diverging_loop_stops_at_the_same_sample(monkeypatch):
    keywords = {"l_u": 3, "rho": 1.0, "lambda_": 1e-3}
    plant = PerturbedPlant(SINGLE_NARX, 1.5, 2)
    runs = [_run(monkeypatch, compiled, ovik.PFDLController, keywords, plant, SINGLE_REFERENCE, noise=0.01, seed=3)
            for compiled in (True, False)]
    assert runs[0].diverged_at is not None
    _assert_same_run(*runs)


def test_a_model_that_is_not_finite_from_the_start_diverges_at_sample_zero(monkeypatch):
    model = NarxModel(((Term(math.nan, (("y", 0, 1),)),),), ((math.inf,),), ((0.0,),))
    runs = [_run(monkeypatch, compiled, ovik.CFDLController, {}, model, SINGLE_REFERENCE) for compiled in (True, False)]
    assert runs[0].diverged_at == 0 and len(runs[0].y) == 0
    _assert_same_run(*runs)


def test_a_reference_that_is_not_finite_is_named_as_in_the_python_loop(monkeypatch):
    reference = np.array(SINGLE_REFERENCE)
    reference[17] = math.inf
    errors = []
    for compiled in (True, False):
        with pytest.raises(ValueError) as raised:
            _run(monkeypatch, compiled, ovik.PFDLController, {}, SINGLE_NARX, reference)
        errors.append((str(raised.value), raised.value.__notes__))
    assert errors[0] == errors[1] == ("reference is not finite at k = 17: inf",
                                      ["raised at sample k = 17 of the closed loop"])


def test_an_output_disturbance_that_is_absent_changes_nothing(monkeypatch):
    runs = [_run(monkeypatch, compiled, ovik.PFDLController, {}, SINGLE_NARX, SINGLE_REFERENCE, noise=0.01, seed=3,
                 disturbance_at="output") for compiled in (True, False)]
    _assert_same_run(*runs)


def test_give_up_decides_on_the_same_chunk(monkeypatch):
    seen = {}

    class GiveUpAfterTwoChunks:
        def __init__(self, compiled):
            self.compiled = compiled

        def __call__(self, signals, start, stop):
            ys, rs, us, _ = signals
            seen.setdefault(self.compiled, []).append((start, stop, np.asarray(ys[start:stop]).tobytes(),
                                                       np.asarray(us[start:stop]).tobytes()))
            return stop >= 200

        def verdict(self, signals, stop):
            return None  # only asking chunk by chunk tells

    for compiled in (True, False):
        assert _run(monkeypatch, compiled, ovik.PFDLController, {}, SINGLE_LINEAR, SINGLE_REFERENCE,
                    give_up=GiveUpAfterTwoChunks(compiled)) is None
    assert seen[True] == seen[False] and [chunk[:2] for chunk in seen[True]] == [(0, 100), (100, 200)]


@pytest.mark.parametrize("plant, controller_class, fixed, reference", [
    ("identified ensemble", ovik.PFDLController, {"l_u": 2}, SINGLE_REFERENCE),
    (SINGLE_LINEAR, ovik.FFDLController, {"l_y": 1, "l_u": 1}, SINGLE_REFERENCE),
    (DOUBLE_LINEAR, ovik.MimoPfdlController, {"dim": 2}, DOUBLE_REFERENCE),
], ids=["identified model", "from_control", "from_control 2x2"])
def test_tune_gives_the_same_result_with_and_without_the_compiled_loop(monkeypatch, request, plant,
                                                                         controller_class, fixed, reference):
    if plant == "identified ensemble":
        plant = request.getfixturevalue("noisy_model").ensemble
    results = []
    for compiled in (True, False):
        monkeypatch.setattr(compiled_loop, "enabled", compiled)
        results.append(tune(controller_class, plant, reference, STEPS, fixed=fixed, aggregate="worst",
                            extra_dead_time=1, noise=0.01, max_evaluations=160, seed=1, progress=False))
    fast, slow = results
    assert fast.params == slow.params and fast.score == slow.score and fast.nominal_score == slow.nominal_score
    assert fast.history == slow.history
    assert any(trial.score == math.inf for trial in fast.history)  # early stops and failures agree too


def _loop_arguments(**changes):
    arguments = dict(loops=1, coefficients=[[0.5]], places=[[[0]]], y_past=[0.0], u_past=[0.0], gains=[],
                     pending=[], controller="PFDLController", keywords={}, reference=np.zeros(4), noise=None,
                     disturbance=None, disturbed_output=False, y=np.empty(4), u=np.empty(4))
    arguments.update(changes)
    return arguments


@pytest.mark.parametrize("changes, error, message", [
    ({"places": [[[2]]]}, ValueError, "places names value 2 of 2"),
    ({"loops": 0}, ValueError, "loops must be at least 1"),
    ({"y_past": []}, ValueError, "y_past must hold a positive multiple of loops values, got 0"),
    ({"coefficients": [[0.5], [0.1]]}, ValueError, "coefficients must have one equation per loop"),
    ({"gains": [[1.0, 2.0]], "pending": [[]]}, ValueError, "gains stage 0 has 2 factors, expected 1"),
    ({"gains": [[1.0]], "pending": []}, ValueError, "pending must have one entry per stage of gains"),
    ({"noise": np.zeros(3)}, ValueError, "noise holds 3 values, the reference 4"),
    ({"y": np.empty(5)}, ValueError, "y holds 5 values, the reference 4"),
    ({"reference": np.zeros(0), "y": np.empty(0), "u": np.empty(0)}, ValueError,
     "reference must hold at least one row of 1 values, got 0 values"),
    ({"disturbed_output": True}, ValueError, "disturbed_output needs a disturbance"),
    ({"controller": "PIDController"}, ValueError, "controller names no ovik controller class: 'PIDController'"),
    ({"controller": "MimoPfdlController", "keywords": {"dim": 3}}, ValueError, "keywords give dim 3, the plant has 1 loops"),
    ({"keywords": {"gain": 1.0}}, TypeError, "keywords has no constructor parameter 'gain'"),
    ({"reference": np.zeros(4, dtype=np.float32)}, TypeError, "reference must be an array of float64 values"),
    ({"u": np.empty(8)[::2]}, ValueError, "ndarray is not C-contiguous"),
    ({"places": [[[-1]]]}, OverflowError, "can't convert negative int to unsigned"),
], ids=lambda value: str(value)[:40] if isinstance(value, dict) else None)
def test_impossible_arguments_are_refused_naming_the_argument(changes, error, message):
    with pytest.raises(error) as raised:
        _ovik_loop.narx_loop(**_loop_arguments(**changes))
    if message is not None:
        assert str(raised.value) == message
    if not str(raised.value).startswith(tuple(changes)):  # the conversion's own text: a note names the argument
        assert getattr(raised.value, "__notes__", None) == [f"while processing '{next(iter(changes))}'"]


def test_the_core_refuses_keywords_as_the_constructor_does():
    with pytest.raises(ValueError) as from_constructor:
        ovik.PFDLController(eta=5.0)
    with pytest.raises(ValueError) as from_loop:
        _ovik_loop.narx_loop(**_loop_arguments(keywords={"eta": 5.0}))
    assert str(from_loop.value) == str(from_constructor.value)


def test_a_keyword_whose_conversion_empties_the_dict_takes_the_value_it_was_given():
    keywords = {"rho": 0.5}
    keywords["eta"] = Reentrant(keywords.clear, 0.25)
    assert _ovik_loop.narx_loop(**_loop_arguments(keywords=keywords)) == (4, False)


@pytest.mark.parametrize("plant, width", [
    (PerturbedPlant(SINGLE_NARX, (1.1,), 0), 1),  # the Python stage raises on a single input
    (PerturbedPlant(DOUBLE_NARX, (1.1, 0.9, 1.0), 0), 2),  # and drops the inputs past the gains
    (PerturbedPlant(SINGLE_NARX, 10**20, 0), 1),  # an integer gain that is no double
    (from_control(control.nlsys(lambda t, x, u, p: x, lambda t, x, u, p: x, inputs=1, outputs=1, states=1, dt=1)), 1),
], ids=["tuple gain, one loop", "too many gains", "huge integer gain", "nonlinear system"])
def test_plants_without_a_faithful_twin_stay_in_python(plant, width):
    assert compiled_loop.compiled_plant(plant(), width) is None


def _score(plant, loops, **options):
    controller_class = ovik.PFDLController if loops == 1 else ovik.MimoPfdlController
    reference = SINGLE_REFERENCE if loops == 1 else DOUBLE_REFERENCE
    return ClosedLoopScore(controller_class=controller_class, plants=(plant,),
                           scenario=Scenario(reference, STEPS, noise=0.01, seed=3, **options))


@pytest.mark.parametrize("plant, loops, options", [
    ("identified model", 1, {}),
    (PerturbedPlant(PerturbedPlant(SINGLE_NARX, 1.1, 1), 0.8, 0), 1,
     {"disturbance": [0.05 * math.sin(k / 7) for k in range(STEPS)], "disturbance_at": "output"}),
    (PerturbedPlant(SINGLE_LINEAR, 0.9, 2), 1, {}),
    (PerturbedPlant(DOUBLE_NARX, (1.2, 0.9), 0), 2, {}),
    (DOUBLE_LINEAR, 2, {"disturbance": [[0.05, -0.03]] * STEPS}),
], ids=["identified model", "NARX perturbed twice", "from_control", "NARX 2x2", "from_control 2x2"])
def test_a_kept_twin_runs_as_the_python_loop_does(monkeypatch, request, plant, loops, options):
    if plant == "identified model":
        plant = request.getfixturevalue("noisy_model")
    score = _score(plant, loops, **options)
    keywords = {"l_u": 3} if loops == 1 else {"dim": 2}
    kept = [score.run(keywords, plant) for _ in range(2)]
    assert len(score.compiled_plant_cache.twins) == 1  # made once, then kept
    monkeypatch.setattr(compiled_loop, "enabled", False)
    python = score.run(keywords, plant)
    for response in kept:
        _assert_same_run(response, python)
    assert score.of_response(kept[1]) == score.of_response(python)


class ChangingPlants:
    """A factory of the user's own whose plants differ from one call to the next."""

    def __init__(self):
        self.calls = 0

    def __call__(self):
        self.calls += 1
        return NarxPlant(SINGLE_NARX if self.calls % 2 else NarxModel(((Term(0.5, (("u", 0, 1),)),),),
                                                                       ((0.0,),), ((0.0,),)))


def test_the_plants_of_a_factory_of_the_users_own_are_made_for_every_run():
    factory = ChangingPlants()
    score = _score(factory, 1)
    scores = [score.of_response(score.run({}, factory)) for _ in range(3)]
    assert factory.calls == 3 and scores[0] == scores[2] != scores[1]
    assert not score.compiled_plant_cache.twins


def test_noise_without_a_seed_is_drawn_anew_for_every_run():
    score = ClosedLoopScore(controller_class=ovik.PFDLController, plants=(SINGLE_NARX,),
                            scenario=Scenario(SINGLE_REFERENCE, STEPS, noise=0.01))
    first, second = (score.run({}, SINGLE_NARX) for _ in range(2))
    assert first.y.tobytes() != second.y.tobytes()


def test_a_score_pickles_without_its_compiled_plant_cache():
    score = _score(SINGLE_NARX, 1)
    before = score.run({}, SINGLE_NARX)
    copied = pickle.loads(pickle.dumps(score))
    assert "compiled_plant_cache" not in copied.__dict__
    _assert_same_run(copied.run({}, SINGLE_NARX), before)
