#!/usr/bin/env bash
# Compressed static files: this service against Debian's nginx with its gzip
# module on, both serving the same 500 KiB script on loopback. Prints two
# markdown tables: the bytes on the wire for each Accept-Encoding a client may
# send (curl, body as received, not decoded), and requests per second with
# the header a browser sends (wrk, 2 threads, 64 connections, 10 s per run).
#
# nginx runs with `gzip on` and its text types; gzip_comp_level stays at its
# default (1), and nginx-light has no brotli.
#
# Usage: bench/compression_vs_nginx.sh [build-folder]   (default: build; a
# Release build gives the figures worth comparing)
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build}"
[[ "$build" = /* ]] || build="$repo/$build"
binary="$build/melvo"
duration="${BENCH_DURATION:-10s}"
browser_header="gzip, deflate, br"

for tool in wrk nginx python3 curl; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
[[ -x "$binary" ]] || { echo "no service binary at $binary (build the melvo target first)" >&2; exit 1; }

work="$(mktemp -d)"
service_pid=""
nginx_pid=""
cleanup() {
    set +e  # every step must run, whatever failed before
    if [[ -n "$service_pid" ]] && ! kill -0 "$service_pid" 2>/dev/null; then
        echo "the service ended early; its log:" >&2
        cat "$work/service.log" >&2
    fi
    if [[ -n "$service_pid" ]]; then kill "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null; fi
    if [[ -n "$nginx_pid" ]]; then kill -QUIT "$nginx_pid" 2>/dev/null; wait "$nginx_pid" 2>/dev/null; fi
    rm -rf "$work"
}
trap cleanup EXIT

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_port() {
    local port="$1"
    for _ in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
        sleep 0.1
    done
    echo "nothing listens on port $port" >&2
    return 1
}

# The fixture: a page and a script of exactly 500 KiB that reads like a
# minified bundle (short names, repeated idioms, string literals from a small
# vocabulary), so that it compresses the way real bundles do. A fixed seed and
# a generator of its own make it the same file on every machine.
dist="$work/dist"
script_path="/assets/player-7d41.js"
mkdir -p "$dist/assets"
{
    echo '<!doctype html><html><head><meta charset="utf-8"><title>player</title>'
    echo "<script type=\"module\" src=\"$script_path\"></script></head>"
    echo '<body><div id="app"></div></body></html>'
} >"$dist/index.html"
python3 - "$dist$script_path" 512000 <<'PY'
import sys

out_path, size = sys.argv[1], int(sys.argv[2])
state = 0x2545F4914F6CDD1D

def below(n):
    global state
    state = (state * 6364136223846793005 + 1442695040888963407) % 2**64
    return (state >> 33) % n

def pick(items):
    return items[below(len(items))]

words = ["track", "album", "artist", "playlist", "queue", "shuffle", "repeat", "volume", "duration", "cover",
         "lyrics", "seek", "buffer", "station", "library", "favourite", "history", "search", "settings",
         "current", "next", "previous", "position", "muted", "loading", "error", "title", "genre", "year"]
methods = ["map", "filter", "forEach", "push", "indexOf", "slice", "find", "some", "join", "concat"]
short = [a for a in "abcdefghijklmnopqrstuvwxyz"] + [a + b for a in "eintr" for b in "abcdefghij"]

def name():
    return pick(short)

def prop():
    w = pick(words)
    return w if below(3) else w + pick(words).capitalize()

def literal():
    k = below(4)
    if k == 0:
        return str(below(10000))
    if k == 1:
        return '"' + pick(words) + "-" + pick(words) + '"'
    if k == 2:
        return "!" + str(below(2))
    return name() + "." + prop()

def statement():
    k = below(8)
    a, b, c = name(), name(), name()
    if k == 0:
        return "function %s(%s,%s){return %s.%s(function(%s){return %s.%s===%s})}" % (
            a, b, c, b, pick(methods), a, a, prop(), c)
    if k == 1:
        fields = ",".join("%s:%s" % (prop(), literal()) for _ in range(1 + below(4)))
        return "const %s={%s};" % (a, fields)
    if k == 2:
        return 'var %s=document.createElement("div");%s.className="%s__%s";' % (a, a, pick(words), pick(words))
    if k == 3:
        return "if(%s.%s===%s)%s.%s(%s);" % (a, prop(), literal(), b, pick(methods), c)
    if k == 4:
        return "const %s=(%s,%s)=>%s.%s(%s=>%s.id!==%s);" % (a, b, c, b, pick(methods), a, a, c)
    if k == 5:
        return "%s.addEventListener(\"%s\",function(%s){%s.%s=%s.target.%s});" % (
            a, pick(["click", "input", "ended", "timeupdate", "keydown"]), b, c, prop(), b, prop())
    if k == 6:
        return "for(let %s=0;%s<%s.length;%s++)%s+=%s[%s].%s;" % (a, a, b, a, c, b, a, prop())
    return "export{%s as %s};" % (a, prop())

parts, length = [], 0
while True:
    s = statement()
    if length + len(s) > size - 4:
        break
    parts.append(s)
    length += len(s)
parts.append("/*" + " " * (size - length - 4) + "*/")
with open(out_path, "w") as f:
    f.write("".join(parts))
PY

# The service.
service_port="$(free_port)"
mkdir -p "$work/documents" "$work/var"
STATIC_DIR="$dist" LISTEN_ADDR="127.0.0.1:$service_port" DOCUMENTS_DIR="$work/documents" \
    FALLBACK_CONFIG_PATH="$work/var/config.json" "$binary" 2>"$work/service.log" &
service_pid=$!
wait_port "$service_port"

# nginx, as the current user, with every path of its own under $work.
nginx_port="$(free_port)"
mkdir -p "$work/nginx/logs" "$work/nginx/temp"
{
    [[ "$(id -u)" = 0 ]] && echo "user root;"
    cat <<CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_timeout 65;
    keepalive_requests 1000000;
    gzip on;
    gzip_types text/css text/javascript application/javascript application/json application/manifest+json
               image/svg+xml;
    client_body_temp_path $work/nginx/temp/body;
    proxy_temp_path $work/nginx/temp/proxy;
    fastcgi_temp_path $work/nginx/temp/fastcgi;
    uwsgi_temp_path $work/nginx/temp/uwsgi;
    scgi_temp_path $work/nginx/temp/scgi;
    server {
        listen 127.0.0.1:$nginx_port;
        root $dist;
        location / { try_files \$uri \$uri/ /index.html; }
    }
}
CONF
} >"$work/nginx/nginx.conf"
nginx -p "$work/nginx" -e "$work/nginx/logs/error.log" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
wait_port "$nginx_port"

# "<bytes> <content-encoding>" of one reply as it came over the wire; the
# coding reads "none" when the reply has no Content-Encoding.
wire() {
    local url="$1" accept="$2" args=(-s -o /dev/null -w '%{size_download} %header{content-encoding}')
    [[ -n "$accept" ]] && args+=(-H "Accept-Encoding: $accept")
    curl "${args[@]}" "$url" | awk '{ print $1, ($2 == "" ? "none" : $2) }'
}

# Requests per second of one wrk run with the given Accept-Encoding, after a
# short warm-up (which also fills the service's cache of compressed bodies).
rps() {
    local url="$1" accept="$2" args=(-t2 -c64)
    [[ -n "$accept" ]] && args+=(-H "Accept-Encoding: $accept")
    wrk "${args[@]}" -d1s "$url" >/dev/null
    wrk "${args[@]}" -d"$duration" "$url" | awk '/^Requests\/sec:/ { print $2 }'
}

ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'
}

