"""Twin_Tier_Percentage and Twin_Tier_Optimal_Base_Unit: what they call through
the namespace, what they print, and that running the module's own functions
directly is indistinguishable from calling whatever the name is bound to."""

import functools
import random
import sys
import traceback
import types
from fractions import Fraction

import pytest

import Twin_Tier
from support.fakehost import Call

PROBABILITY_NOTICE = "Please wait while calculating the probability ...\n"
SEARCH_NOTICE = "Please wait while calculating the optimal base unit ...\n"
ARGS = (1, 100, 20, 50)


class FakeSimulator:
    """Answers "yes" for the calls whose index `answer` accepts, records every call."""

    def __init__(self, answer=lambda i: "no", on_first=None):
        self.calls = []
        self.answer = answer
        self.on_first = on_first

    def __call__(self, *args, **kwargs):
        if not self.calls and self.on_first:
            self.on_first()
        self.calls.append((args, kwargs))
        return self.answer(len(self.calls) - 1)


def entry_names(exc):
    return [e.name for e in traceback.extract_tb(exc.__traceback__)][1:]


def entries(exc):
    return [(e.name, e.filename, e.lineno) for e in traceback.extract_tb(exc.__traceback__)][1:]


def seeded_wheel(seed, fail_after=None):
    rng = random.Random(seed)
    sheet = types.SimpleNamespace(drawn=0)

    def spin_wheel():
        sheet.drawn += 1
        if fail_after is not None and sheet.drawn > fail_after:
            raise RuntimeError(f"wheel jammed at spin {sheet.drawn}")
        return rng.randint(0, 36)

    sheet.spin_wheel = spin_wheel
    return sheet


# ---- Twin_Tier_Percentage

# Counts for which dividing first, or scaling by 0.01, gives another float.
DIVIDE_FIRST = [c for c in range(10001) if c / 10000 * 100 != c * 100 / 10000][:4]
SCALED = [c for c in range(10001) if c * 0.01 != c * 100 / 10000][:4]


@pytest.mark.parametrize("count", sorted({0, 1, 5234, 9999, 10000, *DIVIDE_FIRST, *SCALED}))
def test_percentage_is_the_exact_float_of_the_count(monkeypatch, count):
    fake = FakeSimulator(lambda i: "yes" if i < count else "no")
    monkeypatch.setattr(Twin_Tier, "Twin_Tier_Simulator", fake)
    result = Twin_Tier.Twin_Tier_Percentage(*ARGS, quiet=True)
    assert type(result) is float and result == (count * 100) / 10000
    assert len(fake.calls) == 10000
    assert all(kwargs == {} and all(a is b for a, b in zip(args, ARGS)) and len(args) == 4
               for args, kwargs in fake.calls)


def test_only_answers_equal_to_yes_count(monkeypatch):
    class Yes(str):
        pass

    answers = ["yes", Yes("yes"), "Yes", "yes ", b"yes", 1, True, None, "no"]
    monkeypatch.setattr(Twin_Tier, "Twin_Tier_Simulator", FakeSimulator(lambda i: answers[i % len(answers)]))
    # Two of every nine answers equal "yes": 1111 * 2 + 1 (the first of the last, incomplete round).
    assert Twin_Tier.Twin_Tier_Percentage(*ARGS, True) == 22.23


@pytest.mark.parametrize(
    "quiet, printed",
    [((), True), ((False,), True), ((0,), True), (("",), True), ((None,), True), (([],), True),
     ((True,), False), ((1,), False), (("no",), False)],
    ids=repr,
)
def test_quiet_flag(monkeypatch, capsys, quiet, printed):
    seen_at_first_run = []
    fake = FakeSimulator(on_first=lambda: seen_at_first_run.append(capsys.readouterr().out))
    monkeypatch.setattr(Twin_Tier, "Twin_Tier_Simulator", fake)
    Twin_Tier.Twin_Tier_Percentage(*ARGS, *quiet)
    assert seen_at_first_run == [PROBABILITY_NOTICE if printed else ""]
    assert capsys.readouterr().out == ""


def test_quiet_that_cannot_be_tested_for_truth(monkeypatch, capsys):
    class Undecided:
        def __bool__(self):
            raise ArithmeticError("no truth value")

    fake = FakeSimulator()
    monkeypatch.setattr(Twin_Tier, "Twin_Tier_Simulator", fake)
    with pytest.raises(ArithmeticError) as caught:
        Twin_Tier.Twin_Tier_Percentage(*ARGS, quiet=Undecided())
    assert entry_names(caught.value) == ["Twin_Tier.Twin_Tier_Percentage", "__bool__"]
    assert fake.calls == [] and capsys.readouterr().out == ""


