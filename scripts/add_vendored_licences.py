"""Adds to a repaired wheel the licence of every system package auditwheel copied a library
from: libyaml's MIT licence, like most, asks that its notice travel with each copy. The SBOM
auditwheel writes into the wheel names those packages; Debian keeps each one's licence in
/usr/share/doc/<package>/copyright, which goes to the wheel's dist-info/licenses/.

    python scripts/add_vendored_licences.py WHEEL
"""

import base64
import hashlib
import json
import sys
import zipfile
from pathlib import Path


def record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}\n"


def licences(sbom: dict) -> dict[str, bytes]:
    """Package name -> licence text, for each package the SBOM lists besides the wheel itself."""
    found = {}
    for component in sbom["components"]:
        purl = component["purl"]
        if purl.startswith("pkg:pypi/"):
            continue
        if not purl.startswith("pkg:deb/"):
            sys.exit(f"add_vendored_licences: no licence known for {purl} (only Debian packages are looked up)")
        found[component["name"]] = Path("/usr/share/doc", component["name"], "copyright").read_bytes()
    return found


def main(wheel: Path) -> None:
    with zipfile.ZipFile(wheel) as archive:
        entries = [(info, archive.read(info)) for info in archive.infolist()]
    record_info, record = next((info, data) for info, data in entries if info.filename.endswith(".dist-info/RECORD"))
    dist_info = record_info.filename.rsplit("/", 1)[0]
    sbom = next(json.loads(data) for info, data in entries if info.filename == f"{dist_info}/sboms/auditwheel.cdx.json")

    added = []
    for package, text in licences(sbom).items():
        info = zipfile.ZipInfo(f"{dist_info}/licenses/{package}.copyright", date_time=record_info.date_time)
        info.external_attr = 0o644 << 16
        added.append((info, text))
    record += "".join(record_line(info.filename, text) for info, text in added).encode()

    # RECORD stays the last entry, as the wheel format recommends.
    with zipfile.ZipFile(wheel, "w", zipfile.ZIP_DEFLATED) as archive:
        for info, data in [*(entry for entry in entries if entry[0] is not record_info), *added]:
            archive.writestr(info, data, zipfile.ZIP_DEFLATED)
        archive.writestr(record_info, record, zipfile.ZIP_DEFLATED)


if __name__ == "__main__":
    main(Path(sys.argv[1]))
