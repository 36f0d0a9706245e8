"""Lines a player reads in a terminal of 80 columns: a long line goes on
under its tag ("[session]", "[verdict]" and so on), indented, broken only
between words, so that a path is never cut (one longer than a line stands
alone on its own)."""

import re
import textwrap

WIDTH = 80
_TAG = re.compile(r"(\[[a-z]+\] *|\s*)")


def wrapped(line, width=WIDTH):
    """The line as lines of at most `width` columns where its words allow."""
    if len(line) <= width:
        return [line]
    lead = _TAG.match(line).group(1)
    indent = " " * (len(lead) + 2)
    return textwrap.wrap(line, width, initial_indent="", subsequent_indent=indent, break_long_words=False,
                         break_on_hyphens=False) or [line]


def say(line="", flush=False, width=WIDTH):
    print("\n".join(wrapped(line, width)), flush=flush)