@pytest.mark.parametrize(
    "args, spins, expected, drawn",
    [
        pytest.param((1, 100, 10, 1.5), None, 0.0, 0, id="limit below two base units"),
        pytest.param((1, 100.25, 0, 50), None, 100.0, 0, id="zero goal"),
        pytest.param((1, 100, 1, 10), 30, 100.0, 10000, id="one winning spin per session"),
        pytest.param((1, 100, 1, 2), 0, 0.0, 10000, id="one losing spin per session"),
    ],
)
def test_percentage_of_the_native_simulator(host, args, spins, expected, drawn):
    host.answer("Odds_Sheet.spin_wheel", spins)
    result = Twin_Tier.Twin_Tier_Percentage(*args, quiet=True)
    assert type(result) is float and result == expected
    assert len(host.calls("Odds_Sheet.spin_wheel")) == drawn


def test_invalid_base_unit_fails_in_the_first_session(capsys, host):
    with pytest.raises(ValueError, match="base_unit must be greater than 0") as caught:
        Twin_Tier.Twin_Tier_Percentage(0, 100, 20, 50)
    assert entry_names(caught.value) == ["Twin_Tier.Twin_Tier_Percentage", "Twin_Tier.Twin_Tier_Simulator"]
    assert capsys.readouterr().out == PROBABILITY_NOTICE and host.trace == []


def test_unbound_simulator_is_a_name_error(monkeypatch):
    monkeypatch.delattr(Twin_Tier, "Twin_Tier_Simulator")
    with pytest.raises(NameError, match="name 'Twin_Tier_Simulator' is not defined"):
        Twin_Tier.Twin_Tier_Percentage(*ARGS, quiet=True)


def test_a_rebound_simulator_takes_effect_at_the_next_run(monkeypatch):
    # The fake puts the module's own simulator back after 100 runs; the rest run natively.
    own = Twin_Tier.Twin_Tier_Simulator

    def answer(i):
        if i == 99:
            Twin_Tier.Twin_Tier_Simulator = own
        return "yes"

    fake = FakeSimulator(answer)
    monkeypatch.setattr(Twin_Tier, "Twin_Tier_Simulator", fake)
    monkeypatch.setattr(Twin_Tier, "Odds_Sheet", types.SimpleNamespace(spin_wheel=lambda: 0))
    # Natively every session loses its only spin: 100 of 10000 reach the goal.
    assert Twin_Tier.Twin_Tier_Percentage(1, 100, 1, 2, True) == 1.0
    assert len(fake.calls) == 100


def run_observed(capsys, fn, *args):
    try:
        outcome = ("returned", fn(*args))
    except Exception as e:  # compared between the two ways of running
        outcome = ("raised", type(e), str(e), entries(e))
    return outcome, capsys.readouterr().out


@pytest.mark.parametrize(
    "args, fail_after",
    [(ARGS, None), (ARGS, 12345), ((0.5, 100.0, 5, 10.0), None), ((Fraction(1, 2), 100, 5, 10), 2345)],
    ids=repr,
)
def test_own_simulator_run_directly_is_indistinguishable_from_a_call(monkeypatch, capsys, args, fail_after):
    observed = []
    for simulator in (Twin_Tier.Twin_Tier_Simulator, functools.partial(Twin_Tier.Twin_Tier_Simulator)):
        wheel = seeded_wheel(7, fail_after)
        monkeypatch.setattr(Twin_Tier, "Odds_Sheet", wheel)
        monkeypatch.setattr(Twin_Tier, "Twin_Tier_Simulator", simulator)
        observed.append((run_observed(capsys, Twin_Tier.Twin_Tier_Percentage, *args), wheel.drawn))
    assert observed[0] == observed[1]
    if fail_after is not None:
        (outcome, printed), drawn = observed[0]
        assert outcome[1] is RuntimeError and drawn == fail_after + 1
        assert [name for name, *_ in outcome[3][:2]] == ["Twin_Tier.Twin_Tier_Percentage",
                                                          "Twin_Tier.Twin_Tier_Simulator"]
        assert printed == PROBABILITY_NOTICE


# ---- Twin_Tier_Optimal_Base_Unit

