#!/usr/bin/env python3
"""The report page of tavu-prof in a real browser: Debian's headless Chromium, driven through
chromedriver by Selenium, on pages that the built tool writes.

    python3 report_browser_test.py PATH/TO/tavu-prof ARTIFACT_FOLDER

Checks that a page loads with no console message and makes no request but for its own file; that
its findings and tables hold the figures of the tool's JSON for the same questions; that tables
sort and charts show their figures on hover; that idle tiles show in the heatmap of 1472 tiles;
that texts from the profile stay text. Screenshots
for a person to look at go to ARTIFACT_FOLDER (report-1600x1000.png, the first screen; and
report-full.png, the whole page).
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
WIDTH, HEIGHT = 1600, 1000


def run(tool, folder, *args, exits=(0,)):
    result = subprocess.run([tool, *args], cwd=folder, capture_output=True, check=False)
    assert result.returncode in exits, (args, result.stderr.decode())
    return result.stdout.decode("utf-8")


def tool_json(tool, folder, *args, exits=(0,)):
    return json.loads(run(tool, folder, *args, "--format", "json", exits=exits))


class Browser:
    """One headless Chromium for every page: as root, without a sandbox, GPU or any background
    connection, in a fresh profile folder."""

    def __init__(self, scratch):
        for program in (CHROMIUM, CHROMEDRIVER):
            assert os.access(program, os.X_OK), (
                f"{program} is missing: install chromium chromium-driver python3-selenium "
                "(tools/install-deps.sh test)")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for argument in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                         "--no-first-run", "--disable-background-networking",
                         "--disable-component-update", "--disable-sync", "--hide-scrollbars",
                         f"--user-data-dir={os.path.join(scratch, 'chromium-profile')}",
                         f"--window-size={WIDTH},{HEIGHT}"):
            options.add_argument(argument)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        # The driver is named, so that Selenium never looks for one to download.
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        self.resize(WIDTH, HEIGHT)

    def resize(self, width, height):
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})

    def open(self, path):
        """Loads the page and returns (console messages, URLs requested) of the load."""
        self.driver.get_log("browser")
        self.driver.get_log("performance")
        self.driver.get("file://" + path)
        assert self.driver.execute_script(
            "return document.documentElement.getAttribute('data-ready')") == "true"
        messages = self.driver.get_log("browser")
        requests = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] == "Network.requestWillBeSent":
                requests.append(message["params"]["request"]["url"])
        return messages, requests

    def script(self, text, *args):
        return self.driver.execute_script(text, *args)

    def quit(self):
        self.driver.quit()


def loads_cleanly(browser, page):
    messages, requests = browser.open(page)
    assert messages == [], messages
    assert requests == ["file://" + page], requests


def cell_values(browser, table_id):
    """Every row of a table as its cells' data-value texts."""
    return browser.script(
        "return [...document.querySelectorAll(`#${arguments[0]} tbody tr`)]"
        ".map(tr => [...tr.cells].map(td => td.dataset.value));", table_id)


def column(browser, table_id, label):
    labels = browser.script(
        "return [...document.querySelectorAll(`#${arguments[0]} thead th`)].map(th => th.textContent)",
        table_id)
    return labels.index(label)


def check_findings(browser, summary):
    cards = browser.script("""
        return Object.fromEntries([...document.querySelectorAll('[data-finding]')].map(card => [
          card.dataset.finding, {
            text: card.querySelector('.finding-text').textContent,
            command: card.querySelector('.finding-command').textContent,
            field: card.querySelector('.figure').dataset.field,
            value: card.querySelector('.figure').dataset.value}]));""")
    assert set(cards) == {key for key, finding in summary.items() if finding is not None}, cards
    for key, card in cards.items():
        finding = summary[key]
        assert card["text"] == finding["text"], (card, finding)
        assert card["command"] == finding["command"], (card, finding)
        assert float(card["value"]) == finding[card["field"]], (key, card, finding)


