"""HTTPS server on loopback that answers the update manifest request in one chosen way.

usage: manifest_server.py CERT KEY SCENARIO
Prints the port it listens on, then serves until it is terminated.
"""
import http.server
import json
import ssl
import sys
import time

MANIFEST_URL = "https://orvane.example/orvanevoice/versao.json"
PATH = "/orvanevoice/versao.json"


def manifest(version):
    return json.dumps({"versao": version, "pagina": "https://orvane.example/orvanevoice/novidades",
                       "nota": "Melhorias."}).encode()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    requests = 0

    def log_message(self, *args):
        pass

    def send(self, status, body=b"", headers=(), length=True):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def do_GET(self):
        Handler.requests += 1
        scenario = self.server.scenario
        if self.path != PATH or self.headers.get("Accept") != "application/json":
            return self.send(406)
        if scenario == "newer":
            return self.send(200, manifest("1.2.18"))
        if scenario == "current":
            return self.send(200, manifest("1.2.17"))
        if scenario == "error500":
            return self.send(500)
        if scenario == "redirect-same":
            if Handler.requests == 1:
                return self.send(302, headers=[("Location", MANIFEST_URL)])
            return self.send(200, manifest("1.2.18"))
        if scenario == "redirect-other":
            return self.send(302, headers=[("Location", "https://orvane.example/orvanevoice/outro.json")])
        if scenario == "big-length":
            return self.send(200, b" " * 70000)
        if scenario == "big-unannounced":
            return self.send(200, b" " * 70000, length=False)
        if scenario == "newer-then-stall" and Handler.requests == 1:
            return self.send(200, manifest("1.2.18"))
        if scenario in ("stall", "newer-then-stall"):
            self.send_response(200)
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"{")
            self.wfile.flush()
            time.sleep(30)
            return
        return self.send(404)


def main():
    cert, key, scenario = sys.argv[1:4]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.scenario = scenario
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
