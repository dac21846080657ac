"""Robust tuning: the perturbed plant, the copies a candidate runs on, the worst-case and nominal
scores against plain simulate runs, gain_margin=0 as the nominal search, the sensitivity curve."""

import math
import pickle

import pytest
from plants_and_references import STEPS, DelayedTanh, square_wave

import ovik
from ovik.sim import simulate, tune
from ovik.sim.analysis.metrics import iae
from ovik.sim.plants import CoupledPlant
from ovik.sim.plants import PerturbedPlant
from ovik.sim.simulation.runs import CHUNK
from ovik.sim.simulation.scenario import Scenario
from ovik.sim.tuning.robustness import SENSITIVITY_GAINS, perturbations, sensitivity
from ovik.sim.tuning.score import ClosedLoopScore

PARAMS = dict(rho=0.6, lambda_=0.5, eta=1.0, mu=1.0, initial_phi=0.5)  # nothing left to search
MULTI_REFERENCE = [[0.4, -0.2]] * STEPS


class InputLog:
    """Keeps every input it is given; its output is the number of inputs so far."""

    def __init__(self) -> None:
        self.inputs: list = []

    def output(self) -> float:
        return float(len(self.inputs))

    def step(self, u) -> None:
        self.inputs.append(u)


class ScaledByHand(DelayedTanh):
    def __init__(self, gain: float, delay: int = 0) -> None:
        super().__init__()
        self.gain, self.waiting = gain, [0.0] * delay

    def step(self, u: float) -> None:
        self.waiting.append(self.gain * u)
        super().step(self.waiting.pop(0))


class CoupledScaledByHand(CoupledPlant):
    def __init__(self, gains: tuple[float, float]) -> None:
        super().__init__()
        self.gains = gains

    def step(self, u) -> None:
        super().step([self.gains[0] * u[0], self.gains[1] * u[1]])


@pytest.mark.parametrize(
    "gain, delay, given, received",
    [
        (1.1, 0, [1.0, -2.0], [1.1 * 1.0, 1.1 * -2.0]),
        (0.9, 2, [1.0, -2.0, 3.0], [0.0, 0.0, 0.9 * 1.0]),
        (0.9, 0, [[1.0, -2.0]], [[0.9 * 1.0, 0.9 * -2.0]]),
        ((0.9, 1.1), 0, [[1.0, -2.0]], [[0.9 * 1.0, 1.1 * -2.0]]),
        ((0.9, 1.1), 1, [[1.0, -2.0], [3.0, 4.0]], [[0.0, 0.0], [0.9 * 1.0, 1.1 * -2.0]]),
    ],
    ids=["single-loop", "single-loop-delayed", "multi-loop-together", "multi-loop-each", "multi-loop-delayed"],
)
def test_perturbed_plant_scales_and_delays_the_input(gain, delay, given, received):
    factory = PerturbedPlant(InputLog, gain, delay)
    plant = factory()
    for u in given:
        assert plant.output() == len(plant.plant.inputs)
        plant.step(u)
    assert plant.plant.inputs == received
    assert pickle.loads(pickle.dumps(factory)) == factory


def scored_gains(margin, fractions=(1.0, 0.5, 0.25, 0.75)):
    """The input gains of a robust search besides 1: the ends, then ½, ¼ and ¾ of the way to them
    (½ alone on each input of a multi-loop plant)."""
    return [1.0 + sign * fraction * margin for fraction in fractions for sign in (-1.0, 1.0)]


MULTI_LOOP_FRACTIONS = (1.0, 0.5)


def test_copies_are_the_ends_then_between_on_each_input_in_turn_and_the_delayed_ones():
    assert perturbations(0.0, 0, None) == ()
    assert perturbations(0.1, 0, None) == tuple((g, 0) for g in scored_gains(0.1))
    assert [g for g, _ in perturbations(0.1, 0, None)] == pytest.approx([0.9, 1.1, 0.95, 1.05, 0.975, 1.025,
                                                                         0.925, 1.075])
    assert perturbations(0.1, 0, 2) == tuple((gains, 0) for g in scored_gains(0.1, MULTI_LOOP_FRACTIONS)
                                             for gains in ((g, 1.0), (1.0, g)))
    assert perturbations(0.1, 2, None)[-3:] == ((1.0, 2), (0.9, 2), (1.1, 2))
    assert perturbations(0.0, 2, None) == ((1.0, 2),)


def by_hand_iae(controller_class, fixed, plants, reference):
    """The tuner's IAE (over all loops at once) of plain simulate runs."""
    return [iae(simulate(controller_class(**fixed, **PARAMS), plant, reference, STEPS).error) for plant in plants]


