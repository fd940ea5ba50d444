#!/usr/bin/env python3
"""Stand-in for the maker's node registry, its push wake-up and the redirect
service of shared folders, on loopback.

  registry_standin.py --https-port P --cert server.pem --key server.key
                      [--http-port Q] --accounts accounts.json --state DIR

Both listeners answer every request below; the registry is meant to be used
over HTTPS (P) and the push endpoint over plain HTTP (Q). A port of 0 takes
any free one; the line "ready P Q" tells which.

accounts.json:
  {"accounts": [{"mail": "a@example.com", "password": "pw", "egid": "...",
                 "relay_password": "...", "qnhost": "my-pc", "brk": "...",
                 "proxy": "...", "location": "jp",
                 "nodes": [["node name", "login", "suffix", "address", 1], ...]}],
   "redirects": {"/s/abc": "https://host:8443/path"  or  {"status": 302, "location": "..."}}}

Registry, POST forms (application/x-www-form-urlencoded) below /qn/qnode/api/:
  getegid.jsp  mail_addr password [suffix]   lines egid= password= qnhost= brk= proxy=
                                             location= redirect= ; "err-001" for a bad login
  getnode2.jsp mail_addr password            one line per node: name,login,suffix,address,flag
                                             (commas in a field as %2C); nothing for a bad login
  mchk.jsp     mail_addr location lang [suffix]
                                             the confirmation address; the key "mailed" to
                                             STATE/mail-<mail_addr>.txt; "err-001" taken address
  confirm.jsp  mail_addr password mail_key [suffix]
                                             "qnhost=... egid=... brk=..." (spaces as %20),
                                             the account is made; "err-100" wrong key
  chpass.jsp   mail_addr cur_pass new_pass [suffix]    "ok" / "err-001"
  chnode.jsp   mail_addr password qnhost [suffix]      "ok" / "err-001"
  chloc.jsp    mail_addr password location [suffix]    lines brk= location= / "err-001"
Push: POST /cgi-bin/corvane/apnsapi.cgi mail_addr password node
                                             200 "ok" (pushes kept in STATE/pushes.jsonl),
                                             403 bad login, 404 unknown node
Redirects: HEAD or GET of a path in "redirects": 301 (or the given status) with
           Location; 404 for any other path.

STATE/accounts.json holds the accounts as changed by the calls. Requests are
recorded and answers can be replaced: see standin_common.py.
"""

import argparse
import json
import os
import secrets
import sys
import threading

sys.path.insert(
    0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "diskapi-standin"))
import standin_common  # noqa: E402

API = "/qn/qnode/api/"


class Registry:
    def __init__(self, config, state_folder):
        self.lock = threading.Lock()
        self.accounts = {a["mail"]: a for a in config.get("accounts", [])}
        self.redirects = config.get("redirects", {})
        self.pending = {}
        self.folder = state_folder
        self.save()

    def save(self):
        path = os.path.join(self.folder, "accounts.json")
        with open(path + ".tmp", "w", encoding="utf-8") as f:
            json.dump({"accounts": list(self.accounts.values())}, f, ensure_ascii=False, indent=1)
        os.replace(path + ".tmp", path)

    def login(self, form, password_field="password"):
        account = self.accounts.get(form.get("mail_addr"))
        if account is None or account.get("password") != form.get(password_field):
            return None
        return account


def csv_field(value):
    return str(value).replace(",", "%2C")