class FakePercentage:
    def __init__(self, estimates):
        self.estimates = estimates
        self.calls = []

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return self.estimates[args[0]]


def search(monkeypatch, host, candidates, estimates, args=(100, 20, 50)):
    host.answer("Spin_Pilot.get_base_units", candidates)
    fake = FakePercentage(estimates)
    monkeypatch.setattr(Twin_Tier, "Twin_Tier_Percentage", fake)
    return Twin_Tier.Twin_Tier_Optimal_Base_Unit("casino", "table", "USD", *args), fake


@pytest.mark.parametrize(
    "candidates, estimates, args, chosen, best, estimated",
    [
        pytest.param([0.1, 0.2, 0.5], {0.1: 40.0, 0.2: 40.0, 0.5: 12.5}, (100, 20, 50), 0, 40.0, [0.1, 0.2, 0.5],
                     id="first of the equal best"),
        pytest.param([1, 5, 0.5], {1: 30.0, 5: 55.5, 0.5: 55.5}, (100, 20, 50), 1, 55.5, [1, 5, 0.5],
                     id="best in the middle"),
        pytest.param([20, 21], {20: 3.0}, (100, 20, 50), 0, 3.0, [20], id="equal to the goal"),
        pytest.param([30, 31], {30: 3.0}, (30, 50, 50), 0, 3.0, [30], id="equal to the balance"),
        pytest.param([40, 41], {40: 3.0}, (100, 50, 40), 0, 3.0, [40], id="equal to the loss limit"),
        pytest.param([50, 25, 100], {}, (100, 20, 50), 0, 0.0, [], id="none admissible"),
        pytest.param([200, 1, 2], {1: 0.0, 2: 0.0}, (100, 20, 50), 0, 0.0, [1, 2], id="all estimates zero"),
        pytest.param([5], {5: 61.25}, (100, 20, 50), 0, 61.25, [5], id="single candidate"),
        pytest.param((5,), {}, (100, 2, 50), 0, 0.0, [], id="single inadmissible candidate"),
    ],
)
def test_search(monkeypatch, host, capsys, candidates, estimates, args, chosen, best, estimated):
    result, fake = search(monkeypatch, host, candidates, estimates, args)
    assert result == (candidates[chosen], best) and result[0] is candidates[chosen]
    assert type(result[1]) is float
    assert fake.calls == [((c, *args, True), {}) for c in estimated]
    assert host.trace == [Call("Spin_Pilot.get_base_units", ("casino", "table", "USD"))]
    assert capsys.readouterr().out == SEARCH_NOTICE


def test_candidates_from_an_iterator_fail_when_the_choice_is_fetched(monkeypatch, host):
    with pytest.raises(TypeError, match="not subscriptable") as caught:
        search(monkeypatch, host, iter([1, 2]), {1: 10.0, 2: 20.0})
    assert entry_names(caught.value)[-1] == "Twin_Tier.Twin_Tier_Optimal_Base_Unit"


def test_empty_candidates_fail_after_the_announcement(monkeypatch, host, capsys):
    with pytest.raises(ValueError, match="empty"):
        search(monkeypatch, host, [], {})
    assert capsys.readouterr().out == SEARCH_NOTICE


def test_announcement_comes_before_the_host_is_asked(monkeypatch, host, capsys):
    seen = []
    host.answer("Spin_Pilot.get_base_units", calls=lambda *a: seen.append(capsys.readouterr().out) or [1])
    monkeypatch.setattr(Twin_Tier, "Twin_Tier_Percentage", FakePercentage({1: 5.0}))
    Twin_Tier.Twin_Tier_Optimal_Base_Unit("c", "t", "USD", 100, 20, 50)
    assert seen == [SEARCH_NOTICE]


class Candidate:
    """A chip value that logs its comparisons with the limits."""

    def __init__(self, value, log):
        self.value, self.log = value, log

    def __le__(self, other):
        self.log.append((self.value, other))
        return self.value <= other


@pytest.mark.parametrize(
    "value, compared",
    [(30, [20]), (15, [20, 10]), (5, [20, 10, 4]), (3, [20, 10, 4])],
)
def test_admissibility_tests_stop_at_the_first_failure(monkeypatch, host, value, compared):
    log = []
    candidate = Candidate(value, log)
    result, fake = search(monkeypatch, host, [candidate], {candidate: 9.0}, args=(10, 20, 4))
    assert log == [(value, limit) for limit in compared]
    assert result == (candidate, 9.0 if value <= 4 else 0.0)