def check_tables(browser, tool, folder, profile, baseline_args):
    """The page's tables against the tool's JSON for the same questions."""
    kernels = tool_json(tool, folder, "query", "--kind", "compute", "--sort", "work-cycles",
                        profile)["groups"]
    rows = cell_values(browser, "kernel-table")
    name, work, p95 = (column(browser, "kernel-table", label)
                       for label in ("kernel", "work cycles", "p95"))
    assert [(r[name], int(r[work]), int(r[p95])) for r in rows] == [
        (g["name"], g["work_cycles"], g["p95_cycles"]) for g in kernels]

    phases = tool_json(tool, folder, "phases", "--limit", "100", profile)["phases"]
    rows = cell_values(browser, "phase-table")
    lost, balance = (column(browser, "phase-table", label) for label in ("lost", "balance"))
    assert [(r[0], int(r[lost]), float(r[balance])) for r in rows] == [
        (f"{p['phase']}/{p['epoch']}", p["lost_cycles"], p["load_balance"]) for p in phases]

    exchange = tool_json(tool, folder, "exchange", profile)["tiles"]
    rows = cell_values(browser, "exchange-table")
    busy = column(browser, "exchange-table", "partner busy")
    assert sorted((int(r[0]), int(r[busy])) for r in rows) == sorted(
        (t["physical_tile"], t["roles"]["partner_busy"]) for t in exchange)

    if baseline_args:
        # A check that fails exits with 3 and still prints its result.
        check = tool_json(tool, folder, "calibrate", *baseline_args, profile, exits=(0, 3))
        rows = cell_values(browser, "check-table")
        kernel, median = (column(browser, "check-table", label) for label in ("kernel", "median"))
        moved = [c for c in check["changes"] if c["change"] in ("slower", "faster")]
        assert [(r[kernel], int(r[median])) for r in rows] == [
            (c["kernel"], c["median_cycles"]) for c in moved]


def check_sorting(browser):
    """A column sorts largest first on the first click, smallest first on the second; a text
    column from A to Z with numbers in names by value."""
    samples = column(browser, "kernel-table", "samples")
    header = browser.driver.find_elements(By.CSS_SELECTOR, "#kernel-table thead th button")
    for clicks, descending in ((1, True), (1, False)):
        for _ in range(clicks):
            header[samples].click()
        values = [int(r[samples]) for r in cell_values(browser, "kernel-table")]
        assert values == sorted(values, reverse=descending), values
        assert browser.script(
            "return document.querySelectorAll('#kernel-table thead th')[arguments[0]]"
            ".getAttribute('aria-sort')", samples) == ("descending" if descending else "ascending")
    tile = column(browser, "exchange-table", "tile")
    browser.driver.find_elements(By.CSS_SELECTOR, "#exchange-table thead th button")[tile].click()
    values = [int(r[tile]) for r in cell_values(browser, "exchange-table")]
    assert values == sorted(values, reverse=True), values
    names = browser.driver.find_elements(By.CSS_SELECTOR, "#phase-table thead th button")[0]
    names.click()
    instances = [r[0] for r in cell_values(browser, "phase-table")]
    key = [tuple(map(int, name.split("/"))) for name in instances]
    assert key == sorted(key), instances


def check_tooltip(browser, summary, kernels):
    """Hovering over the first kernel's bar shows its name and work cycles."""
    bar = browser.driver.find_element(By.CSS_SELECTOR, "#kernel-chart rect")
    ActionChains(browser.driver).move_to_element(bar).perform()
    tip = browser.driver.find_element(By.ID, "tooltip")
    assert tip.is_displayed()
    first = kernels[0]
    assert tip.text.startswith(first["name"] + "\n"), tip.text
    assert f"work {first['work_cycles']:,} cycles" in tip.text, tip.text
    ActionChains(browser.driver).move_to_element(
        browser.driver.find_element(By.TAG_NAME, "h1")).perform()
    assert not tip.is_displayed()


