"""s3://, gs:// and az:// URLs against the local test store: each source of credentials, Dask
workers reading their own chunks, and no secret in anything the package shows."""

import os
import subprocess
import sys

import numpy as np
import pytest
from conftest import write

import vandrel

SERVER = os.path.join(os.path.dirname(__file__), "..", "support", "http_test_server.py")
AZURE_KEY = "cGw0bnRlZCBhY2NvdW50IGtleSAxMjM0NTY3ODkwMTI="
SAS = "sv=2020-10-02&sr=b&sp=r&sig=pl4ntedSig"
SECRETS = ("pl4nted", AZURE_KEY, "Signature=", "Credential=", "sig=")


class Store:
    def __init__(self, root):
        self.proc = subprocess.Popen([sys.executable, SERVER, str(root)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.port = int(self.proc.stdout.readline().split()[1])

    def command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


@pytest.fixture
def store(tmp_path, monkeypatch):
    """A store holding bucket/a.tif (gs, s3) and images/a.tif of the account devaccount (az)."""
    data = np.arange(96 * 80, dtype=np.uint16).reshape(1, 80, 96)
    for folder in ("bucket", "devaccount/images"):
        (tmp_path / folder).mkdir(parents=True)
        write(tmp_path / folder / "a.tif", data, tiled=True, blockxsize=32, blockysize=32)
    home = tmp_path / "home"
    (home / ".aws").mkdir(parents=True)
    (home / ".aws" / "credentials").write_text(
        "[team]\naws_access_key_id = AKIDPLANTED\naws_secret_access_key = pl4nted/Secret\n")
    (home / ".aws" / "config").write_text("[profile team]\nregion = eu-west-1\n")
    server = Store(tmp_path)
    endpoint = f"http://127.0.0.1:{server.port}"
    for name in list(os.environ):
        if name.startswith(("AWS_", "GS_", "GOOGLE_", "AZURE_")):
            monkeypatch.delenv(name)
    for name, value in {"no_proxy": "127.0.0.1", "NO_PROXY": "127.0.0.1", "HOME": str(home),
                        "AWS_ENDPOINT_URL": endpoint, "GS_ENDPOINT_URL": endpoint,
                        "AZURE_STORAGE_ENDPOINT": endpoint + "/devaccount"}.items():
        monkeypatch.setenv(name, value)
    yield server, data
    server.close()


KEYS = {"AWS_ACCESS_KEY_ID": "AKIDPLANTED", "AWS_SECRET_ACCESS_KEY": "pl4nted/Secret"}

SOURCES = [
    ("environment", ["s3 AKIDPLANTED pl4nted/Secret us-east-1 pl4ntedToken"],
     dict(KEYS, AWS_SESSION_TOKEN="pl4ntedToken"), "s3://bucket/a.tif"),
    ("profile", ["s3 AKIDPLANTED pl4nted/Secret eu-west-1"], {"AWS_PROFILE": "team"}, "s3://bucket/a.tif"),
    ("anonymous", ["s3 AKIDPLANTED pl4nted/Secret us-east-1", "public"], {"AWS_NO_SIGN_REQUEST": "YES"},
     "s3://bucket/a.tif"),
    ("requester pays", ["s3 AKIDPLANTED pl4nted/Secret us-east-1", "payer"],
     dict(KEYS, AWS_REQUEST_PAYER="requester"), "s3://bucket/a.tif"),
    ("gs hmac", ["s3 GOOGPLANTED pl4nted/Secret auto"],
     {"GS_ACCESS_KEY_ID": "GOOGPLANTED", "GS_SECRET_ACCESS_KEY": "pl4nted/Secret"}, "gs://bucket/a.tif"),
    ("gs bearer", ["bearer ya29.pl4nted"], {"GOOGLE_OAUTH_ACCESS_TOKEN": "ya29.pl4nted"}, "gs://bucket/a.tif"),
    ("az shared key", ["azure devaccount " + AZURE_KEY],
     {"AZURE_STORAGE_ACCOUNT": "devaccount", "AZURE_STORAGE_KEY": AZURE_KEY}, "az://images/a.tif"),
    ("az sas", ["sas " + SAS], {"AZURE_STORAGE_ACCOUNT": "devaccount", "AZURE_STORAGE_SAS_TOKEN": SAS},
     "az://images/a.tif"),
]


@pytest.mark.parametrize("name, commands, env, url", SOURCES, ids=[s[0] for s in SOURCES])
def test_each_source_of_credentials_opens_and_reads(store, monkeypatch, name, commands, env, url):
    server, data = store
    for line in commands:
        assert server.command(line) == "ok"
    for k, v in env.items():
        monkeypatch.setenv(k, v)
    with vandrel.open(url) as src:
        assert src.name == url
        np.testing.assert_array_equal(src.read(), data)
        shown = [src.name, repr(src), str(src.metadata)]
    for text in shown:
        for secret in SECRETS:
            assert secret not in text, text


@pytest.mark.parametrize("name, commands, env, url", SOURCES, ids=[s[0] for s in SOURCES])
def test_settings_given_to_env_open_and_end_with_it(store, name, commands, env, url):
    """rasterio's `with rasterio.Env(AWS_NO_SIGN_REQUEST="YES"):` and the like, with nothing in the
    environment."""
    server, data = store
    for line in commands:
        assert server.command(line) == "ok"
    with vandrel.Env(GDAL_CACHEMAX=512, **env):
        with vandrel.open(url) as src:
            np.testing.assert_array_equal(src.read(), data)
    with pytest.raises(vandrel.VandrelIOError):
        vandrel.open(url)


REFUSALS = [
    ("wrong secret", ["s3 AKIDPLANTED pl4nted/Other us-east-1"], KEYS, "s3://bucket/a.tif",
     "s3://bucket/a.tif: access denied (HTTP 403: SignatureDoesNotMatch)"),
    ("expired token", ["s3 AKIDPLANTED pl4nted/Secret us-east-1 pl4ntedToken", "expire"],
     dict(KEYS, AWS_SESSION_TOKEN="pl4ntedToken"), "s3://bucket/a.tif", "ExpiredToken"),
    ("old bearer token", ["bearer ya29.pl4ntedNew"], {"GOOGLE_OAUTH_ACCESS_TOKEN": "ya29.pl4nted"},
     "gs://bucket/a.tif", "gs://bucket/a.tif: authentication required"),
    ("wrong shared key", ["azure devaccount " + AZURE_KEY],
     {"AZURE_STORAGE_ACCOUNT": "devaccount", "AZURE_STORAGE_KEY": "cGw0bnRlZCB3cm9uZw=="}, "az://images/a.tif",
     "az://images/a.tif: access denied"),
]


@pytest.mark.parametrize("name, commands, env, url, expected", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refusals_name_the_object_and_no_secret(store, monkeypatch, name, commands, env, url, expected):
    server, _ = store
    for line in commands:
        assert server.command(line) == "ok"
    for k, v in env.items():
        monkeypatch.setenv(k, v)
    with pytest.raises(vandrel.VandrelIOError) as e:
        vandrel.open(url)
    assert expected in str(e.value)
    for text in (str(e.value), repr(e.value), repr(e.value.args)):
        for secret in SECRETS:
            assert secret not in text, text


def test_dask_workers_read_their_chunks_from_the_store(store, monkeypatch):
    pytest.importorskip("dask.array")
    import dask

    server, data = store
    assert server.command("s3 AKIDPLANTED pl4nted/Secret us-east-1") == "ok"
    for k, v in KEYS.items():
        monkeypatch.setenv(k, v)
    arr = vandrel.to_dask("s3://bucket/a.tif", chunks=32)
    assert arr.npartitions == 9
    server.command("reset")
    assert server.command("s3 AKIDPLANTED pl4nted/Secret us-east-1") == "ok"
    # Worker processes of their own, each opening the URL with the environment's credentials.
    with dask.config.set(scheduler="processes", num_workers=2):
        np.testing.assert_array_equal(arr.compute(), data)
    requests = int(server.command("stats").split()[1])
    assert requests >= 9  # every chunk opened the object itself, in a worker
