"""Each module's answer to a second interpreter in the process: a legacy
sub-interpreter, which shares the main one's lock, reaches the module's own
rule; an isolated one, with a lock of its own, is refused by the interpreter
before the module is asked."""

import textwrap

ONE_PER_PROCESS = ("<class 'ImportError'>: Interpreter change detected - this module can only be loaded into one "
                   "interpreter per process.")


def refused(module):
    return f"<class 'ImportError'>: module {module} does not support loading in subinterpreters"


# What runs in each sub-interpreter, and what the legacy and then the
# isolated one print. Twin_Tier and Option_Grafter keep one state per
# process; Twin_Tier_Odds keeps nothing between calls and has no create step
# of its own, so a legacy sub-interpreter gets its own module object, with
# its own TooLarge, and solves there.
CASES = {
    "Twin_Tier": ("import Twin_Tier", [ONE_PER_PROCESS, refused("Twin_Tier")]),
    "Twin_Tier_Odds": ("import Twin_Tier_Odds as o; print(o.solve(1, 100, 20, 50)['states'])\n"
                       "try: o.solve(1, 100, 20, 50, max_states=10)\n"
                       "except o.TooLarge as e: print(e.bound, e.parameter)",
                       ["266", "10 max_states", refused("Twin_Tier_Odds")]),
    "Option_Grafter": ("import Option_Grafter", [ONE_PER_PROCESS, refused("Option_Grafter")]),
}


def in_both(main, code):
    """Python that runs `main` in the main interpreter, then `code` in a
    legacy sub-interpreter and in an isolated one, printing what each raised."""
    return textwrap.dedent(main) + textwrap.dedent(f"""
        import _xxsubinterpreters as interpreters
        for isolated in (False, True):
            interp = interpreters.create(isolated=isolated)
            try:
                interpreters.run_string(interp, {code!r})
            except interpreters.RunFailedError as e:
                print(e)
        """)
