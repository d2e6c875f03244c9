"""The Python package's side of the code-page cases the tool's tests hold it
to (cli_codepage_test.cpp).

    codepage_package.py read TABLE
        prints {"names": [NAME of each record], "warned": warnings that the
        code page is a guess} as JSON
    codepage_package.py append TABLE TEXT [ENCODING]
        appends a record NAME=TEXT; prints "taken", or "refused" when the
        package refuses it
"""

import json
import sys
import warnings

import tabulo


def read(table):
    with warnings.catch_warnings(record=True) as said:
        warnings.simplefilter("always")
        with tabulo.open(table) as t:
            names = [r["NAME"] for r in t]
    guesses = [w for w in said if "names no code page" in str(w.message)]
    print(json.dumps({"names": names, "warned": len(guesses)}, ensure_ascii=False))


def append(table, text, encoding=None):
    try:
        with tabulo.open(table, mode="rw", encoding=encoding or None) as t:
            t.append({"NAME": text})
    except tabulo.Error:
        print("refused")
        return
    print("taken")


if __name__ == "__main__":
    sys.stdout.reconfigure(encoding="utf-8")
    {"read": read, "append": append}[sys.argv[1]](*sys.argv[2:])
