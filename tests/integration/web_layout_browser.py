#!/usr/bin/python3
"""The folder page's layout on a phone (390 x 844) and a desktop (1280 x 900)
in headless Chromium through the relay's owner port, after the refusal page
of a browser without credentials; desktop search pages through its hits and
shows a mail hit as the message.

Started by WebPagesBrowserTest with the runner signed in to the relay broker
(the environment names the ports, the folders, the owner and where the
screenshots go). Exits 0 when every step passed.
"""
import os
import pathlib
import re

import browser_support
from browser_support import check
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

ENV = os.environ
NODE = ENV["CV_NODE"]
RELAY8080 = ENV["CV_RELAY8080"]
SHOTS = pathlib.Path(ENV["CV_SHOTS"])
BASE = "http://127.0.0.1:%s/%s/" % (RELAY8080, NODE)
SIZES = {"phone": (390, 844, True), "desktop": (1280, 900, False)}

# Every control a person uses on the folder page (at the folder's top).
ACTIONS = ["#upButton", "#uploadLabel", "#deleteButton", "#checkAll", "#searchText", "#searchType",
           "#searchButton", "#signOut", "#crumbs a", "#rows td.name a", "#rows input.pick", "#rows a.download"]


class Browser(browser_support.Browser):
    def __init__(self):
        super().__init__(SHOTS, "1280,900")

    def size(self, name):
        width, height, mobile = SIZES[name]
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": mobile})

    def loaded(self, path):
        self.wait(lambda: self.js("return document.body && document.body.dataset.loaded") == path,
                  "the folder %s was not shown" % path)


def refusal_steps(b):
    """The folder address without credentials. A browser asks for them in its
    own dialog, and once that is cancelled it shows the page that came with
    the challenge. Headless Chromium shows no dialog (it would wait for an
    answer), so the page asks for the address as a browser's navigation does
    (accepting text/html, no credentials) and shows the refusal's page as
    the document: what a person sees after cancelling."""
    b.size("phone")
    b.driver.get(BASE + ".auth/login.html")
    answer = b.driver.execute_async_script("""var done = arguments[1];
        fetch(arguments[0], {credentials: 'omit', headers: {Accept: 'text/html,application/xhtml+xml,*/*;q=0.8'}})
          .then(r => r.text().then(t => done([r.status, r.headers.get('WWW-Authenticate'), t])))
          .catch(e => done([0, null, String(e)]));""", BASE + "MyStorage/")
    check(answer[0] == 401 and (answer[1] or "").startswith("Basic realm="), "the refusal: %r" % answer[:2])
    b.js("document.open(); document.write(arguments[0]); document.close();", answer[2])
    b.wait(lambda: b.driver.find_elements(By.ID, "signInLink"), "the refusal shows no sign-in link")
    link = b.driver.find_element(By.ID, "signInLink")
    href = link.get_attribute("href")
    check(href == BASE + ".auth/login.html", "the link goes to %r" % href)
    check(link.text == "Sign in", "the link reads %r" % link.text)
    b.wait(lambda: b.js("return getComputedStyle(document.body).display") == "flex", "the style sheet did not load")
    check(b.js("return document.documentElement.scrollWidth <= window.innerWidth"), "the refusal page scrolls sideways")
    b.shot("20-refused-phone.png")
    link.click()
    b.wait(lambda: b.js("var s = document.getElementById('signIn'); return s && s.textContent") == "Sign in",
           "the link did not open the sign-in page")
    small = b.js("return ['account', 'password', 'signIn'].filter(id => "
                 "document.getElementById(id).getBoundingClientRect().height < 44)")
    check(small == [] and b.js("return document.documentElement.scrollWidth <= window.innerWidth"),
          "the sign-in page on a phone: fields under 44 px %r, or it scrolls sideways" % small)
    b.shot("24-sign-in-phone.png")


