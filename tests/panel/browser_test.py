#!/usr/bin/env python3
"""The panel's page in headless Chromium (Selenium and chromium-driver from Debian), against
`zx4127 panel` on the simulator: identity, Run/Stop with readings and chart points, the unit
of resistance, an instrument's refusal next to its control, the CSV download. Saves a
screenshot. Exit status 77 (skipped) when there is no browser to drive."""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77


def skip(why):
    print("SKIP: panel browser test: " + why)
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select, WebDriverWait
except ImportError:
    skip("python3-selenium is not installed")


def find_program(*names):
    for name in names:
        path = shutil.which(name)
        if path:
            return path
    return None


class Child:
    """A program whose first lines on stdout are read up to a pattern (bounded: 10 s)."""

    def __init__(self, argv, pattern, env=None):
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        self.match = None
        deadline = time.monotonic() + 10
        lines = []
        while time.monotonic() < deadline:
            line = self.proc.stdout.readline()
            if not line:
                break
            lines.append(line)
            self.match = re.search(pattern, line)
            if self.match:
                return
        raise RuntimeError("%s did not start: %r %r" % (argv[0], lines, self.proc.stderr.read()))

    def stop(self, signal_number):
        if self.proc.poll() is None:
            self.proc.send_signal(signal_number)
            try:
                return self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--screenshot", required=True)
    args = parser.parse_args()

    chromium = find_program("chromium", "chromium-browser")
    chromedriver = find_program("chromedriver")
    if not chromium or not chromedriver:
        skip("chromium and chromium-driver are not installed")

    import signal

    env = dict(os.environ)
    env.pop("IVI_CONFIG_STORE", None)
    work = tempfile.mkdtemp(prefix="zx4127-panel-browser-")
    sim = Child([args.sim, "--port", "0", "--input", "res=470", "--serial", "SN4127BR"], r"^PORT (\d+)")
    panel = None
    driver = None
    try:
        resource = "TCPIP::127.0.0.1::%s::SOCKET" % sim.match.group(1)
        panel = Child([args.cli, "panel", "--port", "0", "-r", resource], r"^(http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{32})$",
                      env=env)
        url = panel.match.group(1)

        options = webdriver.ChromeOptions()
        options.binary_location = chromium
        for flag in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1400,1050", "--user-data-dir=" + os.path.join(work, "profile"),
                     "--no-first-run", "--disable-extensions"):
            options.add_argument(flag)
        downloads = os.path.join(work, "downloads")
        os.mkdir(downloads)
        options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                                  "download.prompt_for_download": False})
        try:
            driver = webdriver.Chrome(service=Service(chromedriver), options=options)
        except Exception as e:  # a browser that cannot start here is no fault of the panel
            skip("Chromium does not start: %s" % str(e).splitlines()[0])
        driver.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": downloads})
        wait = WebDriverWait(driver, 15, poll_frequency=0.05)
        text = lambda element_id: driver.find_element(By.ID, element_id).text
        js = driver.execute_script

        # The page loads with the instrument's identity.
        driver.get(url)
        wait.until(lambda d: text("id-model") == "ZX4127")
        assert text("id-manufacturer") == "Vantorix", text("id-manufacturer")
        assert text("id-serial") == "SN4127BR", text("id-serial")
        assert text("id-firmware") != "", "no firmware"
        assert not driver.find_element(By.ID, "id-simulate").is_displayed()
        assert js("return typeof Chart") == "function", "chart library not loaded"
        assert text("unit") == "V", text("unit")

        # Run: readings arrive, the display changes, the chart gets points.
        driver.find_element(By.ID, "run").click()
        wait.until(lambda d: js("return zxPanel.total") >= 300)
        started = time.monotonic()
        first = js("return zxPanel.total")
        seen = set()
        deadline = time.monotonic() + 5
        while len(seen) < 3 and time.monotonic() < deadline:
            seen.add(text("reading"))
            time.sleep(0.25)
        assert len(seen) >= 3, "the reading did not change: %r" % seen
        wait.until(lambda d: js("return zxPanel.trend.data.datasets[0].data.length") > 100)
        rate = (js("return zxPanel.total") - first) / (time.monotonic() - started)
        print("stream: %.0f readings/s reached the page" % rate)

        # Stop stops them.
        driver.find_element(By.ID, "stop").click()
        try:
            wait.until(lambda d: text("run-state") == "stopped")
        except Exception:
            print("run-state:", text("run-state"), js("return JSON.stringify(zxPanel.state).slice(0, 300)"))
            driver.save_screenshot(args.screenshot)
            raise
        stopped = js("return zxPanel.total")
        time.sleep(0.5)
        assert js("return zxPanel.total") == stopped, "readings after Stop"
        assert text("stat-count") == str(stopped), (text("stat-count"), stopped)

        # Resistance changes the unit; a reading of the simulated 470 ohms shows in it.
        Select(driver.find_element(By.ID, "function")).select_by_value("res")
        wait.until(lambda d: text("function-label") == "2-wire resistance")
        assert text("unit").endswith("\u03a9"), text("unit")
        assert driver.find_element(By.ID, "range").get_attribute("value") == "auto"
        driver.find_element(By.ID, "single").click()
        wait.until(lambda d: text("stat-count") == "1")
        assert text("unit") == "\u03a9", text("unit")
        assert abs(float(text("reading")) - 470) < 1, text("reading")

        # A range the instrument does not have: its error text next to the control.
        box = driver.find_element(By.ID, "range")
        box.send_keys(Keys.CONTROL, "a")  # not clear(): that is a change of its own
        box.send_keys("1e9", Keys.ENTER)
        try:
            wait.until(lambda d: "Data out of range" in text("msg-range"))
        except Exception:
            print("range message:", text("msg-range"), "| general:", text("msg-general"))
            raise
        assert "-222" in text("msg-range"), text("msg-range")
        wait.until(lambda d: box.get_attribute("value") == "auto")  # the old value again
        wait.until(lambda d: "-222 Data out of range" in text("error-log"))

        # The page keeps working: a run in ohms, then its CSV.
        driver.find_element(By.ID, "run").click()
        wait.until(lambda d: js("return zxPanel.total") >= 400)
        driver.find_element(By.ID, "stop").click()
        wait.until(lambda d: text("run-state") == "stopped")
        time.sleep(0.5)  # the timer draws the last readings
        count = int(text("stat-count"))
        assert count == js("return zxPanel.total"), (count, js("return zxPanel.total"))
        driver.find_element(By.ID, "csv").click()
        path = os.path.join(downloads, "zx4127-readings.csv")
        wait.until(lambda d: os.path.exists(path) and not os.path.exists(path + ".crdownload"))
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
        assert lines[0] == "timestamp,elapsed_s,reading", lines[0]
        assert len(lines) == count + 1, (len(lines), count)
        for line in lines[1:]:
            stamp, elapsed, value = line.split(",")
            assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", stamp), line
            assert abs(float(value) - 470) < 1, line

        # A silent instrument (the simulator frozen): the page counts the wait, Stop takes the
        # page back at once, and the reading on show is marked stale.
        port = sim.match.group(1)
        os.kill(sim.proc.pid, signal.SIGSTOP)
        try:
            driver.find_element(By.ID, "single").click()
            wait.until(lambda d: "no answer for" in text("run-state"))
            driver.find_element(By.ID, "stop").click()
            wait.until(lambda d: text("run-state").startswith("stopped"))
            assert driver.find_element(By.ID, "run").get_attribute("disabled"), "Run while the call is out"
            assert driver.find_element(By.ID, "stale-mark").is_displayed(), "the old reading is not marked stale"
        finally:
            os.kill(sim.proc.pid, signal.SIGCONT)
        wait.until(lambda d: not driver.find_element(By.ID, "run").get_attribute("disabled"))

        # The instrument goes away and comes back on its port: the panel reconnects, the record
        # is kept, and Single adds to it.
        sim.stop(signal.SIGTERM)
        driver.find_element(By.ID, "single").click()
        wait.until(lambda d: "reconnect" in text("run-state"))
        assert driver.find_element(By.ID, "single").get_attribute("disabled"), "Single while disconnected"
        sim = Child([args.sim, "--port", port, "--input", "res=470", "--serial", "SN4127BR"], r"^PORT (\d+)")
        wait.until(lambda d: text("run-state") == "reconnected to the instrument")
        driver.find_element(By.ID, "single").click()
        wait.until(lambda d: text("stat-count") == str(count + 1))
        assert abs(float(text("reading")) - 470) < 1, text("reading")  # the settings were put back
        assert not driver.find_element(By.ID, "stale-mark").is_displayed(), "a new reading marked stale"
        print("stop while the instrument is silent, and the reconnection: passed")

        driver.save_screenshot(args.screenshot)
        print("screenshot: " + args.screenshot)
        # Script errors fail the test; the refused setting's 422 is a network entry and meant.
        errors = [e for e in driver.get_log("browser") if e.get("level") == "SEVERE" and e.get("source") != "network"]
        assert not errors, errors
        print("panel browser test passed")
        return 0
    finally:
        if driver is not None:
            driver.quit()
        if panel is not None:
            code = panel.stop(signal.SIGINT)
            if code != 0:
                print("panel exit status %s: %s" % (code, panel.proc.stderr.read()))
        sim.stop(signal.SIGTERM)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
