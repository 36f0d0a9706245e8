"""A recording fake host.

Stands in for the host modules and the standard modules the strategy uses
(`Spin_Pilot`, `Trend_Chart`, `Odds_Sheet`, `time`, `datetime`), recording
every call with copies of its arguments in one ordered trace, so tests can
compare whole traces. Answers are scripted per operation.
"""

import copy
import datetime as _dt
import itertools

_MISSING = object()


class Call(tuple):
    """One recorded call: (name, args, kwargs)."""

    __slots__ = ()

    def __new__(cls, name, args=(), kwargs=None):
        return super().__new__(cls, (name, tuple(args), dict(kwargs or {})))

    @property
    def name(self):
        return self[0]

    @property
    def args(self):
        return self[1]

    @property
    def kwargs(self):
        return self[2]

    def __repr__(self):
        parts = [repr(a) for a in self.args] + [f"{k}={v!r}" for k, v in self.kwargs.items()]
        return f"{self.name}({', '.join(parts)})"


class FakeHost:
    def __init__(self):
        self.trace = []
        self._answers = {}
        self.start = _dt.datetime(2025, 3, 5, 14, 30, 0)
        self._clock = itertools.count(1000)

    # -- scripting -------------------------------------------------------

    def answer(self, name, value=_MISSING, *, each=None, calls=None):
        """Script what operation `name` ("Spin_Pilot.can_I_bet") returns.

        value: the same value every time; each: a list of values, one per
        call (running out is a test error); calls: a function given the
        call's arguments, whose result is returned or whose exception
        propagates.
        """
        if calls is not None:
            self._answers[name] = calls
        elif each is not None:
            it = iter(list(each))

            def next_value(*args, **kwargs):
                try:
                    v = next(it)
                except StopIteration:
                    raise AssertionError(f"{name} called more often than scripted") from None
                if isinstance(v, BaseException):
                    raise v
                return v

            self._answers[name] = next_value
        else:
            self._answers[name] = lambda *a, **k: value

    def fail(self, name, exc):
        """Make operation `name` raise `exc` on every call."""

        def raise_it(*args, **kwargs):
            raise exc

        self._answers[name] = raise_it

    # -- recording -------------------------------------------------------

    def call(self, name, args, kwargs):
        self.trace.append(Call(name, copy.deepcopy(args), copy.deepcopy(kwargs)))
        handler = self._answers.get(name)
        if handler is not None:
            return handler(*args, **kwargs)
        return self._default(name, args)

    def _default(self, name, args):
        if name == "time.time":
            return float(next(self._clock))
        if name == "datetime.now":
            return self.start
        if name == "Trend_Chart.TrendChart":
            return Recorder(self, "trend_chart")
        return None

    def names(self):
        return [c.name for c in self.trace]

    def calls(self, name):
        return [c for c in self.trace if c.name == name]

    def module(self, prefix):
        return Recorder(self, prefix)


class Recorder:
    """An object whose every attribute is a recording function."""

    def __init__(self, host, prefix):
        object.__setattr__(self, "_host", host)
        object.__setattr__(self, "_prefix", prefix)

    def __getattr__(self, attr):
        if attr.startswith("__"):
            raise AttributeError(attr)
        host, name = self._host, f"{self._prefix}.{attr}"

        def operation(*args, **kwargs):
            return host.call(name, args, kwargs)

        operation.__name__ = attr
        return operation

    def __repr__(self):
        return f"<fake {self._prefix}>"


HOST_NAMES = ("Spin_Pilot", "Trend_Chart", "Odds_Sheet", "time", "datetime")
