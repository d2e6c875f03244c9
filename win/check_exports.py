#!/usr/bin/env python3
"""Checks the export table of TABULO.DLL.

  check_exports.py TABULO.DLL tabulo.def db3.h [objdump]

1. The DLL exports exactly the (ordinal, name) pairs of the module-definition
   file, and those are ordinals 1 to LAST_ORDINAL without a gap.
2. The class entries follow the order in which db3.h declares the methods:
   its first 31 at ordinals 2-32, the ones after them at 63-68, 98 and
   112-116, with the same method names and parameter counts.
Prints the table and exits 1 on any difference.
"""
import re
import subprocess
import sys

LAST_ORDINAL = 120
# Ordinals of the class's methods, in db3.h's order: the design's 31, then
# the methods beyond it after the flat calls beyond it (57-62); the flat
# calls added since follow them (69 on), and Batch after the calls of many
# records (95-97), the class's transactions after the tool's calls (100-111).
CLASS_ORDINALS = list(range(2, 33)) + list(range(63, 69)) + [98] + list(range(112, 117))


def dll_exports(dll, objdump):
    text = subprocess.run([objdump, "-p", dll], check=True, capture_output=True, text=True).stdout
    base = int(re.search(r"Ordinal Base (\d+)", text).group(1))
    table = text.split("[Ordinal/Name Pointer] Table", 1)[1]
    pairs = {}
    for line in table.splitlines()[1:]:
        m = re.match(r"\s*\[\s*(\d+)\]\s+(\S+)\s*$", line)
        if not m:
            break
        pairs[int(m.group(1)) + base] = m.group(2)
    count = int(re.search(r"Export Address Table\s+(\w+)", text).group(1), 16)
    return pairs, count


def def_exports(path):
    pairs = {}
    for line in open(path):
        line = line.split(";", 1)[0].strip()
        m = re.match(r"(\S+)\s+@(\d+)$", line)
        if m:
            pairs[int(m.group(2))] = m.group(1)
    return pairs


def header_methods(path):
    """(name, parameter count) of each method of class DB3, in order."""
    body = open(path).read()
    body = body[body.index("class TABULO_API DB3"):]
    body = body[: body.index("\n};")]
    body = re.sub(r"//[^\n]*", "", body)
    out = []
    for decl in re.finditer(r"([~\w!]+(?:\s*!)?)\s*\(([^)]*)\)\s*(const\s*)?(noexcept\s*)?(=\s*delete)?\s*;", body):
        name, params, deleted = decl.group(1), decl.group(2).strip(), decl.group(5)
        if deleted:
            continue
        out.append((name, 0 if params in ("", "void") else params.count(",") + 1))
    return out


def demangled_methods(names, cxxfilt):
    # -n: names as written; the 32-bit tools would otherwise take an underscore off.
    text = subprocess.run([cxxfilt, "-n"], input="\n".join(names), check=True, capture_output=True, text=True).stdout
    out = []
    for line in text.splitlines():
        m = re.match(r"DB3::(.+?)\((.*)\)( const)?$", line)
        if not m:
            out.append((line, -1))
            continue
        params = m.group(2).strip()
        out.append((m.group(1), 0 if params in ("", "void") else params.count(",") + 1))
    return out


def main():
    dll, deffile, header = sys.argv[1:4]
    objdump = sys.argv[4] if len(sys.argv) > 4 else "x86_64-w64-mingw32-objdump"
    cxxfilt = objdump.replace("objdump", "c++filt")
    ok = True

    got, count = dll_exports(dll, objdump)
    want = def_exports(deffile)
    if sorted(want) != list(range(1, LAST_ORDINAL + 1)):
        print(f"tabulo.def: ordinals are not 1-{LAST_ORDINAL}: {sorted(want)}")
        ok = False
    for ordinal in sorted(set(got) | set(want)):
        mark = "ok" if got.get(ordinal) == want.get(ordinal) else "DIFFERS"
        ok &= mark == "ok"
        print(f"{ordinal:3} {got.get(ordinal, '-'):32} {mark}")
    if count != len(want):
        print(f"the export address table has {count} entries, the definition file {len(want)}")
        ok = False

    declared = header_methods(header)
    exported = demangled_methods([want[o] for o in CLASS_ORDINALS if o in want], cxxfilt)
    if len(declared) != len(CLASS_ORDINALS):
        print(f"db3.h declares {len(declared)} methods, not {len(CLASS_ORDINALS)}: {declared}")
        ok = False
    for ordinal, d, e in zip(CLASS_ORDINALS, declared, exported):
        dname = d[0].replace(" ", "")
        if dname != e[0].replace(" ", "") or d[1] != e[1]:
            print(f"ordinal {ordinal}: db3.h declares {d[0]} ({d[1]} parameters), tabulo.def has {e[0]} ({e[1]})")
            ok = False

    print("export table matches" if ok else "export table does NOT match")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