def layout_steps(b, name):
    b.size(name)
    b.driver.get(b.folder)
    b.loaded("/MyStorage/")
    width = b.js("return window.innerWidth")
    check(width == SIZES[name][0], "%s: the page is %d px wide" % (name, width))
    check(b.js("return document.documentElement.scrollWidth <= window.innerWidth"),
          "%s: the page scrolls sideways (%d > %d)" % (name, b.js("return document.documentElement.scrollWidth"), width))
    cells = b.js("return Array.from(document.querySelectorAll('#rows td.name')).map(c => c.getBoundingClientRect().width)")
    check(len(cells) >= 25, "%s: %d rows" % (name, len(cells)))
    if name == "phone":
        check(min(cells) >= 120, "phone: name cells as narrow as %.0f px" % min(cells))
        # Name, size and date under each other.
        stacked = b.js("""var r = document.querySelector('#rows tr.file');
            var y = s => r.querySelector(s).getBoundingClientRect().top;
            return y('td.name') < y('td.size') && y('td.size') < y('td.date');""")
        check(stacked, "phone: name, size and date are not under each other")
    else:
        check(b.js("return getComputedStyle(document.querySelector('#rows td.name')).display") == "table-cell",
              "desktop: the rows are not the table")
        same_line = b.js("""var r = document.querySelector('#rows tr.file');
            var y = s => Math.round(r.querySelector(s).getBoundingClientRect().top);
            return y('td.name') === y('td.size') && y('td.size') === y('td.date');""")
        check(same_line, "desktop: name, size and date are not on one line")
    # Every action: shown, inside the page's width, not covered by anything,
    # and on the phone at least 44 px high where a finger takes it.
    for selector in ACTIONS:
        problem = b.js("""var e = document.querySelector(arguments[0]); if (!e) return 'missing';
            e.scrollIntoView({block: 'center'});
            var r = e.getBoundingClientRect();
            if (r.width === 0 || r.height === 0) return 'not shown';
            if (r.left < 0 || r.right > window.innerWidth + 0.5) return 'outside the width: ' + r.left + '..' + r.right;
            var at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
            if (!at || !(e === at || e.contains(at) || at.contains(e) || (e.control && e.control === at)))
              return 'covered by ' + (at ? at.outerHTML.slice(0, 80) : 'nothing');
            var target = e.closest('td.check, th.check') || e;
            var h = target.getBoundingClientRect().height;
            if (arguments[1] && h < 44) return 'only ' + h + ' px high';
            return '';""", selector, name == "phone")
        check(problem == "", "%s: %s %s" % (name, selector, problem))
    b.js("window.scrollTo(0, 0)")
    sizes = b.js("return Object.fromEntries(Array.from(document.querySelectorAll('#rows tr.file')).map(r => "
                 "[r.querySelector('td.name').textContent, r.querySelector('td.size').textContent]))")
    check(sizes.get("big.bin") == "150.0 KB" and sizes.get("small.txt") == "57 B"
          and sizes.get("huge.bin") == "2.5 MB", "%s: sizes %r" % (name, {k: sizes.get(k) for k in
                                                                          ("big.bin", "small.txt", "huge.bin")}))
    dates = b.js("return Array.from(document.querySelectorAll('#rows td.date')).map(c => c.textContent)")
    check(all(re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d", d) for d in dates), "%s: dates %r" % (name, dates[:3]))
    # Everything the page loaded is the agent's own.
    foreign = b.js("return performance.getEntriesByType('resource').map(r => r.name)"
                   ".filter(n => new URL(n).origin !== location.origin)")
    check(foreign == [], "%s: files from elsewhere %r" % (name, foreign))
    b.shot("21-folder-%s.png" % name)


def search_steps(b):
    b.size("phone")
    b.driver.get(b.folder)
    b.loaded("/MyStorage/")
    # The runner's own indexer has been over the folder once all 22 are found.
    b.wait(lambda: b.driver.execute_async_script(
        "var done = arguments[0]; cvmn.search('wombat', function (e, h, info) { done(info ? info.all : -1); });") == 22,
        "the index never held the 22 files", 240)
    b.driver.find_element(By.ID, "searchText").send_keys("wombat")
    b.driver.find_element(By.ID, "searchButton").click()
    hits = lambda: b.js("return document.querySelectorAll('#resultList li a').length")
    b.wait(lambda: hits() == 15, "page 1 shows %d hits" % hits())
    check(b.driver.find_element(By.ID, "pageText").text == "Page 1 of 2", "pager: " + b.driver.find_element(By.ID, "pageText").text)
    first = set(b.js("return Array.from(document.querySelectorAll('#resultList li a')).map(a => a.textContent)"))
    b.driver.find_element(By.ID, "pageNext").click()
    b.wait(lambda: b.driver.find_element(By.ID, "pageText").text == "Page 2 of 2" and hits() == 7, "no page 2")
    second = set(b.js("return Array.from(document.querySelectorAll('#resultList li a')).map(a => a.textContent)"))
    check(len(first | second) == 22, "pages 1 and 2 overlap: %r %r" % (first, second))
    check(b.js("return document.documentElement.scrollWidth <= window.innerWidth"), "the hits scroll sideways")
    b.driver.find_element(By.ID, "pager").location_once_scrolled_into_view
    b.shot("22-search-page2-phone.png")

    Select(b.driver.find_element(By.ID, "searchType")).select_by_value("email")
    b.driver.find_element(By.ID, "searchText").clear()
    b.driver.find_element(By.ID, "searchText").send_keys("platypus")
    b.driver.find_element(By.ID, "searchButton").click()
    b.wait(lambda: b.driver.find_elements(By.CSS_SELECTOR, "#resultList a.mailhit"), "no mail hit")
    b.driver.find_element(By.CSS_SELECTOR, "#resultList a.mailhit").click()
    b.wait(lambda: b.driver.find_element(By.ID, "mailView").is_displayed(), "the mail hit did not open")
    check(b.driver.find_element(By.ID, "mailSubject").text == "Platypus sighting", "subject %r" % b.driver.find_element(By.ID, "mailSubject").text)
    body = b.driver.find_element(By.ID, "mailBody").text
    check(body == "A platypus by the river.\nAnd a second line.", "body %r" % body)
    check("notes.txt" in b.driver.find_element(By.ID, "mailAttachments").text, "no attachment named")
    check(b.js("return document.documentElement.scrollWidth <= window.innerWidth"), "the message scrolls sideways")
    b.driver.find_element(By.ID, "results").location_once_scrolled_into_view
    b.shot("23-mail-phone.png")
    b.driver.find_element(By.ID, "mailBack").click()
    b.wait(lambda: b.driver.find_element(By.ID, "resultList").is_displayed(), "back did not show the hits")


def main():
    b = Browser()
    try:
        refusal_steps(b)
        for field, value in (("account", ENV["CV_OWNER"]), ("password", ENV["CV_PASS"])):
            b.driver.find_element(By.ID, field).send_keys(value)
        b.driver.find_element(By.ID, "signIn").click()
        b.wait(lambda: b.js("return document.body && document.body.dataset.loaded") is not None, "signing in showed no folder")
        session = b.js("return cvmn.sessionId()")
        check(len(session) == 16, "session %r" % session)
        # The folder's address with the session, as the page's own links write it.
        b.folder = BASE + "MyStorage/;sessid=" + session
        for name in SIZES:
            layout_steps(b, name)
        search_steps(b)
    except Exception:
        try:
            b.shot("failed-layout.png")
        except Exception:
            pass
        raise
    finally:
        b.close()
    print("layout steps passed")
    return 0


if __name__ == "__main__":
    browser_support.run(main)
