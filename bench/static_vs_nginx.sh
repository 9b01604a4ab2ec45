#!/usr/bin/env bash
# Requests per second for static files: this service against Debian's nginx,
# both serving the same fixture folder on loopback, both driven by wrk
# (3 threads, 64 connections, 10 s per run). Prints a markdown table: for each
# request, both servers' requests per second, their ratio, and each server's
# processor time per request (all its processes, user and system).
#
# Usage: bench/static_vs_nginx.sh [build-folder]   (default: build; a Release
# build gives the figures worth comparing)
# BENCH_SERVER_CPUS ("0,1") pins both servers to those processors, and nginx
# gets one worker per processor listed, as the service gets one event loop
# per processor; BENCH_LOAD_CPUS pins wrk. BENCH_PEER_FIRST=1 measures nginx
# first for each request.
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
server_cpus="${BENCH_SERVER_CPUS:-}"
load_cpus="${BENCH_LOAD_CPUS:-}"
pin_server=()
pin_load=()
workers=auto
if [[ -n "$server_cpus" ]]; then
    pin_server=(taskset -c "$server_cpus")
    workers="$(tr ',' '\n' <<<"$server_cpus" | grep -c .)"
fi
[[ -n "$load_cpus" ]] && pin_load=(taskset -c "$load_cpus")

STATIC_DIR="$dist" LISTEN_ADDR="127.0.0.1:$service_port" DOCUMENTS_DIR="$work/documents" \
    FALLBACK_CONFIG_PATH="$work/var/config.json" "${pin_server[@]}" "$binary" 2>"$work/service.log" &
service_pid=$!
wait_port "$service_port"

# nginx, as the current user, with every path of its own under $work.
nginx_port="$(free_port)"
mkdir -p "$work/nginx/logs" "$work/nginx/temp"
{
    [[ "$(id -u)" = 0 ]] && echo "user root;"
    cat <<CONF
worker_processes $workers;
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
"${pin_server[@]}" nginx -p "$work/nginx" -e "$work/nginx/logs/error.log" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
wait_port "$nginx_port"

# Processor time (user and system, in clock ticks) of a process and its
# children still running: nginx's workers are children of its master.
ticks_of() {
    local pid="$1" total=0 p
    for p in "$pid" $(pgrep -P "$pid" || true); do
        total=$((total + $(awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$p/stat")))
    done
    echo "$total"
}

# "requests/s microseconds-of-processor-per-request" of one wrk run after a
# short warm-up.
measure() {
    local url="$1" pid="$2"
    shift 2
    "${pin_load[@]}" wrk -t3 -c64 -d1s "$@" "$url" >/dev/null
    local before after out
    before="$(ticks_of "$pid")"
    out="$("${pin_load[@]}" wrk -t3 -c64 -d"$duration" "$@" "$url")"
    after="$(ticks_of "$pid")"
    awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" '
        /^Requests\/sec:/ { rps = $2 }
        /requests in/ { n = $1 }
        END { printf "%s %.1f\n", rps, (n > 0 ? t / hz * 1e6 / n : 0) }' <<<"$out"
}

modified="$(date -u -r "$dist/assets/small-3f2a.js" '+%a, %d %b %Y %H:%M:%S GMT')"
echo "| Request | service req/s | nginx req/s | service/nginx | service µs CPU/req | nginx µs CPU/req | CPU service/nginx |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for entry in "1 KiB asset|/assets/small-3f2a.js|" "100 KiB asset|/assets/medium-9c1d.js|" \
             "SPA fallback|/library/album/42|" "304 on If-Modified-Since|/assets/small-3f2a.js|If-Modified-Since: $modified" \
             "Range 4 KiB of 100 KiB|/assets/medium-9c1d.js|Range: bytes=0-4095"; do
    IFS='|' read -r name path header <<<"$entry"
    extra=()
    [[ -n "$header" ]] && extra=(-H "$header")
    if [[ "${BENCH_PEER_FIRST:-0}" = 1 ]]; then
        read -r theirs theirs_cpu < <(measure "http://127.0.0.1:$nginx_port$path" "$nginx_pid" "${extra[@]}")
        read -r ours ours_cpu < <(measure "http://127.0.0.1:$service_port$path" "$service_pid" "${extra[@]}")
    else
        read -r ours ours_cpu < <(measure "http://127.0.0.1:$service_port$path" "$service_pid" "${extra[@]}")
        read -r theirs theirs_cpu < <(measure "http://127.0.0.1:$nginx_port$path" "$nginx_pid" "${extra[@]}")
    fi
    ratio="$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
    cpu_ratio="$(awk -v a="$ours_cpu" -v b="$theirs_cpu" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
    echo "| $name \`$path\` | $ours | $theirs | $ratio | $ours_cpu | $theirs_cpu | $cpu_ratio |"
done
