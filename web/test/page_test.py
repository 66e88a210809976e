#!/usr/bin/python3
"""The index page in headless Chromium, driven by chromedriver through Selenium.

    KORVEL_SITE=build/web/site KORVEL_NATIVE_BUILD=build/release \
    KORVEL_SOURCE=. KORVEL_WORK=build/web/work /usr/bin/python3 web/test/page_test.py

Serves the site with the samples' index and a damaged copy, loads the index
from the address, types a beginning, moves and chooses from the keyboard
alone, loads the damaged file and compares what the page shows with what
KorvelIndex prints for the same files. A screenshot of each state lands in
KORVEL_WORK/screenshots. Last it opens an index of 1,000,000 records and
reports the time from a keystroke to its list, as the page measures it.
"""

import functools
import http.server
import os
import shutil
import statistics
import subprocess
import sys
import threading
import unittest
from pathlib import Path

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

SITE = Path(os.environ.get("KORVEL_SITE", "build/web/site")).resolve()
NATIVE = Path(os.environ.get("KORVEL_NATIVE_BUILD", "build/release")).resolve()
SOURCE = Path(os.environ.get("KORVEL_SOURCE", ".")).resolve()
WORK = Path(os.environ.get("KORVEL_WORK", "build/web/work")).resolve() / "page"
SHOTS = WORK.parent / "screenshots"
LARGE_ITEMS = 1000000


def prepare(folder, inputs):
    folder.mkdir(parents=True, exist_ok=True)
    subprocess.run([str(NATIVE / "KorvelPrepare"), *map(str, inputs)], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL)
    return folder / "kz.ndx"


def korvel_index(*args):
    return subprocess.run([str(NATIVE / "KorvelIndex"), *map(str, args)], capture_output=True, check=False)


def records_of(index):
    """The records as KorvelIndex lists them: tuples of five strings in file order."""
    dump = korvel_index("--encoding=cp850", "dump", index)
    assert dump.returncode == 0, dump.stderr
    return [tuple(line.split("\t")) for line in dump.stdout.decode().splitlines()]


def keywords_of(records):
    return list(dict.fromkeys(r[0] for r in records))


