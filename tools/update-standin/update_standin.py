#!/usr/bin/env python3
"""Stand-in for the update server: serves the files below --root over HTTPS
on loopback (version files, installers, signatures), by their paths.

  update_standin.py --port P --cert server.pem --key server.key --root DIR --state DIR

A port of 0 takes any free one; the line "ready PORT" tells which.

  GET /any/path   200 and the file's bytes; 404 when there is no such file

Requests are recorded and answers can be replaced (a body cut short, a stall,
a redirect, another status): see ../diskapi-standin/standin_common.py.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "diskapi-standin"))
import standin_common  # noqa: E402


class UpdateHandler(standin_common.Handler):
    root = None

    def serve(self):
        relative = os.path.normpath(self.req_path.lstrip("/"))
        full = os.path.join(self.root, relative)
        if relative.startswith("..") or not os.path.isfile(full):
            self.answer(404, "not found\n")
            return
        with open(full, "rb") as f:
            self.answer(200, f.read(), content_type="application/octet-stream")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--state", required=True)
    args = parser.parse_args()
    UpdateHandler.root = os.path.abspath(args.root)
    UpdateHandler.state = standin_common.State(args.state)
    standin_common.run([standin_common.listen(UpdateHandler, args.port, args.cert, args.key)])


if __name__ == "__main__":
    main()