def check_stragglers(browser, tool, folder, profile):
    """The stragglers table: per listed instance, the slowest tile and the median as the tool's
    phases --stragglers gives them."""
    phases = tool_json(tool, folder, "phases", "--limit", "100", "--stragglers", "3",
                       profile)["phases"]
    rows = cell_values(browser, "straggler-table")
    tile, compute, median = (column(browser, "straggler-table", label)
                             for label in ("slowest tile", "its compute", "median compute"))
    assert sorted((r[0], int(r[tile]), int(r[compute]), int(r[median])) for r in rows) == sorted(
        (f"{p['phase']}/{p['epoch']}", p["slowest"][0]["tile"], p["slowest"][0]["compute"],
         p["median_compute"]) for p in phases)


def check_diff(browser, tool, folder, baseline, profile):
    """The diff table in the tool's order: per-call slowdowns first, changes within noise
    marked."""
    groups = tool_json(tool, folder, "diff", "--kind", "compute", baseline, profile)["groups"]
    rows = cell_values(browser, "diff-table")
    busy, mean, noise = (column(browser, "diff-table", label)
                         for label in ("B busy", "mean %", "noise"))
    assert [(r[0], r[busy], None if r[mean] == "" else float(r[mean]), r[noise] != "")
            for r in rows] == [(g["name"], str(g["b"]["phase_cycles"]) if g["b"] else "",
                                g["mean_relative_change"], g["within_noise"]) for g in groups]


IDLE_TILES = (100, 1001)
IDLE_FROM, IDLE_TO = 40000, 60000


def idle_tiles_profile(path):
    """1472 tiles computing back to back, but for IDLE_TILES, idle from IDLE_FROM to IDLE_TO."""
    tiles = []
    for t in range(1472):
        samples = []
        for step in range(10):
            start, end = step * 10000, (step + 1) * 10000
            idle = t in IDLE_TILES and IDLE_FROM <= start < IDLE_TO
            samples.append({"start": start, "end": end, "kind": "idle" if idle else "compute",
                            "phase": 0, **({} if idle else {"kernel": "matmul"})})
        tiles.append({"physical_tile": t, "samples": samples})
    with open(path, "w", encoding="utf-8") as file:
        json.dump({"format": "tavu-profile", "version": 1, "clock_hz": 1000000000,
                   "tiles": tiles}, file)


