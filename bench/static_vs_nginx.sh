#!/usr/bin/env bash
# Requests per second for static files: this service against Debian's nginx,
# both serving the same fixture folder on loopback, both driven by wrk
# (2 threads, 64 connections, 10 s per run). Prints a markdown table.
#
# Usage: bench/static_vs_nginx.sh [build-folder]   (default: build; a Release
# build gives the figures worth comparing)
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build}"
[[ "$build" = /* ]] || build="$repo/$build"
binary="$build/melvo"
duration="${BENCH_DURATION:-10s}"

for tool in wrk nginx python3; do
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

# The fixture: a page, a 1 KiB and a 100 KiB asset.
dist="$work/dist"
mkdir -p "$dist/assets"
{
    echo '<!doctype html><html><head><meta charset="utf-8"><title>player</title>'
    echo '<script type="module" src="/assets/small-3f2a.js"></script></head>'
    echo '<body><div id="app"></div></body></html>'
} >"$dist/index.html"
# base64 of 3n random bytes is exactly 4n bytes of text.
head -c 768 /dev/urandom | base64 -w 0 >"$dist/assets/small-3f2a.js"
head -c 76800 /dev/urandom | base64 -w 0 >"$dist/assets/medium-9c1d.js"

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

# Requests per second of one wrk run, after a short warm-up.
rps() {
    local url="$1"
    wrk -t2 -c64 -d1s "$url" >/dev/null
    wrk -t2 -c64 -d"$duration" "$url" | awk '/^Requests\/sec:/ { print $2 }'
}

echo "| Request | service req/s | nginx req/s | service/nginx |"
echo "|---|---:|---:|---:|"
for entry in "1 KiB asset:/assets/small-3f2a.js" "100 KiB asset:/assets/medium-9c1d.js" \
             "SPA fallback:/library/album/42"; do
    name="${entry%%:*}"
    path="${entry#*:}"
    ours="$(rps "http://127.0.0.1:$service_port$path")"
    theirs="$(rps "http://127.0.0.1:$nginx_port$path")"
    ratio="$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
    echo "| $name \`$path\` | $ours | $theirs | $ratio |"
done
