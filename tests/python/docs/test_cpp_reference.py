"""The C++ reference (scripts/cpp_reference.sh, Doxygen over the public headers) covers the API:
every public name the headers declare has an entry, and a name without a comment fails the build.
What the headers declare is read by Doxygen itself, told to take every declaration, so a name the
reference leaves out (by its settings or its input) shows as a difference between the two."""

import os
import shutil
import subprocess
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[3]
DOXYGEN = shutil.which("doxygen")
# Where scripts/cpp_reference.sh has CMake write <ovik/version.hpp>.
GENERATED = ROOT / "build" / "docs" / "cmake" / "include"

pytestmark = pytest.mark.skipif(DOXYGEN is None, reason="doxygen is not installed (scripts/setup.sh --test installs it)")


@pytest.fixture(scope="module")
def reference() -> Path:
    result = subprocess.run(["bash", "scripts/cpp_reference.sh"], cwd=ROOT, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr[-5000:]
    return ROOT / "build" / "docs" / "doxygen" / "xml"


def doxygen(headers_root: Path, out: Path, *settings: str) -> subprocess.CompletedProcess[str]:
    """docs/Doxyfile run over the headers below headers_root/include, XML into out; each of
    `settings` is a Doxyfile line that overrides the file's."""
    config = (ROOT / "docs" / "Doxyfile").read_text()
    config += "".join(f"{line}\n" for line in (f"OUTPUT_DIRECTORY = {out}", "GENERATE_HTML = NO", *settings))
    env = {**os.environ, "OVIK_VERSION": "test", "OVIK_VERSION_HEADER": str(GENERATED / "ovik" / "version.hpp"),
           "OVIK_VERSION_INCLUDE_DIR": str(GENERATED)}
    return subprocess.run([DOXYGEN, "-"], input=config, cwd=headers_root, env=env, capture_output=True, text=True,
                          timeout=120)


def entries(xml: Path) -> set[str]:
    """The qualified names Doxygen's XML index lists: namespaces, classes and their members, and
    macros; the parts in detail namespaces are not the API and not counted."""
    names = set()
    for compound in ET.parse(xml / "index.xml").getroot():
        kind, name = compound.get("kind"), compound.findtext("name")
        if kind in ("namespace", "class", "struct", "union"):
            names.add(name)
            names.update(f"{name}::{member.findtext('name')}" for member in compound.iter("member"))
        elif kind == "file":
            names.update(member.findtext("name") for member in compound.iter("member") if member.get("kind") == "define")
    return {name for name in names if "detail" not in name.split("::") and name.split("::")[0] != "std"}


def declared(headers_root: Path, out: Path) -> set[str]:
    """Every name the headers declare, documented or not, shown or hidden by the reference's settings."""
    result = doxygen(headers_root, out, "EXTRACT_ALL = YES", "INTERNAL_DOCS = YES", "EXCLUDE_SYMBOLS =",
                     "WARN_AS_ERROR = NO", "WARNINGS = NO", "WARN_IF_UNDOCUMENTED = NO")
    assert result.returncode == 0, result.stderr[-3000:]
    return entries(out / "xml")


def test_every_public_name_has_a_reference_entry(reference, tmp_path):
    documented = entries(reference)
    assert sorted(declared(ROOT, tmp_path) - documented) == []
    # The comparison sees the API, its inherited setters and the version macros, and no part.
    assert {"ovik::siso::CfdlController::update", "ovik::siso::PfdlController::set_eta", "ovik::mimo::Controller::advance",
            "ovik::ErrorKind", "ovik::read_parameter_file", "ovik::version", "OVIK_VERSION"} <= documented
    assert not [name for name in documented if "Estimator" in name or "ControlLaw" in name or "saturate" in name]


def test_a_name_the_reference_leaves_out_is_found(tmp_path):
    left_out = doxygen(ROOT, tmp_path / "left_out", "EXCLUDE_SYMBOLS = ovik::mimo::detail read_parameter_file")
    assert left_out.returncode == 0, left_out.stderr[-3000:]
    assert sorted(declared(ROOT, tmp_path / "all") - entries(tmp_path / "left_out" / "xml")) == ["ovik::read_parameter_file"]


def test_an_undocumented_name_fails_the_build(tmp_path):
    shutil.copytree(ROOT / "include", tmp_path / "include")
    header = tmp_path / "include" / "ovik" / "siso_config.hpp"
    text = header.read_text()
    end_of_namespace = "}  // namespace ovik::siso"
    header.write_text(text.replace(end_of_namespace, "double undocumented_rule(double x);\n\n" + end_of_namespace))
    line = text[:text.index(end_of_namespace)].count("\n") + 1
    result = doxygen(tmp_path, tmp_path / "out")
    assert result.returncode != 0
    assert result.stderr == (f"{header}:{line}: error: Member undocumented_rule(double x) (function) of namespace "
                             "ovik::siso is not documented.\n")