@pytest.mark.parametrize(
    "controller_class, fixed, reference, nominal, copies, options",
    [
        (ovik.CFDLController, {}, square_wave, DelayedTanh, [lambda g=g: ScaledByHand(g) for g in scored_gains(0.1)],
         {}),
        (ovik.CFDLController, {}, square_wave, DelayedTanh,
         [lambda g=g, d=d: ScaledByHand(g, d)
          for g, d in [*((g, 0) for g in scored_gains(0.2)), (1.0, 1), (0.8, 1), (1.2, 1)]],
         dict(gain_margin=0.2, extra_dead_time=1)),
        (ovik.MimoPfdlController, {"dim": 2}, MULTI_REFERENCE, CoupledPlant,
         [lambda gains=gains: CoupledScaledByHand(gains) for g in scored_gains(0.1, MULTI_LOOP_FRACTIONS)
          for gains in ((g, 1.0), (1.0, g))],
         {}),
    ],
    ids=["single-loop", "single-loop-dead-time", "multi-loop"],
)
def test_worst_case_score_is_the_worst_plain_run(controller_class, fixed, reference, nominal, copies, options):
    result = tune(controller_class, nominal, reference, STEPS, fixed={**fixed, **PARAMS}, chatter_weight=0, **options)
    nominal_iae, *copy_iae = by_hand_iae(controller_class, fixed, [nominal, *copies], reference)
    assert result.score == max(nominal_iae, *copy_iae) > nominal_iae == result.nominal_score


BETWEEN = [1.0 + sign * k * 0.1 / 10 for k in range(1, 10) for sign in (-1, 1)]  # 1 ± k/10 of gain_margin=0.1


@pytest.mark.parametrize(
    "controller_class, fixed, reference, nominal, between",
    [
        (ovik.CFDLController, {}, square_wave, DelayedTanh, [lambda g=g: ScaledByHand(g) for g in BETWEEN]),
        (ovik.MimoPfdlController, {"dim": 2}, MULTI_REFERENCE, CoupledPlant,
         [lambda gains=gains: CoupledScaledByHand(gains) for g in BETWEEN for gains in ((g, 1.0), (1.0, g))]),
    ],
    ids=["single-loop", "multi-loop"],
)
def test_worst_between_the_gains_is_the_worst_plain_run_there(controller_class, fixed, reference, nominal, between):
    result = tune(controller_class, nominal, reference, STEPS, fixed={**fixed, **PARAMS}, chatter_weight=0)
    assert result.worst_between_gains() == max(by_hand_iae(controller_class, fixed, [nominal, *between], reference))


