#!/usr/bin/python3
"""The agent's folder pages in headless Chromium, driven by Selenium.

Started by WebPagesBrowserTest with a running runner signed in to the relay
broker; the environment names the ports, the test folder, the owner's and
the share's credentials and where the screenshots go. With "--lang ja" or
"--lang zh" only the folder page of a runner in that language is checked, on
its local listener. Exits 0 when every step passed; the first failure ends
the run with its message.
"""
import os
import pathlib
import struct
import subprocess
import sys
import time
import zlib

from selenium.common.exceptions import ElementNotInteractableException
from selenium.webdriver.common.by import By

import browser_support
from browser_support import Failure, check

ENV = os.environ
DIR = pathlib.Path(ENV["CV_DIR"])
NODE = ENV["CV_NODE"]
STORE, PUB = DIR / "store", DIR / "pub"
SHOTS = pathlib.Path(ENV["CV_SHOTS"])
LOCAL, RELAY80, RELAY8080 = ENV["CV_LOCAL"], ENV.get("CV_RELAY80"), ENV.get("CV_RELAY8080")

# Names a page must show as text, never as markup.
HOSTILE = [
    "it's \"quoted\".txt",
    "<script>window.pwned=1<\\script>.txt",
    "<img src=x onerror=window.pwned=2>.txt",
    "日本語のファイル.txt",
    "a&b #1%20;sessid=x.txt",
]


