"""The ctypes records of the package against the C compiler's layout of
<tabulo/tabulo.h>, printed by the program tabulo_python_layout."""

import ctypes
import os
import subprocess

import pytest

from tabulo import _lib


def test_records_match_the_header():
    program = os.environ.get("TABULO_LAYOUT")
    if not program:
        pytest.skip("TABULO_LAYOUT names the layout program (the CTest run sets it)")
    lines = subprocess.run([program], check=True, capture_output=True, text=True).stdout.split("\n")
    checked = 0
    for line in filter(None, lines):
        name, value = line.split()
        if "." in name:
            record, member = name.split(".")
            got = getattr(getattr(_lib, record), member).offset
        else:
            got = ctypes.sizeof(getattr(_lib, name))
        assert got == int(value), name
        checked += 1
    assert checked > 20