def test_the_worst_case_sees_a_loop_that_breaks_between_the_end_gains():
    # A point that a 9 s search scoring the end gains alone returned on this plant: good at input
    # gains 0.9, 1 and 1.1, about 4× worse from 0.95 to 0.99 and from 1.0001 to 1.09.
    params = dict(rho=0.010031961733020626, lambda_=0.0011013369211125413, eta=1.2396514942377408,
                  mu=0.01601953942919362, initial_phi=0.12076389316654443)

    def reference(k):
        return 1.0 if (k // 150) % 2 == 0 else 0.3

    at_the_ends = [iae(simulate(ovik.CFDLController(**params), PerturbedPlant(DelayedTanh, g), reference, 1000).error)
                   for g in (0.9, 1.0, 1.1)]
    result = tune(ovik.CFDLController, DelayedTanh, reference, 1000, fixed=params, chatter_weight=0)
    assert result.score > 3.0 * max(at_the_ends)
    assert result.worst_between_gains() < 1.1 * result.score
    nominal = tune(ovik.CFDLController, DelayedTanh, reference, 1000, fixed=params, gain_margin=0, chatter_weight=0)
    assert nominal.worst_between_gains() == nominal.score == result.nominal_score  # nothing between


def test_worst_case_over_a_plant_list_is_aggregated_per_plant():
    plants = [DelayedTanh, lambda: ScaledByHand(0.5)]
    result = tune(ovik.CFDLController, plants, square_wave, STEPS, fixed=PARAMS, gain_margin=0.2, chatter_weight=0)
    worst = [max(by_hand_iae(ovik.CFDLController, {}, [lambda g=g: ScaledByHand(base * g)
                                                       for g in (1.0, *scored_gains(0.2))],
                             square_wave)) for base in (1.0, 0.5)]
    assert result.score == sum(worst) / 2
    assert result.nominal_score == sum(by_hand_iae(ovik.CFDLController, {}, plants, square_wave)) / 2


def test_gain_margin_zero_runs_the_plant_as_given_only():
    made = []

    def counted():
        made.append(1)
        return DelayedTanh()

    result = tune(ovik.PFDLController, counted, square_wave, STEPS, fixed={"l_u": 2}, gain_margin=0,
                  chatter_weight=0, max_evaluations=60)
    assert len(made) == 1 + result.evaluations + 2  # the output check, one run per candidate, the result's runs
    assert result.score == result.nominal_score == result.response.metrics.iae
    for trial in result.history:
        if trial.score < math.inf:
            rerun = simulate(ovik.PFDLController(**trial.params), DelayedTanh, square_wave, STEPS)
            assert trial.score == rerun.metrics.iae


def test_a_candidate_past_its_bound_on_one_copy_runs_no_other():
    made, steps_taken = [], []

    class Counted(DelayedTanh):
        def __init__(self) -> None:
            made.append(1)
            super().__init__()

        def step(self, u: float) -> None:
            steps_taken.append(u)
            super().step(u)

    score = ClosedLoopScore(controller_class=ovik.CFDLController, plants=(Counted, Counted),
                            scenario=Scenario([square_wave(k) for k in range(STEPS)], STEPS),
                            perturbations=perturbations(0.1, 0, None))
    assert score(PARAMS, 1e-9) == math.inf
    assert len(made) == 1 and len(steps_taken) == CHUNK


def load_step(k: int) -> float:
    return 0.3 if k >= STEPS // 2 else 0.0


@pytest.mark.parametrize("margin, options", [(0.1, {}), (0.0, {}), (0.1, dict(disturbance=load_step, noise=0.01))],
                         ids=["robust", "nominal", "disturbed-and-noisy"])
def test_sensitivity_curve_passes_through_the_tuned_scores(margin, options, tmp_path):
    result = tune(ovik.CFDLController, DelayedTanh, square_wave, STEPS, fixed=PARAMS, gain_margin=margin,
                  chatter_weight=0, **options)
    curve = result.sensitivity()
    assert curve.gains.tolist() == [round(0.5 + 0.05 * i, 2) for i in range(21)]
    at = dict(zip(curve.gains.tolist(), curve.iae["every input"].tolist()))
    assert at[1.0] == result.nominal_score
    assert max(at[0.9], at[0.95], at[1.0], at[1.05], at[1.1]) <= result.score if margin else at[1.0] == result.score
    at_scored = result.sensitivity(gains=[1.0, *scored_gains(margin)]).iae["every input"]
    assert max(at_scored) == result.score
    assert curve.tuned_for == (1.0 - margin, 1.0 + margin)
    path = tmp_path / "sensitivity.png"
    curve.plot("CFDL", path=path)
    assert path.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_sensitivity_of_a_multi_loop_controller_scales_each_input_too():
    result = tune(ovik.MimoPfdlController, CoupledPlant, MULTI_REFERENCE, STEPS, fixed={"dim": 2, **PARAMS},
                  chatter_weight=0)
    curve = result.sensitivity(gains=[0.9, 1.0, 3.0])
    assert list(curve.iae) == ["every input", "input 1", "input 2"]
    assert curve.iae["input 1"][0] == by_hand_iae(ovik.MimoPfdlController, {"dim": 2},
                                                  [lambda: CoupledScaledByHand((0.9, 1.0))], MULTI_REFERENCE)[0]
    assert {curve.iae[name][1] for name in curve.iae} == {result.nominal_score}
    curve.plot()  # diverged runs (inf) are drawn, not dropped with an error


@pytest.mark.parametrize(
    "change, message",
    [
        (dict(gain_margin=1.0), "gain_margin must be below 1, so that the input gain 1 − gain_margin stays positive, "
                                "got 1.0"),
        (dict(gain_margin=-0.1), "gain_margin must be a finite share >= 0, got -0.1"),
        (dict(extra_dead_time=-1), "extra_dead_time must be a whole number of samples >= 0, got -1"),
        (dict(extra_dead_time=1.5), "extra_dead_time must be a whole number of samples >= 0, got 1.5"),
    ],
)
def test_bad_uncertainty_is_named(change, message):
    with pytest.raises(ValueError) as caught:
        tune(ovik.CFDLController, DelayedTanh, square_wave, 50, **change)
    assert str(caught.value) == message


@pytest.mark.parametrize(
    "controller, gains, error, message",
    [
        (ovik.CFDLController(), SENSITIVITY_GAINS, TypeError,
         "controller must be a zero-argument callable returning a fresh controller (e.g. result.controller), "
         "got CFDLController"),
        (ovik.CFDLController, [], ValueError, "gains must be finite numbers >= 0, got ()"),
        (ovik.CFDLController, [1.0, math.inf], ValueError, "gains must be finite numbers >= 0, got (1.0, inf)"),
    ],
    ids=["controller-instance", "no-gains", "infinite-gain"],
)
def test_bad_sensitivity_arguments_are_named(controller, gains, error, message):
    with pytest.raises(error) as caught:
        sensitivity(controller, DelayedTanh, square_wave, STEPS, gains=gains)
    assert str(caught.value) == message


def test_a_failure_names_the_perturbed_copy_it_ran_on():
    class LimitedInput(DelayedTanh):
        def step(self, u: float) -> None:
            if abs(u) > 1.0:
                raise ValueError(f"input {u} outside the table")
            super().step(u)

    # A reference out of reach holds the input at u_max = 0.95: only the copy with input gain 1.1 passes 1.
    params = dict(PARAMS, u_max=0.95)
    score = ClosedLoopScore(controller_class=ovik.CFDLController, plants=(DelayedTanh, LimitedInput),
                            scenario=Scenario([5.0] * STEPS, STEPS), perturbations=perturbations(0.1, 0, None))
    outcome = score.outcome(params)
    assert outcome.score == math.inf and isinstance(outcome.exception, ValueError)
    assert outcome.failure.startswith(f"plant[1]: input gain 1.1: ValueError: input {1.1 * 0.95} outside the table")
