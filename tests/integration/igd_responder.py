#!/usr/bin/env python3
"""A small UPnP internet gateway for tests, on loopback only.

Serves a device description and the WANIPConnection control actions
AddPortMapping, DeletePortMapping, GetExternalIPAddress and
GetSpecificPortMappingEntry. It never sends SSDP: clients are given the
description URL. Prints "ready PORT", then one line per action
("add EXT PROTO INT CLIENT DESC", "refused EXT", "delete EXT PROTO",
"delete-missing EXT PROTO"). Ends on SIGTERM, or after --exit-after seconds.

  igd_responder.py [--refuse N] [--refuse-all] [--external-ip ADDR] [--exit-after S]
"""
import argparse
import http.server
import os
import re
import sys
import threading

SERVICE = "urn:schemas-upnp-org:service:WANIPConnection:1"

DESCRIPTION = """<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0">
<specVersion><major>1</major><minor>0</minor></specVersion>
<device>
<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
<friendlyName>test gateway</friendlyName>
<deviceList><device>
<deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>
<serviceList><service>
<serviceType>urn:schemas-upnp-org:service:WANCommonInterfaceConfig:1</serviceType>
<serviceId>urn:upnp-org:serviceId:WANCommonIFC1</serviceId>
<controlURL>/ctl/CmnIfCfg</controlURL><eventSubURL>/evt/CmnIfCfg</eventSubURL><SCPDURL>/WANCfg.xml</SCPDURL>
</service></serviceList>
<deviceList><device>
<deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>
<serviceList><service>
<serviceType>""" + SERVICE + """</serviceType>
<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>
<controlURL>/ctl/IPConn</controlURL><eventSubURL>/evt/IPConn</eventSubURL><SCPDURL>/WANIPCn.xml</SCPDURL>
</service></serviceList>
</device></deviceList>
</device></deviceList>
</device>
</root>
"""

lock = threading.Lock()
mappings = {}
state = {"refuse": 0, "refuse_all": False, "external_ip": "203.0.113.7"}


def emit(line):
    with lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def arg(body, name):
    m = re.search(r"<(?:\w+:)?%s[^>]*>(.*?)</(?:\w+:)?%s>" % (name, name), body, re.S)
    return m.group(1).strip() if m else ""


def envelope(action, inner):
    return ('<?xml version="1.0"?>\r\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
            '<u:%sResponse xmlns:u="%s">%s</u:%sResponse></s:Body></s:Envelope>\r\n' % (action, SERVICE, inner, action))


def fault(code, text):
    return ('<?xml version="1.0"?>\r\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
            's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><s:Fault>'
            '<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>'
            '<UPnPError xmlns="urn:schemas-upnp-org:control-1-0"><errorCode>%d</errorCode>'
            '<errorDescription>%s</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>\r\n'
            % (code, text))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, ctype="text/xml; charset=\"utf-8\""):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True

    def do_GET(self):
        if self.path == "/rootDesc.xml":
            self.reply(200, DESCRIPTION)
        else:
            self.reply(404, "")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        action = self.headers.get("SOAPAction", "").strip('"').split("#")[-1]
        if action == "GetExternalIPAddress":
            self.reply(200, envelope(action, "<NewExternalIPAddress>%s</NewExternalIPAddress>" % state["external_ip"]))
        elif action == "AddPortMapping":
            ext, proto = arg(body, "NewExternalPort"), arg(body, "NewProtocol")
            with lock:
                refuse = state["refuse_all"] or state["refuse"] > 0 or (ext, proto) in mappings
                if state["refuse"] > 0:
                    state["refuse"] -= 1
                if not refuse:
                    mappings[(ext, proto)] = (arg(body, "NewInternalPort"), arg(body, "NewInternalClient"),
                                              arg(body, "NewPortMappingDescription"))
            if refuse:
                emit("refused %s" % ext)
                self.reply(500, fault(718, "ConflictInMappingEntry"))
            else:
                internal, client, desc = mappings[(ext, proto)]
                emit("add %s %s %s %s %s" % (ext, proto, internal, client, desc))
                self.reply(200, envelope(action, ""))
        elif action == "DeletePortMapping":
            ext, proto = arg(body, "NewExternalPort"), arg(body, "NewProtocol")
            with lock:
                found = mappings.pop((ext, proto), None) is not None
            emit(("delete %s %s" if found else "delete-missing %s %s") % (ext, proto))
            self.reply(200 if found else 500, envelope(action, "") if found else fault(714, "NoSuchEntryInArray"))
        elif action == "GetSpecificPortMappingEntry":
            ext, proto = arg(body, "NewExternalPort"), arg(body, "NewProtocol")
            with lock:
                entry = mappings.get((ext, proto))
            if entry is None:
                self.reply(500, fault(714, "NoSuchEntryInArray"))
            else:
                self.reply(200, envelope(action, "<NewInternalPort>%s</NewInternalPort><NewInternalClient>%s"
                                         "</NewInternalClient><NewEnabled>1</NewEnabled><NewPortMappingDescription>"
                                         "%s</NewPortMappingDescription><NewLeaseDuration>0</NewLeaseDuration>"
                                         % entry))
        else:
            self.reply(500, fault(401, "Invalid Action"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--refuse", type=int, default=0)
    parser.add_argument("--refuse-all", action="store_true")
    parser.add_argument("--external-ip", default="203.0.113.7")
    parser.add_argument("--exit-after", type=float, default=600)
    args = parser.parse_args()
    state.update(refuse=args.refuse, refuse_all=args.refuse_all, external_ip=args.external_ip)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    threading.Timer(args.exit_after, server.shutdown).start()
    emit("ready %d" % server.server_address[1])
    server.serve_forever()
    os._exit(0)


if __name__ == "__main__":
    main()