@pytest.mark.parametrize("failing", ["get_base_units", "comparison", "percentage"])
def test_failures_end_the_search_at_once(monkeypatch, host, capsys, failing):
    class Incomparable:
        def __le__(self, other):
            raise LookupError("cannot compare")

    candidates = [1, Incomparable() if failing == "comparison" else 2, 3]
    if failing == "get_base_units":
        host.fail("Spin_Pilot.get_base_units", LookupError("table closed"))
    else:
        host.answer("Spin_Pilot.get_base_units", candidates)

    def percentage(base_unit, *rest):
        if failing == "percentage" and base_unit == 2:
            raise LookupError("estimate failed")
        return 1.0

    monkeypatch.setattr(Twin_Tier, "Twin_Tier_Percentage", percentage)
    with pytest.raises(LookupError) as caught:
        Twin_Tier.Twin_Tier_Optimal_Base_Unit("c", "t", "USD", 100, 20, 50)
    assert entry_names(caught.value)[0] == "Twin_Tier.Twin_Tier_Optimal_Base_Unit"
    assert capsys.readouterr().out == SEARCH_NOTICE


def test_real_estimates_within_the_search_print_nothing(host, capsys):
    # Both candidates are admissible but cannot place a first stake: 0.0 without a spin.
    host.answer("Spin_Pilot.get_base_units", [1, 1.5])
    assert Twin_Tier.Twin_Tier_Optimal_Base_Unit("c", "t", "USD", 100, 20, 1.5) == (1, 0.0)
    assert capsys.readouterr().out == SEARCH_NOTICE
    assert host.names() == ["Spin_Pilot.get_base_units"]


@pytest.mark.parametrize("fail_after", [None, 23456], ids=["whole search", "wheel fails mid-search"])
def test_own_percentage_run_directly_is_indistinguishable_from_a_call(monkeypatch, host, capsys, fail_after):
    host.answer("Spin_Pilot.get_base_units", [1, 5, 25, 2])
    observed = []
    for percentage in (Twin_Tier.Twin_Tier_Percentage, functools.partial(Twin_Tier.Twin_Tier_Percentage)):
        wheel = seeded_wheel(11, fail_after)
        monkeypatch.setattr(Twin_Tier, "Odds_Sheet", wheel)
        monkeypatch.setattr(Twin_Tier, "Twin_Tier_Percentage", percentage)
        observed.append((run_observed(capsys, Twin_Tier.Twin_Tier_Optimal_Base_Unit, "c", "t", "USD", 100, 20, 50),
                         wheel.drawn))
    assert observed[0] == observed[1]
    (outcome, printed), drawn = observed[0]
    assert printed == SEARCH_NOTICE
    if fail_after is not None:
        assert drawn == fail_after + 1
        assert [name for name, *_ in outcome[3][:3]] == ["Twin_Tier.Twin_Tier_Optimal_Base_Unit",
                                                          "Twin_Tier.Twin_Tier_Percentage",
                                                          "Twin_Tier.Twin_Tier_Simulator"]


@pytest.mark.parametrize("rebound", [False, True], ids=["own functions", "rebound names"])
def test_failing_runs_release_every_reference(monkeypatch, host, rebound):
    balance, goal, limit = 100.5, 20.25, Fraction(101, 2)
    candidates = [1.5, 2.5]
    host.answer("Spin_Pilot.get_base_units", candidates)
    if rebound:
        monkeypatch.setattr(Twin_Tier, "Twin_Tier_Simulator", functools.partial(Twin_Tier.Twin_Tier_Simulator))
        monkeypatch.setattr(Twin_Tier, "Twin_Tier_Percentage", functools.partial(Twin_Tier.Twin_Tier_Percentage))
    watched = [balance, goal, limit, *candidates]
    before = [sys.getrefcount(o) for o in watched]
    for run in range(20):
        monkeypatch.setattr(Twin_Tier, "Odds_Sheet", seeded_wheel(run, fail_after=50 + run))
        with pytest.raises(RuntimeError):
            Twin_Tier.Twin_Tier_Percentage(candidates[0], balance, goal, limit, True)
        with pytest.raises(RuntimeError):
            Twin_Tier.Twin_Tier_Optimal_Base_Unit("c", "t", "USD", balance, goal, limit)
    assert [sys.getrefcount(o) for o in watched] == before
