#!/usr/bin/env python3
"""Loopback servers for the bug report's tests: the bug-tracking service over HTTP and HTTPS
(SOAP endpoint, upload endpoint, auto-config script), two HTTP proxies, the second of which
asks for credentials, and two stalled servers that accept connections and never answer.

Started by a test with a scratch folder. It makes a test CA there and certificates for two HTTPS
servers of the service, one from the test CA and one from an unrelated CA, both for the name
"localhost" only. It listens on 127.0.0.1 only, records what it receives into text files in the
folder, writes ports.txt when ready, and stops when the folder disappears or after its lifetime.

The first path segment chooses the behaviour: /<scenario>/service.asmx, /<scenario>/AttachManager.ashx.
Redirect scenarios send either endpoint on to plain HTTP (/landed/..., recorded in landed.txt) or
to the HTTPS server's "ok" scenario.
"""
import argparse
import base64
import http.server
import os
import select
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time

SOAP_HEADERS = ["SOAPAction", "Content-Type", "User-Agent", "Accept"]
AUTH_PROXY_CREDENTIALS = "tester:s3cret"
# Scenario -> (status, where to): both endpoints answer with a redirect.
REDIRECTS = {
    "redirect302": (302, "plain"),
    "redirect307": (307, "plain"),
    "redirect308": (308, "plain"),
    "tohttps301": (301, "tls"),
    "tohttps302": (302, "tls"),
    "tohttps303": (303, "tls"),
    "tohttps307": (307, "tls"),
    "tohttps308": (308, "tls"),
}
TRICKLE_BYTES = 100000

args = None
record_lock = threading.Lock()


def record(name, text):
    with record_lock:
        with open(os.path.join(args.dir, name), "ab") as f:
            f.write(text)


def soap_answer(body):
    return ('<?xml version="1.0" encoding="utf-8"?>'
            '<soap:Envelope xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/" '
            'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><soap:Body>' + body +
            '</soap:Body></soap:Envelope>').encode()


def add_bug_response(ns, bug_id, result, message='<Message>filed</Message>'):
    return soap_answer('<AddBugResponse xmlns="%s"><AddBugResult><Id>%s</Id><Result>%s</Result>%s'
                       '</AddBugResult></AddBugResponse>' % (ns, bug_id, result, message))


FAULT = soap_answer('<soap:Fault><faultcode>soap:Server</faultcode><faultstring>Database is down</faultstring>'
                    '<detail><reason>maintenance</reason></detail></soap:Fault>')


def parse_multipart(content_type, body):
    if "boundary=" not in content_type:
        return []  # no form came
    boundary = content_type.split("boundary=", 1)[1].strip().strip('"').encode()
    parts = []
    for chunk in body.split(b"--" + boundary)[1:]:
        if chunk.startswith(b"--"):
            break
        head, _, content = chunk.partition(b"\r\n\r\n")
        content = content[:-2] if content.endswith(b"\r\n") else content
        disposition = [l for l in head.split(b"\r\n") if l.lower().startswith(b"content-disposition")][0].decode()
        fields = dict(p.strip().split("=", 1) for p in disposition.split(";")[1:])
        name = fields.get("name", "").strip('"')
        filename = fields.get("filename")
        parts.append((name, filename.strip('"') if filename else None, content))
    return parts


class ServiceHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *a):
        pass

    def send(self, status, body=b"", content_type="text/xml; charset=utf-8", extra=()):
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def stall(self):
        # Holds the request without answering until the client gives up (bounded).
        end = time.time() + 30
        self.connection.settimeout(0.2)
        while time.time() < end:
            try:
                if not self.connection.recv(1):
                    return
            except socket.timeout:
                pass
            except OSError:
                return

    def trickle(self):
        # Answers at once but sends the body a byte at a time, so no single wait for data is
        # ever long; records whether the client left before the server stopped.
        self.send_response(200)
        self.send_header("Content-Type", "text/xml; charset=utf-8")
        self.send_header("Content-Length", str(TRICKLE_BYTES))
        self.end_headers()
        end = time.time() + 60
        try:
            while time.time() < end:
                self.wfile.write(b" ")
                self.wfile.flush()
                time.sleep(0.05)
        except OSError:
            record("trickle.txt", b"client left\n")
            return
        record("trickle.txt", b"held to the end\n")

    def trickle_head(self):
        # The status line and then header lines, a byte at a time and never ending, so that no
        # single wait for data is long and the answer's head never completes; records whether
        # the client left before the server stopped.
        end = time.time() + 60
        try:
            lines = [b"HTTP/1.0 200 OK\r\n"]
            count = 0
            while time.time() < end:
                if not lines:
                    count += 1
                    lines.append(b"X-Slow-%d: a\r\n" % count)
                line = lines.pop(0)
                for i in range(len(line)):
                    self.wfile.write(line[i:i + 1])
                    self.wfile.flush()
                    time.sleep(0.05)
        except OSError:
            record("trickle-head.txt", b"client left\n")
            return
        record("trickle-head.txt", b"held to the end\n")

    def redirect(self, scenario, endpoint):
        status, target = REDIRECTS[scenario]
        if target == "plain":
            location = "http://127.0.0.1:%d/landed/%s" % (plain_port, endpoint)
        else:
            location = "https://localhost:%d/ok/%s" % (https_port, endpoint)
        record("redirected.txt", ("%d %s -> %s\n" % (status, self.path, location)).encode())
        self.send(status, b"", "text/html", [("Location", location)])

    def echo(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        text = "%s %s\nX-Test: %s\nUser-Agent: %s\nlength: %d\n" % (
            self.command, self.path, self.headers.get("X-Test", "(none)"), self.headers.get("User-Agent"), len(body))
        self.send(200, text.encode() + body, "text/plain")

    def raw_headers(self):
        # Header lines as some servers write them: no blank after the colon, bare LF.
        self.wfile.write(b"HTTP/1.0 200 OK\r\nX-Tight:value\nX-Spaced:  \tv2\r\n"
                         b"X-Colons: a:b: c\r\nContent-Length: 2\r\n\r\nok")

    def do_GET(self):
        if self.path.startswith("/echo"):
            return self.echo()
        if self.path.startswith("/rawheaders"):
            return self.raw_headers()
        if self.path.startswith("/redirect"):
            return self.send(302, b"", "text/html", [("Location", "/echo/after"), ("X-First", "1")])
        if self.path.startswith("/download"):
            return self.send(200, bytes(range(256)) * 8, "application/octet-stream")
        if self.path.endswith("/proxy.pac"):
            script = 'function FindProxyForURL(url, host) { return "PROXY 127.0.0.1:%d"; }' % proxy_port
            self.send(200, script.encode(), "application/x-ns-proxy-autoconfig")
        else:
            self.send(404, b"<html>no</html>", "text/html")

    do_PUT = echo
    do_PATCH = echo
    do_HEAD = echo

    def do_POST(self):
        if self.path.startswith("/echo"):
            return self.echo()
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        segments = self.path.split("/")
        scenario = segments[1] if len(segments) > 2 else ""
        endpoint = segments[-1]
        if scenario == "landed":
            record("landed.txt", ("%s %s %s\n" % ("TLS" if self.server.tls else "plain", self.command,
                                                  self.path)).encode())
            return self.send(404, b"<html>not here</html>", "text/html")
        if scenario in REDIRECTS:
            return self.redirect(scenario, endpoint)
        if endpoint == "service.asmx":
            self.soap(scenario, body)
        elif endpoint == "AttachManager.ashx":
            self.upload(scenario, body)
        else:
            self.send(404, b"<html>unknown</html>", "text/html")

    def soap(self, scenario, body):
        text = "%s\n" % self.requestline
        for name in SOAP_HEADERS:
            text += "%s: %s\n" % (name, self.headers.get(name, "(none)"))
        record("soap.txt", text.encode() + b"\n" + body + b"\n")
        if scenario == "soapstall":
            return self.stall()
        if scenario == "soaptrickle":
            return self.trickle()
        if scenario == "soaptricklehead":
            return self.trickle_head()
        if scenario == "held":
            # Answers as "ok" once the test has looked at the caller (release.txt), or after
            # half a minute in any case.
            end = time.time() + 30
            while time.time() < end and not os.path.exists(os.path.join(args.dir, "release.txt")):
                time.sleep(0.1)
        # The service answers in the namespace that the client's SOAP action names.
        ns = self.headers.get("SOAPAction", "").strip('"')
        ns = ns[:-len("AddBug")] if ns.endswith("AddBug") else ns
        answers = {
            "refused": lambda: self.send(200, add_bug_response(ns, 7, "false")),
            "negative": lambda: self.send(200, add_bug_response(ns, -42, "true", '<Message xsi:nil="true"/>')),
            "noid": lambda: self.send(200, soap_answer('<AddBugResponse xmlns="%s"><AddBugResult><Result>true'
                                                       '</Result></AddBugResult></AddBugResponse>' % ns)),
            "fault": lambda: self.send(500, FAULT),
            "badfault": lambda: self.send(500, b"<html>broken</html>", "text/html"),
            "redirect": lambda: self.send(302, b"", "text/html"),
            "notfound": lambda: self.send(404, b"<html><body>Not here</body></html>", "text/html"),
            "wrongns": lambda: self.send(200, add_bug_response("urn:other", 1, "true")),
        }
        answers.get(scenario, lambda: self.send(200, add_bug_response(ns, 4711, "true")))()

    def upload(self, scenario, body):
        text = "%s %s\nUser-Agent: %s\nVia-TLS: %s\n" % (
            self.command, self.path, self.headers.get("User-Agent"), "yes" if self.server.tls else "no")
        for name, filename, content in parse_multipart(self.headers.get("Content-Type", ""), body):
            text += "part %s%s: %s\n" % (name, " filename=" + filename if filename else "",
                                         content.decode("utf-8", "replace"))
        record("upload.txt", text.encode())
        if scenario == "uploadstall":
            return self.stall()
        if scenario == "uploadfail":
            return self.send(500, b"attachments are full", "text/plain")
        if scenario == "uploadempty404":
            return self.send(404, b"", "text/plain")
        if scenario == "uploadnolocation":
            return self.send(302, b"", "text/html")
        self.send(200, b"OK", "text/plain")


class ProxyHandler(http.server.BaseHTTPRequestHandler):
    """A plain HTTP proxy for loopback targets: CONNECT tunnels and absolute-URI requests. The
    server's "credentials" (user:password), when set, must come as Basic proxy authorization;
    otherwise the answer is 407."""
    protocol_version = "HTTP/1.0"

    def log_message(self, *a):
        pass

    def sent_credentials(self):
        # What the client offered, as recorded: " as user:password" for Basic, " as <scheme>" else.
        offered = self.headers.get("Proxy-Authorization")
        if not offered:
            return ""
        scheme, _, token = offered.partition(" ")
        if scheme.lower() == "basic":
            return " as " + base64.b64decode(token).decode("utf-8", "replace")
        return " as " + scheme

    def authorized(self):
        expected = self.server.credentials
        if not expected:
            return True
        token = base64.b64encode(expected.encode()).decode()
        if self.headers.get("Proxy-Authorization", "") == "Basic " + token:
            return True
        record("proxy.txt", ("407 %s %s%s\n" % (self.command, self.path, self.sent_credentials())).encode())
        self.send_response(407)
        self.send_header("Proxy-Authenticate", 'Basic realm="vexlo"')
        self.send_header("Content-Length", "0")
        self.end_headers()
        return False

    def do_CONNECT(self):
        if not self.authorized():
            return
        host, _, port = self.path.rpartition(":")
        record("proxy.txt", ("CONNECT %s%s\n" % (self.path, self.sent_credentials())).encode())
        if host not in ("127.0.0.1", "localhost"):
            self.send_error(403)
            return
        try:
            upstream = socket.create_connection(("127.0.0.1", int(port)), timeout=10)
        except OSError:
            self.send_error(502)
            return
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        sockets = [self.connection, upstream]
        end = time.time() + 60
        while time.time() < end:
            readable, _, _ = select.select(sockets, [], [], 0.5)
            for s in readable:
                data = s.recv(65536)
                if not data:
                    upstream.close()
                    return
                (upstream if s is self.connection else self.connection).sendall(data)
        upstream.close()

    def forward(self):
        if not self.authorized():
            return
        record("proxy.txt", ("%s %s%s\n" % (self.command, self.path, self.sent_credentials())).encode())
        target = self.path.split("/", 3)
        if len(target) < 3 or target[2].split(":")[0] not in ("127.0.0.1", "localhost"):
            self.send_error(403)
            return
        port = int(target[2].split(":")[1]) if ":" in target[2] else 80
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        upstream = socket.create_connection(("127.0.0.1", port), timeout=10)
        head = "%s /%s HTTP/1.0\r\n" % (self.command, target[3] if len(target) > 3 else "")
        for name, value in self.headers.items():
            if name.lower() not in ("proxy-connection", "connection"):
                head += "%s: %s\r\n" % (name, value)
        upstream.sendall(head.encode() + b"Connection: close\r\n\r\n" + body)
        while True:
            data = upstream.recv(65536)
            if not data:
                break
            self.wfile.write(data)
        upstream.close()

    do_GET = forward
    do_POST = forward


class SilentHandler(socketserver.BaseRequestHandler):
    """A proxy or server that has stalled: accepts, reads whatever comes, never answers."""

    def handle(self):
        record("silent.txt", ("accepted %d\n" % self.server.server_address[1]).encode())
        self.request.settimeout(0.5)
        end = time.time() + 120
        while time.time() < end:
            try:
                if not self.request.recv(65536):
                    return
            except socket.timeout:
                pass
            except OSError:
                return


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


class SilentServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def openssl(*arguments):
    subprocess.run(["openssl"] + list(arguments), cwd=args.dir, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates():
    for ca in ("ca", "other-ca"):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca + ".key", "-out", ca + ".pem",
                "-days", "2", "-subj", "/CN=Vexlo Test " + ca, "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    for name, ca in (("server", "ca"), ("foreign", "other-ca")):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
                "-subj", "/CN=localhost")
        with open(os.path.join(args.dir, name + ".ext"), "w") as f:
            f.write("subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n"
                    "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n")
        openssl("x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key", "-CAcreateserial",
                "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext")


def tls_server(certificate, port=0):
    server = Server(("127.0.0.1", port), ServiceHandler)
    server.tls = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(args.dir, certificate + ".pem"), os.path.join(args.dir, certificate + ".key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    return server


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()


def main():
    global args, proxy_port, plain_port, https_port
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--lifetime", type=float, default=180)
    # The HTTPS server's port, for a program built to report to a fixed address; 0: any free one.
    parser.add_argument("--https-port", type=int, default=0)
    args = parser.parse_args()

    make_certificates()
    plain = Server(("127.0.0.1", 0), ServiceHandler)
    plain.tls = False
    secure, foreign = tls_server("server", args.https_port), tls_server("foreign")
    plain_port, https_port = plain.server_address[1], secure.server_address[1]
    silent = [SilentServer(("127.0.0.1", 0), SilentHandler) for _ in range(2)]
    proxy = Server(("127.0.0.1", 0), ProxyHandler)
    proxy.credentials = None
    proxy_port = proxy.server_address[1]
    auth_proxy = Server(("127.0.0.1", 0), ProxyHandler)
    auth_proxy.credentials = AUTH_PROXY_CREDENTIALS
    for server in [plain, secure, proxy, auth_proxy, foreign] + silent:
        serve(server)

    ready = os.path.join(args.dir, "ports.txt")
    with open(ready + ".tmp", "w") as f:
        f.write(" ".join(str(server.server_address[1])
                         for server in [plain, secure, proxy, auth_proxy, foreign] + silent) + "\n")
    os.replace(ready + ".tmp", ready)

    end = time.time() + args.lifetime
    while time.time() < end and os.path.isdir(args.dir):
        time.sleep(0.2)
    os._exit(0)


if __name__ == "__main__":
    main()
