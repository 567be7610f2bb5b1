#!/usr/bin/env bash
# Serves the site tools/make-web.sh built (default build-web/) and prints the address to
# open. By default only this machine can reach it; 0.0.0.0 as the address lets a phone or
# another computer on the network open it too.
#   tools/serve-web.sh [SITEDIR] [PORT] [ADDRESS]      defaults build-web 8021 127.0.0.1
set -euo pipefail
cd "$(dirname "$0")/.."
site="${1:-build-web}"
port="${2:-8021}"
address="${3:-127.0.0.1}"
if [ ! -f "$site/index.html" ]; then
  echo "serve-web: $site/index.html: not built; run tools/make-web.sh first" >&2
  exit 1
fi
if ! [[ "$port" =~ ^[0-9]+$ ]] || [ "$port" -lt 1 ] || [ "$port" -gt 65535 ]; then
  echo "serve-web: $port: not a port number (1 to 65535)" >&2
  exit 2
fi
exec python3 - "$site" "$port" "$address" <<'EOF'
import functools, http.server, socket, subprocess, sys

site, port, address = sys.argv[1], int(sys.argv[2]), sys.argv[3]


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = dict(http.server.SimpleHTTPRequestHandler.extensions_map,
                          **{".wasm": "application/wasm", ".js": "text/javascript",
                             ".webmanifest": "application/manifest+json"})


class Server(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6 if ":" in address else socket.AF_INET


try:
    server = Server((address, port), functools.partial(Handler, directory=site))
except OSError as e:
    reason = "already in use; give another port" if e.errno == 98 else e.strerror
    sys.exit(f"serve-web: {address} port {port}: {reason}")

hosts = [address]
if address in ("0.0.0.0", "::"):
    try:
        found = subprocess.run(["hostname", "-I"], capture_output=True, text=True).stdout.split()
    except OSError:
        found = []
    hosts = ["localhost"] + [h for h in found if ":" not in h]
for host in hosts:
    print(f"http://{host}:{port}/", flush=True)
try:
    server.serve_forever()
except KeyboardInterrupt:
    pass
EOF
