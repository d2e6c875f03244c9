"""Shared pieces of the Python package's tests: peers that skip when
missing (and fail under TABULO_REQUIRE_PEERS), the real files, and a small
people table."""

import datetime
import decimal
import importlib
import os
import shutil

import pytest

import tabulo

PEOPLE_FIELDS = [("ID", "C", 4), ("LAST", "C", 12), ("FIRST", "C", 10), ("SALARY", "N", 9, 2),
                 ("AGE", "N", 3), ("BORN", "D"), ("ACTIVE", "L"), ("NOTES", "M")]
PEOPLE_INDEXES = [("ID", "ID", "C4U"), ("NAME", "LAST+FIRST", "C22"), ("BORN", "BORN", "D")]
PEOPLE = [
    {"ID": "P001", "LAST": "Smith", "FIRST": "Anna", "SALARY": decimal.Decimal("4100.50"), "AGE": 41,
     "BORN": datetime.date(1983, 2, 1), "ACTIVE": True, "NOTES": "first hire"},
    {"ID": "P002", "LAST": "Brown", "FIRST": "Émile", "SALARY": decimal.Decimal("3900.00"), "AGE": 29,
     "BORN": datetime.date(1995, 7, 30), "ACTIVE": False, "NOTES": None},
    {"ID": "P003", "LAST": "Smith", "FIRST": "Bob", "SALARY": None, "AGE": None, "BORN": None,
     "ACTIVE": None, "NOTES": "x" * 5000},
    {"ID": "P004", "LAST": "Costa", "FIRST": "Inês", "SALARY": decimal.Decimal("-12.25"), "AGE": 0,
     "BORN": datetime.date(1970, 1, 1), "ACTIVE": True, "NOTES": "línea 1\r\nlínea 2"},
]


def need(module, package):
    """The module, or a skip naming the Debian package (a failure in CI)."""
    try:
        return importlib.import_module(module)
    except ImportError:
        if os.environ.get("TABULO_REQUIRE_PEERS"):
            pytest.fail(f"missing peer: {package}")
        pytest.skip(f"install the Debian package {package} to run this test")


@pytest.fixture
def real(tmp_path):
    """A copy of the real files (tests may write), or a skip without them."""
    source = os.environ.get("TABULO_FIXTURES_REAL") or os.environ.get("TABULO_FIXTURES_REAL_DEFAULT", "")
    if not os.path.isdir(source):
        if os.environ.get("TABULO_REQUIRE_PEERS"):
            pytest.fail(f"the real files are missing: {source!r}")
        pytest.skip("the real files (../shared/fixtures/real) are not beside the project")
    target = tmp_path / "real"
    shutil.copytree(source, target)
    return target


def make_people(path):
    """PEOPLE with its three indexes, written, closed; gives the path."""
    with tabulo.create(path, PEOPLE_FIELDS, PEOPLE_INDEXES, encoding="cp850") as t:
        for person in PEOPLE:
            t.append(person)
    return path


@pytest.fixture
def people(tmp_path):
    return make_people(tmp_path / "PEOPLE")


def open_people(path, mode="rw"):
    return tabulo.open(path, indexes=("ID", "NAME", "BORN"), mode=mode, encoding="cp850")
