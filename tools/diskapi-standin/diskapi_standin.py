#!/usr/bin/env python3
"""Stand-in for the online-disk service's JSON web API, over HTTPS on
loopback, serving a local folder as the user's disk.

  diskapi_standin.py --port P --cert server.pem --key server.key
                     --root DIR --state DIR --user U --password P

A port of 0 takes any free one; the line "ready PORT" tells which.

Every request needs the Basic credentials of --user and --password (else 401).
All paths are query values, percent-encoded; they name folders and files below
--root and never leave it.

  GET  /cvapi/getList/?path=/a/      200 {"resultCode": 0, "response": {"path": ..., "items": [
                                          {"name": ..., "prop": {"actualsize": "12",
                                           "contenttype": ..., "datetime": ...}}]}}
                                     (folders have the type "httpd/unix-directory"); 404 missing
  GET  /cvapi/mkdir/?path=/a/b/      201; 409 exists or no parent folder
  GET  /cvapi/delete/?path=/a/b      200 (folders with everything in them); 404 missing
  GET  /cvapi/copy/?srcpath=/a/x&destpath=/b/     201, copies into the folder under its own name
  GET  /cvapi/move/?srcpath=/a/x&destpath=/b/     200, into the folder (destpath ends with "/")
  GET  /cvapi/move/?srcpath=/a/x&destpath=/a/y    200, a rename
  GET  /cvapi/get/?path=/a/x         200 and the file's bytes; 500 for a folder; 404 missing
  POST /cvapi/upLoad/                multipart/form-data with the fields "path" (the folder)
                                     and "file" (the file name and its bytes): 200; 400 when
                                     the form does not parse; an incomplete body stores nothing

Requests are recorded and answers can be replaced: see standin_common.py.
"""

import argparse
import email.parser
import email.policy
import json
import mimetypes
import os
import shutil
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import standin_common  # noqa: E402

FOLDER_TYPE = "httpd/unix-directory"


