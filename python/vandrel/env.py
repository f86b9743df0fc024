"""A context for code written for rasterio.Env. The library reads no configuration options: they
are taken and kept in options, and change nothing. Object store credentials come from the
environment (AWS_*, GOOGLE_*, AZURE_* variables) whether or not an Env is open."""

__all__ = ["Env"]


class Env:
    def __init__(self, session=None, **options):
        self.session = session
        self.options = dict(options)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False

