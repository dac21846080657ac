"""The repaired wheel as a package index and its users meet it: a manylinux tag that
`auditwheel show` passes, the tag the README's platform note names, and the licence of the
libyaml it carries.

    python tests/wheel/check_repaired.py WHEEL   (auditwheel on PATH)
"""

import re
import subprocess
import sys
import zipfile
from pathlib import Path

README = Path(__file__).resolve().parents[2] / "README.md"


def main(wheel: Path) -> None:
    python_tag, abi_tag, platform_tags = wheel.stem.split("-")[-3:]
    if (python_tag, abi_tag) != ("cp312", "abi3") or not platform_tags.startswith("manylinux_"):
        sys.exit(f"not a manylinux abi3 wheel: {wheel.name}")
    shown = subprocess.run(["auditwheel", "show", str(wheel)], capture_output=True, text=True, check=True).stdout
    passed = re.search(r'following\s+platform\s+tag:\s+"([^"]+)"', shown)
    if not passed or passed[1] not in platform_tags.split("."):
        sys.exit(f"auditwheel show passes {passed[1] if passed else 'no tag'}, not the wheel's {platform_tags}\n{shown}")
    if f"-cp312-abi3-{platform_tags}.whl" not in README.read_text(encoding="utf-8"):
        sys.exit(f"the README's platform note names another tag than {platform_tags}")
    if not any(name.endswith("/licenses/libyaml-0-2.copyright") for name in zipfile.ZipFile(wheel).namelist()):
        sys.exit("the wheel lacks the licence of the libyaml it carries")
    print(f"{wheel.name}: auditwheel show passes {passed[1]}; the README names it; libyaml's licence is in")


if __name__ == "__main__":
    main(Path(sys.argv[1]))
