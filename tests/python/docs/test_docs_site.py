"""The documentation site as scripts/docs.sh builds it: every internal link resolves, every public
name has a reference entry, and a real headless browser shows the front page, a reference page
and the C++ reference with their title, navigation and content. The screenshots stay in
build/docs/screenshots for a person to look at."""

import html
import json
import shutil
import subprocess
import threading
import zlib
from functools import partial
from html.parser import HTMLParser
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from urllib.parse import unquote, urlsplit

import pytest

import ovik
import ovik.sim
import ovik.sim.plants

for tool in ("sphinx", "myst_parser", "pydata_sphinx_theme"):
    pytest.importorskip(tool)

ROOT = Path(__file__).resolve().parents[3]
SITE = ROOT / "build" / "docs" / "html"
SCREENSHOTS = ROOT / "build" / "docs" / "screenshots"
BROWSER = shutil.which("chromium")


@pytest.fixture(scope="module")
def site():
    result = subprocess.run(["bash", "scripts/docs.sh", "--no-setup"], cwd=ROOT, capture_output=True, text=True,
                            timeout=900)
    assert result.returncode == 0, result.stderr[-5000:]
    return SITE


class Links(HTMLParser):
    """The link targets (href, src) and the element ids of one page."""

    def __init__(self) -> None:
        super().__init__()
        self.targets: list[str] = []
        self.ids: set[str] = set()

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if name in ("href", "src") and value:
                self.targets.append(value)
            elif name == "id" and value:
                self.ids.add(value)


def parsed(page: Path) -> Links:
    links = Links()
    links.feed(page.read_text(encoding="utf-8"))
    return links


def test_every_internal_link_resolves(site):
    pages = {page: parsed(page) for page in site.rglob("*.html") if "_static" not in page.parts}
    broken = []
    for page, links in pages.items():
        for target in links.targets:
            parts = urlsplit(target)
            if parts.scheme or parts.netloc:
                continue  # outside the site
            path = (page.parent / unquote(parts.path)).resolve() if parts.path else page
            if path.is_dir():
                path = path / "index.html"
            if not path.is_file():
                broken.append(f"{page.relative_to(site)}: {target}")
            elif parts.fragment and path.suffix == ".html":
                ids = pages[path].ids if path in pages else parsed(path).ids
                if unquote(parts.fragment) not in ids:
                    broken.append(f"{page.relative_to(site)}: {target} (no such anchor)")
    assert not broken, "\n".join(broken)


def inventory(site: Path) -> set[str]:
    """The names of every object the site documents, from its Sphinx inventory."""
    header_and_body = (site / "objects.inv").read_bytes().split(b"\n", 4)
    return {line.split()[0] for line in zlib.decompress(header_and_body[4]).decode().splitlines()}


def public_names() -> list[str]:
    names = [f"ovik.{name}" for name in [*ovik.__all__, "InternalError", "__version__"]]
    for name in ovik.__all__:
        cls = getattr(ovik, name)
        if isinstance(cls, type):
            names += [f"ovik.{name}.{member}" for member in vars(cls)
                      if not member.startswith("_") or member in ("__getnewargs__", "__getstate__", "__setstate__")]
    names += [f"ovik.sim.{name}" for name in ovik.sim.__all__]
    names += [f"ovik.sim.plants.{name}" for name in ovik.sim.plants.__all__]
    return names


def test_every_public_name_has_a_reference_entry(site):
    documented = inventory(site)
    assert [name for name in public_names() if name not in documented] == []


class Site(SimpleHTTPRequestHandler):
    """The built site, plus a probe page that opens one of its pages in a frame and writes what it
    finds there (title, navigation, figures and definitions) into its own DOM as JSON."""

    PROBE = """<!doctype html><html><body><pre id="result">pending</pre>
<iframe src="/{page}" width="1280" height="4000"></iframe>
<script>
document.querySelector("iframe").addEventListener("load", (event) => {{
  const d = event.target.contentDocument;
  const texts = (selector) => [...d.querySelectorAll(selector)].map((e) => e.textContent.trim());
  document.getElementById("result").textContent = JSON.stringify({{
    title: d.title,
    navigation: texts(".bd-header .navbar-nav a, #nav-path a"),
    sidebar: texts("nav.bd-docs-nav a"),
    figures: [...d.querySelectorAll("article img")].filter((i) => i.complete && i.naturalWidth > 0).length,
    classes: d.querySelectorAll("article dl.py.class").length,
    text: (d.querySelector("article") || d.body).innerText,
  }});
}});
</script></body></html>"""

    def do_GET(self):
        if self.path.startswith("/probe/"):
            body = self.PROBE.format(page=self.path.removeprefix("/probe/")).encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        else:
            super().do_GET()

    def log_message(self, format, *args):
        pass


@pytest.fixture(scope="module")
def served(site):
    server = ThreadingHTTPServer(("127.0.0.1", 0), partial(Site, directory=str(site)))
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield f"http://127.0.0.1:{server.server_address[1]}"
    server.shutdown()
    thread.join()
    server.server_close()


def chromium(*arguments: str) -> str:
    command = [BROWSER, "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
               "--no-first-run", "--user-data-dir=" + str(SCREENSHOTS / "profile"), *arguments]
    result = subprocess.run(command, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr[-3000:]
    return result.stdout


SITE_NAVIGATION = {"Getting started", "Concepts", "How-to guides", "Reference"}
# Doxygen's path from the namespace down to the page (its menu is built by a script, later).
DOXYGEN_NAVIGATION = {"ovik", "siso", "CfdlController"}


@pytest.mark.skipif(BROWSER is None, reason="chromium is not installed (scripts/setup.sh --test installs it)")
@pytest.mark.parametrize("page,title,navigation,figures,classes,text", [
    ("index.html", "ovik", SITE_NAVIGATION, 1, 0, "Getting started"),
    ("reference/ovik.html", "ovik: the controllers", SITE_NAVIGATION, 0, 7, "Returns the estimate to its reset value"),
    ("reference/cpp.html", "C++ reference", SITE_NAVIGATION, 0, 0, "open the C++ API reference"),
    ("cpp/classovik_1_1siso_1_1CfdlController.html", "ovik C++ API: ovik::siso::CfdlController Class Reference",
     DOXYGEN_NAVIGATION, 0, 0, "One step from the measured output y and the desired output yd; returns the new input."),
])
def test_browser_shows_title_navigation_and_content(served, page, title, navigation, figures, classes, text):
    SCREENSHOTS.mkdir(parents=True, exist_ok=True)
    dom = chromium("--virtual-time-budget=15000", "--dump-dom", f"{served}/probe/{page}")
    found = json.loads(html.unescape(dom.split('<pre id="result">')[1].split("</pre>")[0]))
    assert found["title"].startswith(title)
    assert navigation <= set(found["navigation"])
    assert found["figures"] >= figures
    assert found["classes"] >= classes
    assert text in found["text"]
    screenshot = SCREENSHOTS / (Path(page).stem + ".png")
    chromium("--window-size=1280,1000", "--virtual-time-budget=10000", f"--screenshot={screenshot}", f"{served}/{page}")
    assert screenshot.stat().st_size > 20_000
