"""The Windows run's own Python under Wine tries a process start again when
Wine fails it with ERROR_INTERNAL_ERROR, and only then. Runs only there: the
harness's sitecustomize is what it checks."""

import subprocess
import sys

import pytest

sitecustomize = pytest.importorskip("sitecustomize")
if not hasattr(sitecustomize, "_create_process"):
    pytest.skip("not the Windows run's Python under Wine", allow_module_level=True)


def failing(times, winerror):
    real = sitecustomize._create_process
    calls = []

    def create(*args, **kwargs):
        calls.append(args)
        if len(calls) <= times:
            raise OSError(None, "failed on purpose", None, winerror)
        return real(*args, **kwargs)

    return create, calls


def test_a_start_wine_failed_is_tried_again_and_logged(monkeypatch, tmp_path):
    log = tmp_path / "retries.log"
    monkeypatch.setattr(sitecustomize, "_RETRIES_LOG", str(log))
    create, calls = failing(2, 1359)
    monkeypatch.setattr(sitecustomize, "_create_process", create)
    proc = subprocess.run([sys.executable, "-c", "print('started')"], capture_output=True, text=True, timeout=60)
    assert (proc.returncode, proc.stdout) == (0, "started\n")
    assert len(calls) == 3
    assert len(log.read_text(encoding="utf-8").splitlines()) == 2


@pytest.mark.parametrize("times, winerror", [(5, 1359), (1, 2)], ids=["every time", "another error"])
def test_other_failures_and_the_last_retry_still_raise(monkeypatch, tmp_path, times, winerror):
    monkeypatch.setattr(sitecustomize, "_RETRIES_LOG", str(tmp_path / "retries.log"))
    create, calls = failing(times, winerror)
    monkeypatch.setattr(sitecustomize, "_create_process", create)
    monkeypatch.setattr(sitecustomize.time, "sleep", lambda seconds: None)
    with pytest.raises(OSError) as caught:
        subprocess.run([sys.executable, "-c", "pass"], timeout=60)
    assert caught.value.winerror == winerror
    assert len(calls) == min(times, 5)
