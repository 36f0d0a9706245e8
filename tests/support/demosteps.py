"""The main job's steps run in the test's own process, on the figures main
would solve for them."""

from demo import analysis, figures, game, options, session


def prepared(argv, workdir):
    """The checked options, the run, its folders and the session's figures."""
    args = options.parse(["--workdir", str(workdir), *argv])
    played = game.of(args)
    return args, played, options.folders(args), figures.for_session(played, f"[{played.advice_step}]")


def analyse(argv, workdir, **table):
    """The analysis step; `table`: terms over the checked options' (a table the fake host has)."""
    args, played, folders, solved = prepared(argv, workdir)
    if table:
        vars(args).update(table)
        played = game.of(args)
        solved = figures.for_session(played, f"[{played.advice_step}]")
    analysis.run(played, solved, figures.for_chips(played, solved.terms), folders.workdir)


def play(argv, workdir):
    """The session step."""
    _, played, folders, solved = prepared(argv, workdir)
    session.run(played, solved, folders)
