"""A context for code written for rasterio.Env. Object store settings given to it (AWS_*, GS_*,
GOOGLE_*, AZURE_*: keys, tokens, AWS_NO_SIGN_REQUEST, AWS_REQUEST_PAYER, endpoints) apply to the
datasets opened inside it, before the environment's; the library reads no other configuration
options, which are taken and change nothing. Dask workers, other processes, open with their own
environment: the settings never travel in a graph."""

import contextvars

__all__ = ["Env"]

_PREFIXES = ("AWS_", "GS_", "GOOGLE_", "AZURE_")
_settings = contextvars.ContextVar("vandrel_store_settings", default={})


def _text(value):
    if isinstance(value, bool):
        return "YES" if value else "NO"
    return str(value)


class Env:
    def __init__(self, session=None, **options):
        self.session = session
        self.options = dict(options)
        self._token = None

    def __enter__(self):
        merged = dict(_settings.get())
        merged.update({k: _text(v) for k, v in self.options.items() if k.upper().startswith(_PREFIXES)})
        self._token = _settings.set(merged)
        return self

    def __exit__(self, *exc):
        _settings.reset(self._token)
        return False


def store_settings():
    """The object store settings of the innermost open Env."""
    return _settings.get()