def check_heatmap(browser):
    """Rows of several tiles each still show a tile that stops computing: the pixels of the rows
    holding IDLE_TILES are idle in the bins of their idle span, every other pixel computes."""
    heatmap = browser.script("return JSON.parse(document.getElementById('report-data').textContent)"
                             ".overview.heatmap")
    per_row = heatmap["tiles_per_row"]
    assert per_row == 8 and len(heatmap["rows"]) == 184, (per_row, len(heatmap["rows"]))
    pixels = browser.script("""
        const canvas = document.getElementById('heatmap-canvas');
        const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        const rows = [];
        for (let r = 0; r < canvas.height; r++) {
          const row = [];
          for (let b = 0; b < canvas.width; b++) row.push([...data.slice(4 * (r * canvas.width + b), 4 * (r * canvas.width + b) + 3)].join(','));
          rows.push(row);
        }
        return rows;""")
    assert len(pixels) == 184 and len(pixels[0]) == heatmap["bins"]
    width = heatmap["bin_cycles"]
    idle_rows = {tile // per_row for tile in IDLE_TILES}
    idle_bins = [b for b in range(heatmap["bins"])
                 if heatmap["start"] + b * width >= IDLE_FROM
                 and heatmap["start"] + (b + 1) * width <= IDLE_TO]
    assert len(idle_bins) > 10, idle_bins
    busy, idle = pixels[0][0], pixels[min(idle_rows)][idle_bins[0]]
    assert busy != idle
    for r, row in enumerate(pixels):
        for b in idle_bins:
            assert row[b] == (idle if r in idle_rows else busy), (r, b, row[b])
            if r in idle_rows:
                assert heatmap["rows"][r]["least_busy_tile"][b] in IDLE_TILES
        assert row[0] == busy, (r, row[0])


def hostile_profile(path):
    """Texts that would be markup if a page pasted them in: they must show as text."""
    kernel = '</script><img src=x onerror="document.title=1">&amp;'
    tiles = [{"physical_tile": t, "samples": [
        {"start": 0, "end": 100 + t, "kind": "compute", "kernel": kernel, "operation": "<b>op"},
        {"start": 100 + t, "end": 150, "kind": "exchange",
         "exchange": {"event_cycles": 50, "activities": [["partner_busy", 0, 10 * t]]}}]}
        for t in range(3)]
    with open(path, "w", encoding="utf-8") as file:
        json.dump({"format": "tavu-profile", "version": 1, "clock_hz": 1000000000,
                   "tiles": tiles}, file)
    return kernel


def main():
    tool = os.path.abspath(sys.argv[1])
    artifacts = os.path.abspath(sys.argv[2])
    os.makedirs(artifacts, exist_ok=True)
    with tempfile.TemporaryDirectory() as folder:
        run(tool, folder, "generate", "--tiles", "64", "--steps", "240", "--seed", "3", "-o",
            "before.json")
        # The same program with one kernel 25% slower per call.
        run(tool, folder, "generate", "--tiles", "64", "--steps", "240", "--seed", "3", "--slow",
            "relu=1.25", "--noise", "0.02", "-o", "after.json")
        run(tool, folder, "calibrate", "--target", "board", "--build-id", "1", "-o",
            "baseline.json", "before.json")
        browser = Browser(folder)
        try:
            # Against a profile and against a calibration database.
            for baseline, check_args in (
                    ("before.json", None),
                    ("baseline.json", ["--target", "board", "--build-id", "1", "--check",
                                       "baseline.json"])):
                page = os.path.join(folder, "report.html")
                run(tool, folder, "report", "--baseline", baseline, "-o", page, "after.json")
                loads_cleanly(browser, page)
                summary = tool_json(tool, folder, "summary", "--baseline", baseline, "after.json")
                check_findings(browser, summary)
                check_tables(browser, tool, folder, "after.json", check_args)
                check_stragglers(browser, tool, folder, "after.json")
                if check_args is None:
                    browser.driver.save_screenshot(os.path.join(artifacts, "report-1600x1000.png"))
                    height = browser.script("return document.documentElement.scrollHeight")
                    browser.resize(WIDTH, height)
                    browser.driver.save_screenshot(os.path.join(artifacts, "report-full.png"))
                    browser.resize(WIDTH, HEIGHT)
                    loads_cleanly(browser, page)
                    kernels = tool_json(tool, folder, "query", "--kind", "compute", "--sort",
                                        "work-cycles", "after.json")["groups"]
                    check_tooltip(browser, summary, kernels)
                    check_sorting(browser)
                    check_diff(browser, tool, folder, "before.json", "after.json")

            # Idle tiles planted in a profile of 1472 tiles show in the heatmap's rows of 8.
            idle_tiles_profile(os.path.join(folder, "idle.json"))
            page = os.path.join(folder, "idle.html")
            run(tool, folder, "report", "-o", page, "idle.json")
            loads_cleanly(browser, page)
            check_heatmap(browser)

            # Texts from the profile, and a file name that is markup, stay text.
            kernel = hostile_profile(os.path.join(folder, "hostile.json"))
            named = os.path.join(folder, "<i>odd 'name' &amp;.json")
            shutil.copy(os.path.join(folder, "hostile.json"), named)
            page = os.path.join(folder, "hostile.html")
            run(tool, folder, "report", "-o", page, named)
            loads_cleanly(browser, page)
            assert browser.script("return document.title").startswith(named)
            assert browser.script("return document.querySelectorAll('img, i, [onerror]').length") == 0
            assert cell_values(browser, "kernel-table")[0][0] == kernel
            summary = tool_json(tool, folder, "summary", named)
            check_findings(browser, summary)
        finally:
            browser.quit()
    print("report pages: loaded cleanly, figures equal the JSON, sorting and tooltips work; "
          f"screenshots in {artifacts}")


if __name__ == "__main__":
    main()
