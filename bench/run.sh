#!/usr/bin/env bash
# Runs every benchmark of bench/ several times (3 unless BENCH_RUNS says
# otherwise) and prints one table of medians next to their goals; the same
# table goes to bench/results.md.
#
# Usage: bench/run.sh [build-folder]   (default: build). The folder is
# configured as a Release build with the benchmarks switched on. With Go
# installed, the AI burst also goes to bench/go_relay, before or after the
# service's in each run, and the relay's idle memory is measured beside the
# service's.
# BENCH_DURATION sets the length of each wrk run (default 10s); BENCH_ONLY
# (e.g. "static ai memory") runs only the benchmarks named.
#
# Fairness: each server measured (the service, nginx, the Go relay) is pinned
# to the same two processors, BENCH_SERVER_CPUS (default: the first two this
# process may use), and the load generators to the rest, BENCH_LOAD_CPUS;
# with two processors or fewer both share them, and the results say so. Each
# comparison alternates which server goes first from one run to the next, and
# the AI bursts of the two come from separate loopback address ranges, so
# that neither meets the other's TIME_WAIT sockets (the count at the start of
# each burst is recorded).
set -euo pipefail

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build}"
[[ "$build" = /* ]] || build="$repo/$build"
runs="${BENCH_RUNS:-3}"
(( runs >= 3 )) || { echo "BENCH_RUNS must be 3 or more: medians of fewer say little" >&2; exit 1; }
only="${BENCH_ONLY:-startup memory ai model_client config static compression compression_load}"
wanted() { [[ " $only " == *" $1 "* ]]; }

# The processors this process may use, one per line.
allowed_cpus() {
    python3 -c 'import os; print("\n".join(str(c) for c in sorted(os.sched_getaffinity(0))))'
}
mapfile -t cpus < <(allowed_cpus)
if (( ${#cpus[@]} > 2 )); then
    server_cpus="${BENCH_SERVER_CPUS:-${cpus[0]},${cpus[1]}}"
    load_cpus="${BENCH_LOAD_CPUS:-$(IFS=,; echo "${cpus[*]:2}")}"
    pinning="servers on processors $server_cpus, load generators on $load_cpus"
else
    server_cpus="${BENCH_SERVER_CPUS:-$(IFS=,; echo "${cpus[*]}")}"
    load_cpus="${BENCH_LOAD_CPUS:-$server_cpus}"
    pinning="servers and load generators share processors $server_cpus (the machine offers no more)"
fi
export BENCH_SERVER_CPUS="$server_cpus" BENCH_LOAD_CPUS="$load_cpus"
on_load() { taskset -c "$load_cpus" "$@"; }
duration="${BENCH_DURATION:-10s}"
jobs="${JOBS:-$(nproc)}"

for tool in wrk python3 cmake; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMELVO_BENCH=ON >/dev/null
cmake --build "$build" --target melvo model_client_bench service_bench -j "$jobs" >/dev/null
binary="$build/melvo"

# The Go relay that the AI burst is compared with: standard library only,
# built offline with everything Go keeps inside the build folder.
go_relay=""
if command -v go >/dev/null; then
    mkdir -p "$build/go"
    if GOCACHE="$build/go/cache" GOPATH="$build/go/path" GOTOOLCHAIN=local GOPROXY=off GOFLAGS= \
        go build -o "$build/go_relay" "$repo/bench/go_relay/main.go"; then
        go_relay="$build/go_relay"
    else
        echo "the Go relay did not build; the AI burst runs without it" >&2
    fi
fi

work="$(mktemp -d)"
service_pid=""
cleanup() {
    if [[ -n "$service_pid" ]]; then kill "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

# Every figure of every run becomes one line "<benchmark> <key> <value>"; a
# run that gives no figure at all is noted as failed.
figures="$work/figures"
notes="$work/notes"
: >"$figures"
: >"$notes"
record() {  # benchmark, then "key=value ..." text on stdin
    local bench="$1" before after
    before="$(wc -l <"$figures")"
    tr ' ' '\n' | awk -F= -v b="$bench" 'NF == 2 && $2 ~ /^-?[0-9.]+$/ { print b, $1, $2 }' >>"$figures"
    after="$(wc -l <"$figures")"
    if [[ "$before" = "$after" ]]; then
        echo "$bench failed in run $run and gave no figures (its error output went to standard error)" >>"$notes"
    fi
}

# A free port below the ephemeral range, where a probe from an ephemeral port
# can never connect to itself and hold the port before the service binds it.
free_port() {
    python3 -c '
import random, socket
for _ in range(1000):
    port = random.randrange(20000, 32000)
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
        print(port)
        break
    except OSError:
        pass
    finally:
        s.close()'
}

wait_port() {
    for _ in $(seq 200); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.05
    done
    echo "nothing listens on port $1" >&2
    return 1
}

# Requests per second of the two endpoints that read the configuration
# afresh on every request: wrk, kept-alive connections, 64 of them.
config_endpoints() {
    local home="$work/service" port
    rm -rf "$home"
    mkdir -p "$home/static" "$home/documents"
    port="$(free_port)"
    STATIC_DIR="$home/static" DOCUMENTS_DIR="$home/documents" FALLBACK_CONFIG_PATH="$home/var/config.json" \
        LISTEN_ADDR="127.0.0.1:$port" taskset -c "$server_cpus" "$binary" 2>"$home/service.log" &
    service_pid=$!
    wait_port "$port"
    local line="" path key rps
    for path in /api/health /config.json; do
        key="$( [[ $path = /api/health ]] && echo health_rps || echo config_json_rps )"
        on_load wrk -t2 -c64 -d1s "http://127.0.0.1:$port$path" >/dev/null
        rps="$(on_load wrk -t2 -c64 -d"$duration" "http://127.0.0.1:$port$path" | awk '/^Requests\/sec:/ { print $2 }')"
        line+="$key=$rps "
    done
    kill "$service_pid"
    wait "$service_pid" 2>/dev/null || true
    service_pid=""
    echo "$line"
}

# The static-file comparison prints a table; its rows become figures. It
# runs in a process group of its own, which is ended afterwards, so that a
# server it leaves behind after a failure holds nothing open.
static_files() {
    local out="$work/static.md"
    : >"$out"
    BENCH_DURATION="$duration" BENCH_PEER_FIRST="$peer_first" setsid bash "$repo/bench/static_vs_nginx.sh" "$build" \
        >"$out" &
    local group=$!
    wait "$group" || true
    kill -- "-$group" 2>/dev/null || true
    awk -F'|' 'NR > 2 && NF >= 8 {
            name = $2; gsub(/`[^`]*`/, "", name); gsub(/^ +| +$/, "", name); gsub(/[^A-Za-z0-9]+/, "_", name)
            for (i = 3; i <= 8; i++) gsub(/ /, "", $i)
            printf "%s_service_rps=%s %s_nginx_rps=%s %s_vs_nginx=%s %s_service_cpu_us=%s %s_nginx_cpu_us=%s %s_cpu_vs_nginx=%s ",
                name, $3, name, $4, name, $5, name, $6, name, $7, name, $8 }' "$out"
}

# The compression comparison prints two tables, bytes on the wire and
# requests per second; each row gives a figure for the service and one for
# nginx, named after the row and the table's unit. Run like static_files.
compression() {
    local out="$work/compression.md"
    : >"$out"
    BENCH_DURATION="$duration" setsid bash "$repo/bench/compression_vs_nginx.sh" "$build" >"$out" &
    local group=$!
    wait "$group" || true
    kill -- "-$group" 2>/dev/null || true
    awk -F'|' '
        /^\|---/ { next }
        $3 ~ /service/ { unit = ($3 ~ /bytes/ ? "bytes" : "rps"); next }
        NF >= 5 {
            name = $2; gsub(/`[^`]*`/, "", name); gsub(/^ +| +$/, "", name); gsub(/[^A-Za-z0-9]+/, "_", name)
            gsub(/ /, "", $3); gsub(/ /, "", $4)
            printf "%s_service_%s=%s %s_nginx_%s=%s ", name, unit, $3, name, unit, $4 }' "$out"
}

load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
for run in $(seq "$runs"); do
    echo "run $run of $runs" >&2
    # Odd runs measure the service first, even runs its peer first.
    peer_first=$(( run % 2 == 0 ? 1 : 0 ))
    # A benchmark that misses its goal still gives its figures.
    if wanted startup; then { on_load "$build/service_bench" startup "$binary" || true; } | record startup; fi
    if wanted memory; then { on_load "$build/service_bench" memory "$binary" $go_relay || true; } | record memory; fi
    if wanted ai; then
        { BENCH_GO_FIRST="$peer_first" on_load "$build/service_bench" ai-load "$binary" $go_relay || true; } | record ai_load
    fi
    if wanted model_client; then { on_load "$build/model_client_bench" || true; } | record model_client; fi
    if wanted config; then { config_endpoints || true; } | record config_endpoints; fi
    if wanted static && [[ -f "$repo/bench/static_vs_nginx.sh" ]] && command -v nginx >/dev/null; then
        { static_files || true; } | record static_files
    fi
    if wanted compression && [[ -f "$repo/bench/compression_vs_nginx.sh" ]] && command -v nginx >/dev/null &&
        command -v curl >/dev/null; then
        { compression || true; } | record compression
    fi
    # Idle readers of a large compressed script, and config reads during a
    # burst of first requests to compress (see the script's own notes).
    if wanted compression_load; then
        { on_load python3 "$repo/bench/compression_load.py" "$binary" || true; } | record compression_load
    fi
done
load_after="$(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$figures" "$notes" "$repo/bench/results.md" "$runs" "$(nproc)" "$load_before" "$load_after" \
    "$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)" "$pinning" "$duration" \
    "$(nginx -v 2>&1 | sed 's/.*: //'), $(go version 2>/dev/null | cut -d' ' -f3), $(wrk -v 2>&1 | head -1 | cut -d' ' -f1-2)" <<'PY'
import statistics, sys, datetime
figures, notes, out, runs, cores, load_before, load_after, commit, pinning, duration, tools = sys.argv[1:12]

values = {}
order = []
for line in open(figures):
    bench, key, value = line.split()
    if (bench, key) not in values:
        values[(bench, key)] = []
        order.append((bench, key))
    values[(bench, key)].append(float(value))

# Goals: (benchmark, figure) -> (text, test of the median).
goals = {
    ("startup", "startup_ms"): ("< 50 ms", lambda v: v < 50),
    ("memory", "idle_rss_mb"): ("< 10 MB", lambda v: v < 10),
    ("memory", "conn10k_rss_mb"): ("< 150 MB", lambda v: v < 150),
    ("memory", "idle_pss_vs_go"): ("<= 1", lambda v: v <= 1),
    ("memory", "used_pss_vs_go"): ("<= 1", lambda v: v <= 1),
    ("memory", "ok"): ("= 10000", lambda v: v == 10000),
    ("ai_load", "ok"): ("= 1000", lambda v: v == 1000),
    ("ai_load", "wall_ms"): ("< 1500 ms", lambda v: v < 1500),
    ("ai_load", "added_p99_ms"): ("< 50 ms", lambda v: v < 50),
    ("ai_load", "peak_rss_mb"): ("< 150 MB", lambda v: v < 150),
    ("ai_load", "go_ok"): ("= 1000", lambda v: v == 1000),
    ("static_files", "1_KiB_asset_vs_nginx"): (">= 1.2", lambda v: v >= 1.2),
    ("static_files", "100_KiB_asset_vs_nginx"): (">= 1.2", lambda v: v >= 1.2),
    ("static_files", "SPA_fallback_vs_nginx"): (">= 1.2", lambda v: v >= 1.2),
    ("static_files", "304_on_If_Modified_Since_vs_nginx"): (">= 1.2", lambda v: v >= 1.2),
    ("static_files", "Range_4_KiB_of_100_KiB_vs_nginx"): (">= 1.2", lambda v: v >= 1.2),
    ("ai_load", "added_p99_vs_go"): ("<= 0.5", lambda v: v <= 0.5),
    ("ai_load", "cpu_vs_go"): ("<= 0.6", lambda v: v <= 0.6),
    ("ai_load", "after_burst_vs_idle_rss"): ("<= 2", lambda v: v <= 2),
    ("ai_load", "peak_pss_vs_go"): ("< 1", lambda v: v < 1),
    ("model_client", "failed"): ("= 0", lambda v: v == 0),
    ("model_client", "wall_ms"): ("< 1500 ms", lambda v: v < 1500),
    ("model_client", "peak_rss_mb"): ("< 150 MB", lambda v: v < 150),
    ("compression_load", "idle_readers_added_mb"): ("< 50 MB", lambda v: v < 50),
    ("compression_load", "burst_health_max_ms"): ("< 250 ms", lambda v: v < 250),
    ("compression_load", "burst_save_ms"): ("< 250 ms", lambda v: v < 250),
}
# Settings of a run rather than results.
skip = {("memory", "connections"), ("ai_load", "requests"), ("model_client", "calls"),
        ("model_client", "threads"), ("model_client", "at_once"), ("startup", "starts"), ("compression_load", "readers"),
        ("compression_load", "burst_health_checks")}

def fmt(v):
    # Ratios keep two decimals: 0.55 and 0.64 are not both "0.6".
    if abs(v) >= 100 or v == int(v):
        return f"{v:.0f}"
    return f"{v:.2f}" if abs(v) < 10 else f"{v:.1f}"

rows = ["| Benchmark | Figure | Median | Runs | Goal | Met |", "|---|---|---:|---|---|---|"]
for bench, key in order:
    if (bench, key) in skip:
        continue
    vs = values[(bench, key)]
    median = statistics.median(vs)
    goal, test = goals.get((bench, key), ("", None))
    met = "" if test is None else ("yes" if test(median) else "**no**")
    rows.append(f"| {bench} | {key} | {fmt(median)} | {' / '.join(fmt(v) for v in vs)} | {goal} | {met} |")

when = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
head = [
    "# Benchmark results",
    "",
    f"Median of {runs} runs each; {cores} cores on the machine, {pinning}; the order of each comparison",
    "alternates from run to run (odd runs the service first); wrk runs of " + duration + ", 64 connections",
    f"(static files: 3 threads; nginx with one worker per server processor); {tools}; commit {commit}; {when}.",
    f"Load average before: {load_before}; after: {load_after}.",
    "",
]
failed = [line.strip() for line in open(notes) if line.strip()]
tail = ["", "Failures:", ""] + [f"- {line}" for line in failed] if failed else []
text = "\n".join(head + rows + tail) + "\n"
sys.stdout.write(text)
open(out, "w").write(text)
PY
