"""The README's Python example runs as written and prints what the README says."""

import os
import pathlib
import re
import subprocess
import sys

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"


def test_readme_example_runs_as_written(tmp_path):
    text = README.read_text()
    section = text[text.index("## From Python"):]
    code = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    printed = re.search(r"It prints `(.*?)` and `(.*?)`\.", section)
    result = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True,
                            text=True, env=dict(os.environ, MPLBACKEND="Agg"), check=True)
    assert result.stdout.splitlines()[:2] == [printed.group(1), printed.group(2)]
    assert (tmp_path / "mean_map.fda").is_file()