class Server:
    """The folder over HTTP on a free port of the loopback interface."""

    def __init__(self, folder):
        handler = functools.partial(QuietHandler, directory=str(folder))
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/"

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".mjs": "text/javascript", ".wasm": "application/wasm"}

    def log_message(self, *args):
        pass


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=900,900"):
        options.add_argument(argument)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        served = WORK / "site"
        shutil.copytree(SITE, served)
        index = prepare(WORK / "samples", sorted((SOURCE / "samples").glob("*.ndx")))
        shutil.copy(index, served / "kz.ndx")
        cls.index = index
        cls.records = records_of(index)
        cls.keywords = keywords_of(cls.records)
        # A record's fourth blank made a tab: the second record is damaged.
        damaged = bytearray(index.read_bytes())
        second = int.from_bytes(damaged[8:12], "little")
        damaged[damaged.index(b" ", second)] = 0x09
        cls.damaged = WORK / "damaged.ndx"
        cls.damaged.write_bytes(damaged)
        SHOTS.mkdir(parents=True, exist_ok=True)
        cls.server = Server(served)
        cls.driver = browser()
        cls.wait = WebDriverWait(cls.driver, 30)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.close()

    def open(self, address):
        self.driver.get(self.server.url + address)
        self.wait.until(lambda d: not d.find_element(By.ID, "status").text.startswith("Opening"))

    def shot(self, name):
        self.driver.save_screenshot(str(SHOTS / f"{name}.png"))

    def highlighted(self):
        items = self.driver.find_elements(By.CSS_SELECTOR, '#keywords li[aria-selected="true"]')
        self.assertEqual(len(items), 1)
        search = self.driver.find_element(By.ID, "search")
        self.assertEqual(search.get_attribute("aria-activedescendant"), items[0].get_attribute("id"))
        return items[0].text

    def shown_entries(self):
        rows = self.driver.find_elements(By.CSS_SELECTOR, "#entries tr")
        return [tuple(td.get_attribute("textContent") for td in row.find_elements(By.TAG_NAME, "td"))
                for row in rows]

    def list_texts(self):
        return [item.text for item in self.driver.find_elements(By.CSS_SELECTOR, "#keywords li")]

    def ranked(self, query):
        """The keywords KorvelIndex search finds for the query, best first."""
        found = korvel_index("--encoding=cp850", "search", "--limit", "100", query, self.index)
        return keywords_of(tuple(line.split("\t")) for line in found.stdout.decode().splitlines())

    def entries_of(self, keyword):
        return [r[1:] for r in self.records if r[0] == keyword]

    def test_1_search_and_choose_from_the_keyboard(self):
        self.open("index.html?index=kz.ndx")
        status = self.driver.find_element(By.ID, "status").text
        self.assertEqual(status, f"kz.ndx: {len(self.keywords)} keywords, {len(self.records)} records.")
        search = self.driver.find_element(By.ID, "search")
        self.assertEqual(self.driver.switch_to.active_element, search)
        self.assertEqual(self.highlighted(), self.keywords[0])
        self.shot("1-loaded")

        # A beginning that several keywords share, typed a letter at a time:
        # the list is the search's, best first.
        target = next(k for k in self.keywords if sum(w.startswith(k[:2]) for w in self.keywords) > 1)
        search.send_keys(target[:2])
        ranked = self.ranked(target[:2])
        self.assertEqual(self.list_texts(), ranked[:12])
        self.assertEqual(self.highlighted(), ranked[0])
        self.shot("2-typed")

        search.send_keys(Keys.ARROW_DOWN, Keys.ARROW_DOWN, Keys.ARROW_UP)
        self.assertEqual(self.highlighted(), ranked[1])
        search.send_keys(Keys.ENTER)
        keyword = ranked[1]
        entries = self.entries_of(keyword)
        self.assertEqual(self.shown_entries(), entries)
        self.assertEqual(self.driver.find_element(By.ID, "chosen").text,
                         f"{keyword}: {len(entries)} {'entry' if len(entries) == 1 else 'entries'}")
        self.shot("3-chosen")

        # A page is the list's 12 rows but one; the list ends at the last keyword found.
        down = min(1 + 11, len(ranked) - 1)
        search.send_keys(Keys.PAGE_DOWN)
        self.assertEqual(self.highlighted(), ranked[down])
        search.send_keys(Keys.PAGE_UP)
        self.assertEqual(self.highlighted(), ranked[max(down - 11, 0)])
        self.shot("4-keyboard")

        # A character the index's code page lacks.
        search.send_keys("€")
        message = self.driver.find_element(By.ID, "message")
        self.assertEqual(message.text, 'The index cannot hold this keyword: "€" (U+20AC) has no code page 850 byte.')

    def test_1_search_forgives_and_says_when_nothing_matches(self):
        self.open("index.html?index=kz.ndx&q=loschen")
        self.assertFalse(self.driver.find_element(By.ID, "source").is_displayed())
        search = self.driver.find_element(By.ID, "search")
        self.assertEqual(search.get_attribute("value"), "loschen")
        self.assertEqual(self.list_texts()[0], "L\u00f6schen")
        self.assertEqual(self.highlighted(), "L\u00f6schen")
        self.assertEqual(self.list_texts(), self.ranked("loschen"))
        search.send_keys(Keys.ENTER)
        chosen = self.driver.find_element(By.ID, "chosen").text
        entries = self.entries_of("L\u00f6schen")
        self.assertEqual(chosen, f"L\u00f6schen: {len(entries)} {'entry' if len(entries) == 1 else 'entries'}")

        place = search.rect
        search.send_keys(Keys.CONTROL, "a")
        search.send_keys("zzzzqq")
        message = self.driver.find_element(By.ID, "message")
        self.assertEqual(message.text, "No keyword matches \u201czzzzqq\u201d.")
        self.assertEqual(self.list_texts(), [])
        self.assertEqual(search.rect, place)
        search.send_keys(Keys.ENTER)
        self.assertEqual(self.driver.find_element(By.ID, "chosen").text, chosen)
        self.assertEqual(self.shown_entries(), entries)
        self.shot("8-no-match")

    def test_2_source_file_by_mistake(self):
        self.open("index.html")
        self.assertTrue(self.driver.find_element(By.ID, "source").is_displayed())
        source = SOURCE / "samples" / "files.ndx"
        self.driver.find_element(By.ID, "file").send_keys(str(source))
        message = self.driver.find_element(By.ID, "message")
        self.wait.until(lambda d: message.is_displayed())
        check = korvel_index("check", source)
        reason, hint = check.stderr.decode().splitlines()
        self.assertEqual(message.text, f"files.ndx cannot be used as a keyword index: "
                         f"{reason.removeprefix(f'KorvelIndex: {source}: ')} "
                         f"{hint.removeprefix('KorvelIndex: ').replace(str(source), 'files.ndx')}.")

    def test_2_damaged_file(self):
        self.open("index.html")
        self.driver.find_element(By.ID, "file").send_keys(str(self.damaged))
        message = self.driver.find_element(By.ID, "message")
        self.wait.until(lambda d: message.is_displayed())
        check = korvel_index("check", self.damaged)
        self.assertEqual(check.returncode, 1)
        reason = check.stderr.decode().removeprefix(f"KorvelIndex: {self.damaged}: ").rstrip("\n")
        self.assertTrue(reason.startswith("record 1, byte "), reason)
        self.assertEqual(message.text, f"damaged.ndx cannot be used as a keyword index: {reason}")
        self.shot("5-damaged")

    def test_2_missing_file(self):
        self.open("index.html?index=missing.ndx")
        self.assertEqual(self.driver.find_element(By.ID, "message").text,
                         f"missing.ndx cannot be loaded: cannot load {self.server.url}missing.ndx: HTTP 404")
        self.assertEqual(self.driver.find_element(By.ID, "status").text, "No index is open.")

    def test_3_phone_sized_window(self):
        self.driver.set_window_size(375, 740)
        try:
            self.open("index.html?index=kz.ndx")
            search = self.driver.find_element(By.ID, "search")
            search.send_keys(self.keywords[len(self.keywords) // 2], Keys.ENTER)
            width = self.driver.execute_script("return document.documentElement.clientWidth")
            self.assertLessEqual(self.driver.execute_script("return document.documentElement.scrollWidth"), width)
            self.assertLessEqual(search.rect["x"] + search.rect["width"], width)
            self.shot("6-phone")
        finally:
            self.driver.set_window_size(900, 900)

    def test_4_list_time_on_a_large_index(self):
        corpus = WORK.parent / f"corpus-{LARGE_ITEMS}"
        if not (corpus / "done").exists():
            shutil.rmtree(corpus, ignore_errors=True)
            subprocess.run([sys.executable, str(SOURCE / "bench/generate.py"),
                            "--items", str(LARGE_ITEMS), "--files", "20", "--seed", "1", "--out", str(corpus)],
                           check=True, stderr=subprocess.DEVNULL)
            (corpus / "done").touch()
        large = prepare(WORK / "large", sorted(corpus.glob("*.ndx")))
        shutil.copy(large, WORK / "site" / "kz.ndx")
        self.open("index.html?index=kz.ndx")
        self.assertIn(f"{LARGE_ITEMS:,} records", self.driver.find_element(By.ID, "status").text)
        search = self.driver.find_element(By.ID, "search")
        self.driver.execute_script("window.korvelListTimes = []")
        for beginning in ("Op", "Fi", "Ed", "Pr", "Sa", "We", "He", "Ma", "Lo", "Ne"):
            search.send_keys(Keys.CONTROL, "a")
            search.send_keys(beginning)
            self.assertTrue(self.highlighted())
        self.wait.until(lambda d: d.execute_script("return window.korvelListTimes.every(t => t.painted)"))
        times = self.driver.execute_script("return window.korvelListTimes")
        self.assertGreaterEqual(len(times), 20)
        for stage in ("built", "painted"):
            figures = [t[stage] for t in times]
            print(f"\n{LARGE_ITEMS:,} records, keystroke to list {stage}: median {statistics.median(figures):.1f} ms,"
                  f" max {max(figures):.1f} ms over {len(figures)} keystrokes", file=sys.stderr, end="")
        self.shot("7-large")


if __name__ == "__main__":
    unittest.main(verbosity=2)
