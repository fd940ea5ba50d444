#!/usr/bin/python3
"""First paint of a folder listing in headless Chromium: the time from the
start of the navigation until the listing's rows are on the screen.

  first_paint.py ROUNDS AGENT_URL NGINX_URL

At two sizes: a phone's (390 x 844, as a mobile page) and a desktop's
(1280 x 900).

The agent's page builds its rows after loading the listing (the first
screenful at once, the others in the frames after) and marks the moment
just after the frame that first shows rows ("cvmn-rows"); the run waits
until all 1,000 rows are in and counts them; nginx's listing is painted with the
document itself (its first contentful paint). The rounds alternate between
the two, each navigation in a fresh tab of the same browser.
"""
import shutil
import statistics
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

ROWS_SHOWN = {
    "agent": """var m = performance.getEntriesByName('cvmn-rows');
                return m.length && document.body.dataset.loaded ?
                  [m[0].startTime, document.querySelectorAll('#rows tr').length] : null;""",
    "nginx": """var p = performance.getEntriesByName('first-contentful-paint');
                return p.length ? [p[0].startTime, document.querySelectorAll('a').length - 1] : null;""",
}


SIZES = [("phone 390x844", 390, 844, True), ("desktop 1280x900", 1280, 900, False)]


def main():
    rounds, urls = int(sys.argv[1]), {"agent": sys.argv[2], "nginx": sys.argv[3]}
    profile = tempfile.mkdtemp(prefix="cv-bench-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for arg in ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--window-size=1280,900", "--user-data-dir=" + profile, "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-extensions", "--disk-cache-size=1",
                "--proxy-server=http://127.0.0.1:9", "--proxy-bypass-list=127.0.0.1"]:
        options.add_argument(arg)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    times = {size[0]: {"agent": [], "nginx": []} for size in SIZES}
    try:
        for name in urls:  # one warm-up each: the browser's own start-up is not measured
            driver.get(urls[name])
        for _ in range(rounds):
            for size, width, height, mobile in SIZES:
                for name, url in urls.items():
                    driver.switch_to.new_window("tab")
                    driver.execute_cdp_cmd("Network.setCacheDisabled", {"cacheDisabled": True})
                    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                        "width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})
                    driver.get(url)
                    result = None
                    for _ in range(400):
                        result = driver.execute_script(ROWS_SHOWN[name])
                        if result:
                            break
                        time.sleep(0.02)
                    if not result or result[1] < 1000:
                        raise SystemExit("%s showed %r rows" % (name, result))
                    times[size][name].append(result[0])
                    driver.close()
                    driver.switch_to.window(driver.window_handles[0])
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
    for size, _, _, _ in SIZES:
        agent, nginx = statistics.median(times[size]["agent"]), statistics.median(times[size]["nginx"])
        print("%s: first paint of 1,000 rows, median of %d (ms): agent %.1f, nginx autoindex %.1f; "
              "ratio agent/nginx %.2f (target at most 1.0)" % (size, rounds, agent, nginx, agent / nginx))


if __name__ == "__main__":
    main()
