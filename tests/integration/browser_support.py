"""What the browser tests share: headless Chromium driven by Selenium, with
nothing leaving loopback, and the failure that ends a run with its message."""
import os
import pathlib
import shutil
import sys
import tempfile

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.support.ui import WebDriverWait


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(main):
    """Ends the process with main()'s code; a Failure prints its message and
    ends it with 1."""
    try:
        sys.exit(main())
    except Failure as failure:
        print("FAILED:", failure)
        sys.exit(1)


class Browser:
    """A fresh profile per run; screenshots go to `shots`."""

    def __init__(self, shots, window_size, prefs=None):
        self.shots = pathlib.Path(shots)
        self.profile = tempfile.mkdtemp(prefix="cv-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = "/usr/bin/chromium"
        args = ["--headless=new", "--disable-gpu", "--disable-dev-shm-usage", "--window-size=" + window_size,
                "--user-data-dir=" + self.profile, "--lang=en-US", "--no-first-run", "--no-default-browser-check",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-default-apps", "--disable-extensions", "--metrics-recording-only",
                "--password-store=basic",
                # Nothing leaves loopback: every other address goes to a closed port.
                "--proxy-server=http://127.0.0.1:9", "--proxy-bypass-list=127.0.0.1"]
        if os.geteuid() == 0:
            args.append("--no-sandbox")  # Chromium's sandbox refuses to start as root
        for arg in args:
            options.add_argument(arg)
        if prefs:
            options.add_experimental_option("prefs", prefs)
        self.driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)

    def close(self):
        self.driver.quit()
        shutil.rmtree(self.profile, ignore_errors=True)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def wait(self, predicate, message, timeout=60):
        try:
            return WebDriverWait(self.driver, timeout, poll_frequency=0.05).until(lambda d: predicate())
        except TimeoutException:
            raise Failure(message + " (page: " + self.driver.current_url + ")")

    def shot(self, name):
        self.shots.mkdir(parents=True, exist_ok=True)
        self.driver.save_screenshot(str(self.shots / name))