class RegistryHandler(standin_common.Handler):
    registry = None
    https_port = 0

    def serve(self):
        if self.command in ("GET", "HEAD") and self.req_path in self.registry.redirects:
            target = self.registry.redirects[self.req_path]
            if isinstance(target, str):
                target = {"status": 301, "location": target}
            self.answer(target["status"], "", {"Location": target["location"]})
            return
        if self.command != "POST":
            self.answer(404, "not found\n")
            return
        form = self.form()
        if form is None:
            self.answer(400, "not a form\n")
            return
        calls = {
            API + "getegid.jsp": self.getegid, API + "getnode2.jsp": self.getnode2,
            API + "mchk.jsp": self.mchk, API + "confirm.jsp": self.confirm,
            API + "chpass.jsp": self.chpass, API + "chnode.jsp": self.chnode,
            API + "chloc.jsp": self.chloc, "/cgi-bin/corvane/apnsapi.cgi": self.push,
        }
        call = calls.get(self.req_path)
        if call is None:
            self.answer(404, "not found\n")
            return
        with self.registry.lock:
            status, text = call(form)
            self.registry.save()
        self.answer(status, text)

    def getegid(self, form):
        a = self.registry.login(form)
        if a is None:
            return 200, "err-001\n"
        keys = [("egid", a.get("egid", "")), ("password", a.get("relay_password", "")),
                ("qnhost", a.get("qnhost", "")), ("brk", a.get("brk", "")),
                ("proxy", a.get("proxy", "")), ("location", a.get("location", "")),
                ("redirect", a.get("redirect", "0"))]
        return 200, "".join("%s=%s\n" % kv for kv in keys)

    def getnode2(self, form):
        a = self.registry.login(form)
        if a is None:
            return 200, ""
        return 200, "".join(",".join(csv_field(f) for f in node) + "\n" for node in a.get("nodes", []))

    def mchk(self, form):
        mail = form.get("mail_addr", "")
        if "@" not in mail:
            return 200, "err-002"
        if mail in self.registry.accounts:
            return 200, "err-001"
        key = secrets.token_hex(4)
        self.registry.pending[mail] = {"key": key, "location": form.get("location", "")}
        with open(os.path.join(self.registry.folder, "mail-%s.txt" % mail), "w", encoding="utf-8") as f:
            f.write(key)
        return 200, "https://127.0.0.1:%d%sconfirm.jsp" % (self.https_port, API)

    def confirm(self, form):
        mail = form.get("mail_addr", "")
        pending = self.registry.pending.get(mail)
        if pending is None:
            return 200, "session-expire"
        if pending["key"] != form.get("mail_key"):
            return 200, "err-100"
        if not form.get("password"):
            return 200, "err-101"
        del self.registry.pending[mail]
        qnhost = mail.split("@")[0] + " pc"
        self.registry.accounts[mail] = {
            "mail": mail, "password": form["password"], "egid": secrets.token_hex(6),
            "relay_password": secrets.token_hex(6), "qnhost": qnhost, "brk": "broker.invalid",
            "proxy": "", "location": pending["location"], "nodes": []}
        a = self.registry.accounts[mail]
        return 200, "qnhost=%s egid=%s brk=%s" % (qnhost.replace(" ", "%20"), a["egid"], a["brk"])

    def chpass(self, form):
        a = self.registry.login(form, "cur_pass")
        if a is None or not form.get("new_pass"):
            return 200, "err-001"
        a["password"] = form["new_pass"]
        return 200, "ok"

    def chnode(self, form):
        a = self.registry.login(form)
        if a is None or not form.get("qnhost"):
            return 200, "err-001"
        a["qnhost"] = form["qnhost"]
        return 200, "ok"

    def chloc(self, form):
        a = self.registry.login(form)
        if a is None or not form.get("location"):
            return 200, "err-001"
        a["location"] = form["location"]
        return 200, "brk=%s\nlocation=%s\n" % (a.get("brk", ""), a["location"])

    def push(self, form):
        a = self.registry.login(form)
        if a is None:
            return 403, "err-001"
        names = [n[0] for n in a.get("nodes", [])] + [a.get("qnhost")]
        if form.get("node") not in names:
            return 404, "err-002"
        with open(os.path.join(self.registry.folder, "pushes.jsonl"), "a", encoding="utf-8") as f:
            f.write(json.dumps({"mail": a["mail"], "node": form["node"]}, ensure_ascii=False) + "\n")
        return 200, "ok"


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--https-port", type=int, required=True)
    p.add_argument("--http-port", type=int, default=None)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--accounts", required=True)
    p.add_argument("--state", required=True)
    a = p.parse_args()
    with open(a.accounts, encoding="utf-8") as f:
        config = json.load(f)
    RegistryHandler.state = standin_common.State(a.state)
    RegistryHandler.registry = Registry(config, a.state)
    servers = [standin_common.listen(RegistryHandler, a.https_port, a.cert, a.key)]
    RegistryHandler.https_port = servers[0].server_address[1]
    if a.http_port is not None:
        servers.append(standin_common.listen(RegistryHandler, a.http_port))
    standin_common.run(servers)


if __name__ == "__main__":
    main()
