"""Errors: every failure is a tabulo.Error carrying the library's code, the
code's text and the module that recorded it, as one subclass per kind a
caller handles differently."""

from ._lib import lib


class Error(Exception):
    """A failure of the library or a refusal of the package.

    code is the library's code (negative), text its meaning from the
    library's table of codes, module where the library recorded its last
    failure ("NLEFTOPEN", "FOPEN", ...; None for a refusal made by the
    package before calling it)."""

    def __init__(self, message, code, module=None):
        super().__init__(message)
        self.code = code
        self.text = lib.DBERRORTEXT(code).decode("ascii", "replace")
        self.module = module

    def __reduce__(self):
        return (type(self), (self.args[0], self.code, self.module))

    def __str__(self):
        where = f", {self.module}" if self.module else ""
        return f"{self.args[0]} [{self.code}: {self.text}{where}]"


class DuplicateKey(Error):
    """A unique index already holds the key; nothing was changed."""


class NotFound(Error, LookupError):
    """No such table, index file, field, tag or record."""


class ReadOnly(Error):
    """A change to a table opened for reading."""


class Damaged(Error):
    """A file holds what cannot be read, or an index was left open by a
    writer that died (rebuild it with tabulo.create_index)."""


class Locked(Error):
    """Another handle holds a lock on the record (or this one does already)."""


class Busy(Error):
    """Another handle held the table's step lock past the timeout."""


class TransactionFull(Error):
    """A transaction outgrew the memory it may hold and was rolled back."""


class BadValue(Error, ValueError):
    """A value that does not fit its field, or a key that cannot be searched."""


DELETED = -4
_CLASSES = {
    -1: Locked, -36: Busy, -37: TransactionFull, -5: DuplicateKey, -2: NotFound, -3: NotFound, -14: NotFound, -20: NotFound,
    -22: NotFound, -91: NotFound, -93: NotFound, -26: ReadOnly, -27: BadValue,
    -29: Damaged, -31: Damaged, -33: Damaged, -34: Damaged, -90: Damaged,
}


def library_error(message, code, overrides=None):
    """The error for a code a library call gave, with the module it recorded;
    overrides maps codes whose kind depends on the call to their class."""
    module = recorded_module()
    # -93 is a missing index file, or (NLEFTOPEN) one whose writer died.
    if code == -93 and module == "NLEFTOPEN":
        cls = Damaged
    else:
        cls = (overrides or {}).get(code) or _CLASSES.get(code, Error)
    return cls(message, code, module)


def recorded_module():
    """The module of the calling thread's last recorded failure, from the
    error state's line ("FOPEN line 161 (DBERRORNO ...)")."""
    text = lib.DBLASTERROR().decode("ascii", "replace")
    module, found, _ = text.partition(" line ")
    return module if found and not text.startswith("no failure recorded") else None


def refusal(cls, message, code):
    """An error the package raises before calling the library."""
    return cls(message, code, None)