class DiskHandler(standin_common.Handler):
    root = None
    credentials = None

    def serve(self):
        if self.headers.get("Authorization") != self.credentials:
            self.answer(401, "login required\n", {"WWW-Authenticate": 'Basic realm="disk"'})
            return
        route = {
            ("GET", "/cvapi/getList/"): self.get_list,
            ("GET", "/cvapi/mkdir/"): self.mkdir,
            ("GET", "/cvapi/delete/"): self.delete,
            ("GET", "/cvapi/copy/"): self.copy,
            ("GET", "/cvapi/move/"): self.move,
            ("GET", "/cvapi/get/"): self.get,
            ("POST", "/cvapi/upLoad/"): self.upload,
        }.get((self.command, self.req_path))
        if route is None:
            self.answer(404, "no such call\n")
            return
        route()

    def json_answer(self, status, result_code, response=None):
        doc = {"resultCode": result_code}
        if response is not None:
            doc["response"] = response
        self.answer(status, json.dumps(doc, ensure_ascii=False), content_type="application/json; charset=utf-8")

    def local(self, disk_path):
        """The local path of a disk path, or None when it would leave the root."""
        if disk_path is None or not disk_path.startswith("/"):
            return None
        parts = [p for p in disk_path.split("/") if p not in ("", ".")]
        if ".." in parts or any("\0" in p for p in parts):
            return None
        return os.path.join(self.root, *parts) if parts else self.root

    def arg(self, name):
        # Query values are percent-encoded paths; "+" is a plus sign there.
        for piece in self.req_query.split("&"):
            key, sep, value = piece.partition("=")
            if sep and key == name:
                return urllib.parse.unquote(value, errors="strict")
        return None

    def get_list(self):
        disk_path = self.arg("path")
        folder = self.local(disk_path)
        if folder is None or not os.path.isdir(folder):
            self.json_answer(404, 404)
            return
        items = []
        for name in sorted(os.listdir(folder)):
            full = os.path.join(folder, name)
            st = os.stat(full)
            is_dir = os.path.isdir(full)
            ctype = FOLDER_TYPE if is_dir else (mimetypes.guess_type(name)[0] or "application/octet-stream")
            items.append({"name": name, "prop": {
                "actualsize": "0" if is_dir else str(st.st_size),
                "contenttype": ctype,
                "datetime": time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(st.st_mtime)),
            }})
        self.json_answer(200, 0, {"path": disk_path, "items": items})

    def mkdir(self):
        folder = self.local(self.arg("path"))
        if folder is None or folder == self.root:
            self.json_answer(400, 400)
        elif os.path.exists(folder) or not os.path.isdir(os.path.dirname(folder.rstrip("/"))):
            self.json_answer(409, 409)
        else:
            os.mkdir(folder)
            self.json_answer(201, 0)

    def delete(self):
        target = self.local(self.arg("path"))
        if target is None or target == self.root:
            self.json_answer(400, 400)
        elif os.path.isdir(target):
            shutil.rmtree(target)
            self.json_answer(200, 0)
        elif os.path.exists(target):
            os.remove(target)
            self.json_answer(200, 0)
        else:
            self.json_answer(404, 404)

    def _source_and_destination(self):
        src = self.local(self.arg("srcpath"))
        dest_arg = self.arg("destpath")
        dest = self.local(dest_arg)
        if src is None or dest is None or src == self.root or not os.path.exists(src):
            return None, None
        if dest_arg.endswith("/"):
            if not os.path.isdir(dest):
                return None, None
            dest = os.path.join(dest, os.path.basename(src.rstrip("/")))
        return src, dest

    def copy(self):
        src, dest = self._source_and_destination()
        if src is None:
            self.json_answer(404, 404)
        elif os.path.exists(dest):
            self.json_answer(409, 409)
        else:
            (shutil.copytree if os.path.isdir(src) else shutil.copy2)(src, dest)
            self.json_answer(201, 0)

    def move(self):
        src, dest = self._source_and_destination()
        if src is None:
            self.json_answer(404, 404)
        elif os.path.exists(dest) or dest.startswith(src.rstrip("/") + "/"):
            self.json_answer(409, 409)
        else:
            os.rename(src, dest)
            self.json_answer(200, 0)

    def get(self):
        target = self.local(self.arg("path"))
        if target is not None and os.path.isdir(target):
            self.answer(500, "is a folder\n")
        elif target is not None and os.path.isfile(target):
            with open(target, "rb") as f:
                self.answer(200, f.read(), content_type="application/octet-stream")
        else:
            self.answer(404, "not found\n")

    def upload(self):
        # An independent reader of the form: the standard library's MIME parser.
        ctype = self.headers.get("Content-Type", "")
        message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
            b"Content-Type: " + ctype.encode("latin-1") + b"\r\n\r\n" + self.body)
        fields = {}
        if message.is_multipart() and not message.defects:
            for part in message.iter_parts():
                name = part.get_param("name", header="content-disposition")
                if name:
                    fields[name] = part
        if "path" not in fields or "file" not in fields or fields["file"].get_filename() is None:
            self.json_answer(400, 400)
            return
        folder_text = fields["path"].get_payload(decode=True).decode("utf-8", "strict")
        file_name = fields["file"].get_filename()
        folder = self.local(folder_text)
        if folder is None or not os.path.isdir(folder) or "/" in file_name or file_name in ("", ".", ".."):
            self.json_answer(409, 409)
            return
        with open(os.path.join(folder, file_name), "wb") as f:
            f.write(fields["file"].get_payload(decode=True))
        self.json_answer(200, 0)


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--root", required=True)
    p.add_argument("--state", required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    a = p.parse_args()
    import base64
    DiskHandler.root = os.path.abspath(a.root)
    DiskHandler.credentials = "Basic " + base64.b64encode(
        (a.user + ":" + a.password).encode("utf-8")).decode("ascii")
    DiskHandler.state = standin_common.State(a.state)
    standin_common.run([standin_common.listen(DiskHandler, a.port, a.cert, a.key)])


if __name__ == "__main__":
    main()
