# Shared by the project's commands: finds Python 3.12 and keeps a venv with
# the project built into it. Sourced, not run.

# $PYTHON if set, else python3.12 on PATH, else a 3.12 that pyenv has.
find_python312() {
    local candidate
    for candidate in "${PYTHON:-}" python3.12; do
        [ -n "$candidate" ] || continue
        if "$candidate" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 12))' 2>/dev/null; then
            command -v "$candidate" 2>/dev/null || echo "$candidate"
            return 0
        fi
    done
    if command -v pyenv >/dev/null 2>&1; then
        local version
        version=$(pyenv versions --bare 2>/dev/null | grep -E '^3\.12(\.[0-9]+)?$' | sort -V | tail -n 1)
        if [ -n "$version" ]; then
            candidate="$(pyenv root)/versions/$version/bin/python3.12"
            [ -x "$candidate" ] && { echo "$candidate"; return 0; }
        fi
    fi
    echo "error: Python 3.12 not found; set PYTHON to a python3.12 executable" >&2
    return 1
}

# Creates a venv on Python 3.12 (once) and installs the project into it with
# the given extras: `ensure_project test` for .venv, or
# `VENV=.venv-asan ensure_project test` for another one. The install is
# skipped while a stamp in the venv says it was built from the files in the
# tree with the switches and extras asked for (bin/_build_stamp.py).
# The quick checks of a warm start run with Ctrl+C held off: pressed
# meanwhile, it reaches the calling command once they end (bin/demo and
# bin/test then stop with one line), never a half-started interpreter.
uninterrupted() {
    (trap '' INT; exec "$@")
}

# A venv on Python 3.12 whose stamp matches the tree: nothing to install.
is_current() {
    local venv="$1" extras="$2"
    [ -x "$venv/bin/python" ] &&
        uninterrupted "$venv/bin/python" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 12))' 2>/dev/null &&
        uninterrupted "$venv/bin/python" bin/_build_stamp.py status "$venv" "$extras"
}

ensure_project() {
    # A warm start takes no lock, so runs side by side never wait on each
    # other's checks: the check only reads, and an install under way has
    # dropped the stamp, which sends this run to the lock below to wait.
    if [ -z "${_TT_BUILD_LOCKED:-}" ] && is_current "${VENV:-.venv}" "${1:-}" 2>/dev/null; then
        return 0
    fi
    # One install of a venv at a time, as one run at a time uses a work
    # folder: a second run waits for the first's install, then finds it done,
    # rather than racing it in pip and CMake. The lock file sits beside the
    # venv, which an install may remove and make afresh.
    local lock_fd
    if [ -z "${_TT_BUILD_LOCKED:-}" ] && command -v flock >/dev/null 2>&1 &&
        exec {lock_fd}>>"${VENV:-.venv}.lock"; then
        local locked_status=0
        if ! flock -n "$lock_fd"; then
            echo "waiting for another run's install of ${VENV:-.venv} to end" >&2
            flock "$lock_fd"
        fi
        _TT_BUILD_LOCKED=1 ensure_project "$@" || locked_status=$?
        exec {lock_fd}>&-
        return "$locked_status"
    fi
    local extras="${1:-}" python venv="${VENV:-.venv}" status=0
    if [ ! -x "$venv/bin/python" ] || ! uninterrupted "$venv/bin/python" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 12))' 2>/dev/null; then
        python=$(find_python312)
        echo "making $venv on $python" >&2
        rm -rf "$venv"
        "$python" -m venv "$venv"
        "$venv/bin/python" -m pip install --quiet --upgrade pip 2> >(grep -v "is ignored: it is neither a file nor a directory" >&2)
    fi
    uninterrupted "$venv/bin/python" bin/_build_stamp.py status "$venv" "$extras" || status=$?
    [ "$status" -eq 0 ] && return 0
    [ "$status" -eq 10 ] || return "$status"
    # Otherwise a first run, or one after an edit, is silent for the half minute.
    echo "building the project into $venv (about half a minute; again only when its sources change)" >&2
    "$venv/bin/python" bin/_build_stamp.py begin "$venv" "$extras"
    local spec="."
    [ -n "$extras" ] && spec=".[$extras]"
    "$venv/bin/python" -m pip install --quiet "$spec" ${PIP_BUILD_ARGS:-} \
        2> >(grep -v "is ignored: it is neither a file nor a directory" >&2)
    "$venv/bin/python" bin/_build_stamp.py commit "$venv"
}

# Debian's packages, quietly. One install at a time: bin/test's builds run
# side by side, and apt-get fails at once on a lock another one holds.
apt_install() {
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo -n"
    command -v apt-get >/dev/null 2>&1 || return 1
    (
        flock 8
        $sudo apt-get install -y -q "$@" >/dev/null 2>&1 ||
            { $sudo apt-get update -q >/dev/null 2>&1 && $sudo apt-get install -y -q "$@" >/dev/null 2>&1; }
    ) 8>"${TMPDIR:-/tmp}/twin-tier-apt.lock"
}

# Debian's chromium for the browser tests; never a downloaded browser.
ensure_chromium() {
    command -v chromium >/dev/null 2>&1 && return 0
    apt_install chromium
}