def png(width, height):
    """A small RGB picture, made by hand (no imaging module needed)."""
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw += bytes((x * 255 // width, y * 255 // height, 140))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw))) + chunk(b"IEND", b""))


def fixture():
    for i, name in enumerate(HOSTILE):
        (STORE / name).write_bytes(("content %d\n" % i).encode() * (i + 1))
    (STORE / "日本語のファイル.txt").write_bytes(os.urandom(150_000))
    (STORE / "sub folder").mkdir()
    (STORE / "sub folder" / "inner.txt").write_text("inside\n")
    (STORE / "photo.png").write_bytes(png(400, 300))
    (STORE / "secret.txt").write_text("owner only\n")
    (PUB / "shared.txt").write_text("for visitors\n")
    # The system index of the storage folder, for the page's search.
    if ENV.get("CV_RECOLL_CONF"):
        subprocess.run(["recollindex", "-c", ENV["CV_RECOLL_CONF"]], check=True, capture_output=True, timeout=300)


class Browser(browser_support.Browser):
    def __init__(self):
        self.downloads = DIR / "downloads"
        super().__init__(SHOTS, "1100,760", {
            "download.default_directory": str(self.downloads),
            "download.prompt_for_download": False,
            "safebrowsing.enabled": False,
        })
        self.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": str(self.downloads)})

    def loaded(self, path, timeout=60):
        """Waits until the folder page shows the rows of `path`."""
        self.wait(lambda: self.js("return document.body && document.body.dataset.loaded") == path,
                  "the folder %s was not shown" % path, timeout)

    def names(self):
        return self.js("return Array.from(document.querySelectorAll('#rows td.name a')).map(a => a.textContent)")

    def row_link(self, name):
        for a in self.driver.find_elements(By.CSS_SELECTOR, "#rows td.name a"):
            if a.text == name or a.get_attribute("textContent") == name:
                return a
        raise Failure("no row named %r among %r" % (name, self.names()))

    def type_into(self, element_id, text):
        """Types into a field once it takes input (a busy page may not yet)."""
        def typed():
            try:
                self.driver.find_element(By.ID, element_id).send_keys(text)
                return True
            except ElementNotInteractableException:
                return False
        self.wait(typed, "the field %s takes no input" % element_id)

    def login_page(self, port, button, shot, query=""):
        """Opens the sign-in page and waits for its button text."""
        self.driver.get("http://127.0.0.1:%s/%s/.auth/login.html%s" % (port, NODE, query))
        self.wait(lambda: self.js("return document.getElementById('signIn').textContent") == button,
                  "no login form with the button %r" % button)
        self.shot(shot)

    def refused(self, port, account):
        """Signs in with a wrong password; the page's error text."""
        self.sign_in(port, account, "not the password")
        self.wait(lambda: self.driver.find_element(By.ID, "error").is_displayed(), "a wrong password showed no error")
        check(self.driver.current_url.endswith("/.auth/login.html"), "left the login page: " + self.driver.current_url)
        return self.driver.find_element(By.ID, "error").text

    def sign_in(self, port, account, password):
        self.driver.get("http://127.0.0.1:%s/%s/.auth/login.html" % (port, NODE))
        self.wait(lambda: self.js("return document.getElementById('signIn').textContent") != "", "no login form")
        for field, value in (("account", account), ("password", password)):
            self.driver.find_element(By.ID, field).clear()
            self.type_into(field, value)
        self.driver.find_element(By.ID, "signIn").click()


def owner_steps(b):
    # The sign-in page, and a wrong password: the page's own error.
    b.login_page(RELAY8080, "Sign in", "01-login.png")
    error = b.refused(RELAY8080, ENV["CV_OWNER"])
    check(error == "The account or password is wrong.", "error text: " + error)
    b.shot("02-login-wrong-password.png")

    # The owner through the relay's port 8080: the node's folders.
    b.sign_in(RELAY8080, ENV["CV_OWNER"], ENV["CV_PASS"])
    b.loaded("/")
    check(";sessid=" in b.driver.current_url, "no session in " + b.driver.current_url)
    check(b.names() == ["MyStorage", "public_html"], "root rows: %r" % b.names())
    b.shot("03-root.png")

    b.row_link("MyStorage").click()
    b.loaded("/MyStorage/")
    shown = b.names()
    expected = sorted(HOSTILE + ["photo.png", "secret.txt"])
    check(shown[0] == "sub folder", "folders first: %r" % shown)
    check(sorted(shown[1:]) == expected, "file rows: %r" % shown)
    check(b.js("return window.pwned === undefined"), "a file name ran as markup")
    check(b.js("return document.querySelectorAll('#rows script, #rows img[src=x]').length") == 0,
          "a file name became an element")
    sizes = b.js("return Array.from(document.querySelectorAll('#rows tr')).map(r => "
                 "[r.querySelector('td.name').textContent, r.querySelector('td.size').textContent])")
    check(["日本語のファイル.txt", "150.0 KB"] in sizes, "sizes: %r" % sizes)
    # The picture's thumbnail: made by the agent to fit 48 x 48.
    b.wait(lambda: b.js("var i = document.querySelector('#rows td.thumb img'); return i && i.complete && "
                        "i.naturalWidth > 0"), "the thumbnail did not load")
    natural = b.js("var i = document.querySelector('#rows td.thumb img'); return [i.naturalWidth, i.naturalHeight]")
    check(natural == [48, 36], "thumbnail size %r" % natural)
    b.shot("04-mystorage.png")

    # Into a folder and back with the browser's own history.
    b.row_link("sub folder").click()
    b.loaded("/MyStorage/sub folder/")
    check(b.names() == ["inner.txt"], "sub folder rows: %r" % b.names())
    check("/%s/MyStorage/sub%%20folder/;sessid=" % NODE in b.driver.current_url, "address " + b.driver.current_url)
    b.shot("05-subfolder.png")
    b.driver.back()
    b.loaded("/MyStorage/")
    b.driver.find_element(By.ID, "upButton").click()
    b.loaded("/")
    b.driver.back()
    b.loaded("/MyStorage/")

    # Downloads: the same bytes as on disk, under the file's own name. The
    # agent's answer names it exactly; on disk the browser writes a double
    # quote, which it keeps out of every saved name, as "_".
    for name, saved in (("日本語のファイル.txt", "日本語のファイル.txt"), ("a&b #1%20;sessid=x.txt", "a&b #1%20;sessid=x.txt"),
                        ('it\'s "quoted".txt', "it's _quoted_.txt")):
        for old in b.downloads.iterdir():
            old.unlink()
        link = b.row_link(name).find_element(By.XPATH, "../../td[@class='get']/a")
        named = b.driver.execute_async_script(
            """var done = arguments[arguments.length - 1];
            fetch(arguments[0].href).then(r => {
              var m = /filename\\*=UTF-8''([^;]*)/.exec(r.headers.get('content-disposition') || '');
              done(m ? decodeURIComponent(m[1]) : null);
            });""", link)
        check(named == name, "the answer names %r as %r" % (name, named))
        b.js("arguments[0].click()", link)
        # The browser may reserve the final name with an empty file while the
        # bytes still go into its ".crdownload": the download has arrived
        # when that one is gone and the file has its full size.
        size = (STORE / name).stat().st_size

        def arrived():
            try:
                files = list(b.downloads.iterdir())
                if any(p.name.endswith(".crdownload") for p in files):
                    return None
                return files if files and all(p.stat().st_size == size for p in files) else None
            except OSError:  # renamed while looked at
                return None

        done = b.wait(arrived, "the download of %r did not arrive" % name, 30)
        check([p.name for p in done] == [saved], "%r saved as %r" % (name, [p.name for p in done]))
        check(done[0].read_bytes() == (STORE / name).read_bytes(), "downloaded bytes differ (%s)" % done[0].name)

    # Three files uploaded at once: the progress reaches 100%, the files are
    # on disk under their own names (the form writes a double quote as
    # "%22"), and the bar goes once the upload has ended.
    uploads = [(DIR / "upload-one.bin", os.urandom(12_000_000)), (DIR / "upload two ü.txt", b"second file\n"),
               (DIR / 'up "q" 50%;x,y.txt', b"third file\n")]
    for path, data in uploads:
        path.write_bytes(data)
    def upload(paths):
        b.js("""window.seen = [];
                new MutationObserver(() => seen.push(document.getElementById('progressText').textContent))
                  .observe(document.getElementById('progressText'), {childList: true, characterData: true, subtree: true});
                document.getElementById('uploadInput').style.display = 'block';""")
        # Through the protocol rather than typed keys: a name may hold a line feed.
        node = b.driver.execute_cdp_cmd("Runtime.evaluate", {"expression": "document.getElementById('uploadInput')"})
        b.driver.execute_cdp_cmd("DOM.setFileInputFiles",
                                 {"files": [str(p) for p in paths], "objectId": node["result"]["objectId"]})
        b.js("document.getElementById('uploadInput').style.display = ''")
    upload([p for p, _ in uploads])
    b.wait(lambda: b.driver.find_element(By.ID, "progressBox").is_displayed(), "no progress bar")
    b.wait(lambda: b.js("return document.getElementById('progressText').textContent") == "100%",
           "the progress did not reach 100%", 60)
    b.wait(lambda: 'up "q" 50%;x,y.txt' in b.names(), "the uploaded files were not listed")
    for path, data in uploads:
        check((STORE / path.name).read_bytes() == data, "upload %r differs" % path.name)
    seen = b.js("return seen")
    check(seen and seen[-1] == "100%", "progress values %r" % seen)
    check(b.js("return document.getElementById('progressBar').value") == 100, "the bar is not full")
    print("progress seen:", seen)
    b.shot("06-uploaded.png")
    b.wait(lambda: not b.driver.find_element(By.ID, "progressBox").is_displayed(), "the bar stayed after the upload")
    check(b.driver.find_element(By.ID, "status").text == "Uploaded.", "status: " + b.driver.find_element(By.ID, "status").text)
    b.shot("06b-upload-done.png")

    # A name the agent refuses (a line feed in it): the page says the upload
    # failed, the bar goes, and nothing arrives.
    refused = DIR / "line\nfeed.txt"
    refused.write_bytes(b"refused\n")
    upload([refused])
    b.wait(lambda: b.driver.find_element(By.ID, "status").text == "The upload failed.", "no upload failure shown", 30)
    check("bad" in b.driver.find_element(By.ID, "status").get_attribute("class"), "the failure is not marked")
    check(not b.driver.find_element(By.ID, "progressBox").is_displayed(), "the bar stayed after the failure")
    check(not any("feed" in p.name for p in STORE.iterdir()), "a refused name arrived: %r" % sorted(os.listdir(STORE)))
    b.shot("06c-upload-failed.png")

    # The form delete of one of them.
    b.row_link("upload-one.bin").find_element(By.XPATH, "../../td[@class='check']/input").click()
    check(b.driver.find_element(By.ID, "deleteButton").is_enabled(), "delete stays disabled")
    b.driver.find_element(By.ID, "deleteButton").click()
    alert = b.wait(lambda: b.driver.switch_to.alert, "no confirmation")
    check(alert.text == "Delete the selected files?", "confirmation: " + alert.text)
    alert.accept()
    b.wait(lambda: "upload-one.bin" not in b.names(), "the deleted file is still listed")
    check(not (STORE / "upload-one.bin").exists(), "the file is still on disk")
    check((STORE / "upload two ü.txt").exists(), "the other file went too")
    b.wait(lambda: b.driver.find_element(By.ID, "status").text == "Deleted.", "no delete message")
    b.shot("07-deleted.png")

    # Desktop search is on in this profile: the hits of the system index,
    # names as text, and a hit opens its file.
    b.js("window.scrollTo(0, 0)")
    check(b.driver.find_element(By.ID, "searchForm").is_displayed(),
          "no search box (g_usegds %r)" % b.js("return window.g_usegds"))
    def search(query):
        b.js("document.getElementById('resultList').textContent = ''")
        b.driver.find_element(By.ID, "searchText").clear()
        b.type_into("searchText", query)
        b.driver.find_element(By.ID, "searchButton").click()
        b.wait(lambda: b.js("return document.querySelectorAll('#resultList li').length") > 0, "no answer to " + query)
        return b.js("return Array.from(document.querySelectorAll('#resultList li')).map(li => "
                    "[li.querySelector('a') ? li.querySelector('a').textContent : '', li.textContent])")
    hits = search("content")
    check(sorted(h[0] for h in hits) == sorted(n for n in HOSTILE if n != "日本語のファイル.txt"), "hits: %r" % hits)
    check(b.js("return window.pwned === undefined && !document.querySelector('#resultList script, #resultList img')"),
          "a hit's name became markup")
    check(search("nosuchwordanywhere") == [["", "Nothing found."]], "hits for nothing")
    hits = search("owner")
    check([h[0] for h in hits] == ["secret.txt"] and str(STORE / "secret.txt") in hits[0][1], "hits: %r" % hits)
    b.shot("13-search.png")
    check(b.driver.find_element(By.ID, "resultsClose").text == "Close", "no close button for the hits")
    b.driver.find_element(By.CSS_SELECTOR, "#resultList a").click()
    b.wait(lambda: b.driver.find_element(By.TAG_NAME, "body").text == "owner only", "the hit did not open its file")
    b.driver.back()
    b.loaded("/MyStorage/")

    # Signing out ends the session on the agent, not only in this browser:
    # its id, asked with directly, lists nothing any more.
    ended = b.js("return cvmn.sessionId()")
    check(len(ended) == 16, "session id %r" % ended)
    b.driver.find_element(By.ID, "signOut").click()
    b.wait(lambda: b.driver.current_url.endswith("/.auth/login.html"), "sign-out did not return to the login page")
    check(b.js("return sessionStorage.length") == 0, "the browser kept the session id")
    status = b.driver.execute_async_script(
        """var id = arguments[0], done = arguments[arguments.length - 1], x = new XMLHttpRequest();
        x.open('GET', '/%s/do;sessid=' + id + '?action=qn.file.getList&path=%%2F%s%%2FMyStorage%%2F', true, 'session', id);
        x.onload = function () { done(x.status); };
        x.onerror = function () { done(0); };
        x.send();""" % (NODE, NODE), ended)
    check(status == 401, "the ended session still lists (HTTP %r)" % status)

    # A page still open on the ended session says so and links to the sign-in.
    b.sign_in(RELAY8080, ENV["CV_OWNER"], ENV["CV_PASS"])
    b.loaded("/")
    check(b.js("return cvmn.sessionId()") != ended, "a new sign-in gave the ended id again")
    b.js("history.replaceState(history.state, '', location.pathname.replace(/;sessid=[^/?]*/, ';sessid=' + arguments[0]));"
         "document.body.dataset.loaded = ''; document.getElementById('crumbs').firstChild.click()", ended)
    b.wait(lambda: b.driver.find_element(By.ID, "signInLink").is_displayed(), "no sign-in link after the session")
    check(b.driver.find_element(By.ID, "status").text == "This folder needs a sign-in.",
          "status: " + b.driver.find_element(By.ID, "status").text)
    check(b.driver.find_element(By.ID, "signInLink").get_attribute("href").endswith("/%s/.auth/login.html" % NODE),
          "sign-in link " + b.driver.find_element(By.ID, "signInLink").get_attribute("href"))
    b.shot("11-session-ended.png")

    # On the agent's own machine the owner needs no sign-in.
    b.js("sessionStorage.clear()")
    b.driver.get("http://127.0.0.1:%s/%s/MyStorage/sub%%20folder/" % (LOCAL, NODE))
    b.loaded("/MyStorage/sub folder/")
    check(b.names() == ["inner.txt"], "local rows: %r" % b.names())


def guest_steps(b):
    # A visitor on relay port 80: the sign-in page in Japanese, a wrong
    # password, then the share ID.
    b.login_page(RELAY80, "ログイン", "08-guest-login-ja.png", "?lang=ja")
    b.login_page(RELAY80, "登录", "10-login-zh.png", "?lang=zh")
    b.refused(RELAY80, ENV["CV_SHARE_ID"])
    check(b.driver.get_cookie("SESSID") is None, "a refused cookie was kept")
    b.sign_in(RELAY80, ENV["CV_SHARE_ID"], ENV["CV_SHARE_PASS"])
    b.loaded("/")
    check(b.names() == ["shared.txt"], "guest rows: %r" % b.names())
    check(b.driver.find_element(By.ID, "status").text == "1 item", "status: " + b.driver.find_element(By.ID, "status").text)
    check(not b.driver.find_element(By.ID, "uploadLabel").is_displayed(), "a guest is offered uploads")
    check(not b.driver.find_element(By.ID, "deleteButton").is_displayed(), "a guest is offered deletes")
    check(len(b.driver.find_elements(By.CSS_SELECTOR, "#rows input.pick")) == 0, "a guest can pick files")
    b.shot("09-guest-share.png")
    # The shared file opens; the owner's files stay out of reach.
    status = b.driver.execute_async_script(
        """var done = arguments[arguments.length - 1];
        Promise.all(['shared.txt', 'MyStorage/secret.txt', 'MyStorage/'].map(p =>
          fetch('/%s/' + p).then(r => r.status))).then(done);""" % NODE)
    check(status[0] == 200 and status[1] != 200 and status[2] != 200, "guest statuses %r" % status)
    b.row_link("shared.txt").click()
    b.wait(lambda: "for visitors" in b.driver.find_element(By.TAG_NAME, "body").text, "the shared file did not open")
    b.driver.back()
    b.loaded("/")
    # Signing out drops the share's credentials.
    b.driver.find_element(By.ID, "signOut").click()
    b.wait(lambda: b.driver.current_url.endswith("/.auth/login.html"), "sign-out did not return to the login page")
    check(b.driver.get_cookie("SESSID") is None, "the share's cookie outlived the sign-out")


# The folder page's own texts in each language, and names of both scripts.
LANGUAGES = {
    "ja": {"up": "上へ", "upload": "アップロード", "head": "名前", "items": "4 件", "root": "トップ",
           "download": "ダウンロード"},
    "zh": {"up": "上一级", "upload": "上传", "head": "名称", "items": "4 项", "root": "首页", "download": "下载"},
}
CJK_NAMES = ["報告書 第1版.txt", "中文文件名.txt", "한국어.txt"]


def language_steps(b, lang):
    texts = LANGUAGES[lang]
    for i, name in enumerate(CJK_NAMES):
        (STORE / name).write_text("内容 %d\n" % i, encoding="utf-8")
    (STORE / "写真フォルダ").mkdir()
    b.driver.get("http://127.0.0.1:%s/%s/MyStorage/" % (LOCAL, NODE))
    b.loaded("/MyStorage/")
    check(b.js("return document.characterSet") == "UTF-8", "page read as %s" % b.js("return document.characterSet"))
    check(b.js("return document.documentElement.lang") == lang, "page language %r" % b.js("return document.documentElement.lang"))
    shown = {
        "up": b.driver.find_element(By.ID, "upButton").text,
        "upload": b.driver.find_element(By.ID, "uploadText").text,
        "head": b.driver.find_element(By.ID, "headName").text,
        "items": b.driver.find_element(By.ID, "status").text,
        "root": b.driver.find_element(By.CSS_SELECTOR, "#crumbs a").text,
        "download": b.driver.find_element(By.CSS_SELECTOR, "#rows a.download").text,
    }
    check(shown == texts, "texts in %s: %r" % (lang, shown))
    check(b.names() == ["写真フォルダ"] + sorted(CJK_NAMES), "rows: %r" % b.names())
    b.shot("12-folder-%s.png" % lang)
    # A name of another script opens that file: its bytes come back, and the
    # browser shows its UTF-8 text as written (the agent says charset=utf-8).
    # The page reads them: the file itself is a sandboxed document, with no
    # origin of its own (it could not read anything of the agent's).
    link = b.row_link("中文文件名.txt")
    got = b.driver.execute_async_script(
        """var done = arguments[arguments.length - 1];
        fetch(arguments[0]).then(r => r.arrayBuffer()).then(a => done(Array.from(new Uint8Array(a))));""",
        link.get_attribute("href"))
    check(bytes(got) == "内容 1\n".encode("utf-8"), "the file read back as %r" % bytes(got))
    link.click()
    b.wait(lambda: b.driver.current_url.endswith("/MyStorage/%E4%B8%AD%E6%96%87%E6%96%87%E4%BB%B6%E5%90%8D.txt"),
           "the Chinese-named file did not open")
    shown = b.js("return [document.characterSet, document.body.textContent, self.origin]")
    check(shown == ["UTF-8", "内容 1\n", "null"], "the text file shown as %r" % shown)
    b.shot("14-text-file-%s.png" % lang)


def main():
    if sys.argv[1:2] == ["--lang"]:
        browser = Browser()
        try:
            language_steps(browser, sys.argv[2])
        except Exception:
            try:
                browser.shot("failed-%s.png" % sys.argv[2])
            except Exception:
                pass
            raise
        finally:
            browser.close()
        print("language_steps", sys.argv[2], "passed")
        return 0
    fixture()
    for step in (owner_steps, guest_steps):
        browser = Browser()
        try:
            step(browser)
        except Exception:
            try:
                browser.shot("failed-%s.png" % step.__name__)
            except Exception:
                pass
            raise
        finally:
            browser.close()
        print(step.__name__, "passed")
    return 0


if __name__ == "__main__":
    browser_support.run(main)
