"""Builds the vandrel wheel with CMake, from the repository this folder sits in; nothing is
downloaded and no Python build package is needed (the standard library does the packing).

pip calls these hooks for `pip install ./python` and `pip wheel ./python`. The wheel holds the
package, its compiled module and the library's shared libraries beside it (found through the
module's $ORIGIN run path); the formats' own dependencies (libtiff, PROJ, ...) stay the system's.
Settings (pip's --config-settings): build-dir (default <repository>/build/pip), build-type
(Release), jobs (the cores, at most 6).
"""

import base64
import hashlib
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tomllib
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE_DIR = os.path.dirname(HERE)  # python/
ROOT = os.path.dirname(PACKAGE_DIR)  # the repository


def _version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        m = re.search(r"project\(\s*vd_common\s+VERSION\s+([0-9.]+)", f.read())
    if not m:
        raise RuntimeError("the project's version is missing from CMakeLists.txt")
    return m.group(1)


def _project():
    with open(os.path.join(PACKAGE_DIR, "pyproject.toml"), "rb") as f:
        return tomllib.load(f)["project"]


def _metadata():
    p = _project()
    lines = ["Metadata-Version: 2.1", f"Name: {p['name']}", f"Version: {_version()}",
             f"Summary: {p['description']}"]
    if "requires-python" in p:
        lines.append(f"Requires-Python: {p['requires-python']}")
    lines += [f"License: {p['license']['text']}"] if "license" in p else []
    lines += [f"Requires-Dist: {d}" for d in p.get("dependencies", [])]
    for extra, deps in p.get("optional-dependencies", {}).items():
        lines.append(f"Provides-Extra: {extra}")
        lines += [f"Requires-Dist: {d}; extra == \"{extra}\"" for d in deps]
    readme = p.get("readme")
    body = ""
    if isinstance(readme, str) and os.path.exists(os.path.join(PACKAGE_DIR, readme)):
        lines.append("Description-Content-Type: text/markdown")
        with open(os.path.join(PACKAGE_DIR, readme), encoding="utf-8") as f:
            body = "\n" + f.read()
    return "\n".join(lines) + "\n" + body


def _tag():
    impl = f"cp{sys.version_info[0]}{sys.version_info[1]}"
    abi = impl + sys.abiflags
    plat = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{impl}-{abi}-{plat}"


def _dist_info_name():
    return f"vandrel-{_version()}.dist-info"


def _write_dist_info(folder):
    info = os.path.join(folder, _dist_info_name())
    os.makedirs(info, exist_ok=True)
    with open(os.path.join(info, "METADATA"), "w", encoding="utf-8") as f:
        f.write(_metadata())
    with open(os.path.join(info, "WHEEL"), "w", encoding="utf-8") as f:
        f.write(f"Wheel-Version: 1.0\nGenerator: vandrel_build\nRoot-Is-Purelib: false\nTag: {_tag()}\n")
    with open(os.path.join(info, "top_level.txt"), "w", encoding="utf-8") as f:
        f.write("vandrel\n")
    return os.path.basename(info)


def _build(settings):
    settings = settings or {}
    if not os.path.exists(os.path.join(ROOT, "CMakeLists.txt")):
        raise RuntimeError(f"{PACKAGE_DIR} must be built inside the vd_common repository (pip builds in place)")
    build = os.path.abspath(settings.get("build-dir") or os.path.join(ROOT, "build", "pip"))
    jobs = str(settings.get("jobs") or min(6, os.cpu_count() or 2))
    args = ["cmake", "-S", ROOT, "-B", build, f"-DCMAKE_BUILD_TYPE={settings.get('build-type', 'Release')}",
            "-DVD_BUILD_PYTHON=ON", "-DVD_PYTHON_WHEEL=ON", "-DVD_BUILD_TESTS=OFF", "-DVD_BUILD_EXAMPLES=OFF",
            "-DVD_BUILD_BENCHMARKS=OFF", "-DCMAKE_BUILD_WITH_INSTALL_RPATH=ON", f"-DPython_EXECUTABLE={sys.executable}"]
    if shutil.which("ninja") and not os.path.exists(os.path.join(build, "CMakeCache.txt")):
        args += ["-G", "Ninja"]
    if shutil.which("ccache"):
        args += ["-DCMAKE_C_COMPILER_LAUNCHER=ccache", "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"]
    # pip shows a failing build's output; a good one stays quiet unless pip is verbose.
    subprocess.run(args, check=True, stdout=sys.stderr)
    subprocess.run(["cmake", "--build", build, "--target", "_vandrel", "-j", jobs], check=True, stdout=sys.stderr)
    return build


def _package_files(build):
    """(path in the wheel, file) of the package: its Python files, the compiled module and every
    library of this project the module loads, under the names it asks for."""
    pkg = os.path.join(build, "python", "vandrel")
    files = []
    for name in sorted(os.listdir(pkg)):
        full = os.path.join(pkg, name)
        if os.path.isfile(full) and (name.endswith(".py") or name.endswith(".so") or name == "py.typed"):
            files.append((f"vandrel/{name}", full))
    for folder, _, names in os.walk(build):
        if os.path.relpath(folder, build).startswith(("python", "CMakeFiles")):
            continue
        for name in names:
            # libvd_x.so.N, the name the loader looks for (a link to the versioned file).
            if re.fullmatch(r"libvd_\w+\.so\.\d+", name):
                files.append((f"vandrel/{name}", os.path.realpath(os.path.join(folder, name))))
    return files


def _record_line(arcname, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{arcname},sha256={digest},{len(data)}"


# ---- PEP 517 hooks -----------------------------------------------------------------------------


def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    return _write_dist_info(metadata_directory)


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    build = _build(config_settings)
    name = f"vandrel-{_version()}-{_tag()}.whl"
    staging = os.path.join(build, "wheel-info")
    shutil.rmtree(staging, ignore_errors=True)
    info = _write_dist_info(staging)
    records = []
    path = os.path.join(wheel_directory, name)
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED) as z:
        for arcname, full in _package_files(build):
            with open(full, "rb") as f:
                data = f.read()
            info_ = zipfile.ZipInfo(arcname, date_time=(2020, 1, 1, 0, 0, 0))
            info_.external_attr = (0o755 if arcname.endswith(".so") or ".so." in arcname else 0o644) << 16
            info_.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info_, data)
            records.append(_record_line(arcname, data))
        for name_ in sorted(os.listdir(os.path.join(staging, info))):
            with open(os.path.join(staging, info, name_), "rb") as f:
                data = f.read()
            arcname = f"{info}/{name_}"
            z.writestr(zipfile.ZipInfo(arcname, date_time=(2020, 1, 1, 0, 0, 0)), data)
            records.append(_record_line(arcname, data))
        records.append(f"{info}/RECORD,,")
        z.writestr(zipfile.ZipInfo(f"{info}/RECORD", date_time=(2020, 1, 1, 0, 0, 0)), "\n".join(records) + "\n")
    return name