service_url="http://127.0.0.1:$service_port$script_path"
nginx_url="http://127.0.0.1:$nginx_port$script_path"

echo "| Accept-Encoding | service bytes | nginx bytes | service/nginx | coding (service / nginx) |"
echo "|---|---:|---:|---:|---|"
for entry in "browser:$browser_header" "gzip only:gzip" "br only:br" "none:"; do
    name="${entry%%:*}"
    accept="${entry#*:}"
    # The first compressed request may be answered before the service's
    # compression is done; the figure is that of the reply that follows.
    wire "$service_url" "$accept" >/dev/null
    read -r ours our_coding < <(wire "$service_url" "$accept")
    read -r theirs their_coding < <(wire "$nginx_url" "$accept")
    echo "| $name \`${accept:-(absent)}\` | $ours | $theirs | $(ratio "$ours" "$theirs") | $our_coding / $their_coding |"
done

echo
echo "| Request | service req/s | nginx req/s | service/nginx |"
echo "|---|---:|---:|---:|"
for entry in "500 KiB script, browser:$browser_header" "500 KiB script, none:"; do
    name="${entry%%:*}"
    accept="${entry#*:}"
    ours="$(rps "$service_url" "$accept")"
    theirs="$(rps "$nginx_url" "$accept")"
    echo "| $name \`${accept:-(absent)}\` | $ours | $theirs | $(ratio "$ours" "$theirs") |"
done
