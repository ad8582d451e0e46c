#!/bin/sh
# The reference deployment measured on loopback, in one run: a private redis-server, a market
# source publishing to it, followers, and a private nginx. wrk measures the SOAP endpoint of
#   (a) nginx serving the reply as a static file (the ceiling),
#   (b) nginx with deploy/nginx/orvanel-mirror.conf in front of one follower,
#   (c) a follower directly,
# with keep-alive and with a new connection per request; the requests that reached the follower
# behind (b) are counted from its log. Then slow_clients.py holds 1,000 connections dripping a
# byte a second against (c) and times a good client. Each wrk run is bounded (DURATION seconds,
# default 10); everything started here is stopped on exit.
#
#   bench/service/run.sh [path/to/orvanel-service]
#
# nginx answers the POST from a static file holding the service's reply: a POST to a static
# file gives 405, and "error_page 405 =200 $uri" turns that into the file with status 200.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
service=${1:-$here/../../build/bin/orvanel-service}
duration=${DURATION:-10}
threads=${THREADS:-2}
connections=${CONNECTIONS:-50}

for tool in wrk nginx curl python3 redis-server; do
    command -v "$tool" >/dev/null 2>&1 || [ -x "/usr/sbin/$tool" ] || {
        echo "run.sh: $tool is needed" >&2; exit 1; }
done
[ -x "$service" ] || { echo "run.sh: no executable at $service (build first)" >&2; exit 1; }
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

redis_bin=$(command -v redis-server || echo /usr/bin/redis-server)

work=$(mktemp -d)
pids=
cleanup() {
    for pid in $pids; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

cat > "$work/request.xml" <<'XML'
<?xml version="1.0"?>
<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/"><SOAP-ENV:Body SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><NS1:Signal xmlns:NS1="urn:HelloWorld"><format xsi:type="xsd:int">2</format><fuck xsi:type="xsd:string">Orvanel 2.1 linux</fuck></NS1:Signal></SOAP-ENV:Body></SOAP-ENV:Envelope>
XML
# The client ends the declaration line with CR LF and sends no final line break.
python3 - "$work/request.xml" <<'PY'
import sys
path = sys.argv[1]
text = open(path, newline="").read().rstrip("\n").replace("?>\n", "?>\r\n", 1)
open(path, "w", newline="").write(text)
PY

cat > "$work/post.lua" <<LUA
local f = io.open("$work/request.xml", "rb")
wrk.method = "POST"
wrk.body = f:read("*a")
f:close()
wrk.headers["Content-Type"] = "text/xml"
wrk.headers["SOAPAction"] = '"urn:HelloWorld#Adder"'
LUA

wait_for() { # url log
    i=0
    until curl -fsS -o /dev/null "$1" 2>/dev/null; do
        i=$((i + 1)); [ $i -lt 50 ] || { cat "$2" >&2; exit 1; }; sleep 0.1
    done
}

redis_port=$(free_port)
mkdir -p "$work/redis"
"$redis_bin" --port "$redis_port" --bind 127.0.0.1 --save "" --appendonly no \
    --dir "$work/redis" --daemonize no >"$work/redis.log" 2>&1 &
pids="$pids $!"
i=0
until python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])))' \
        "$redis_port" 2>/dev/null; do
    i=$((i + 1)); [ $i -lt 50 ] || { cat "$work/redis.log" >&2; exit 1; }; sleep 0.1
done
key="redis://127.0.0.1:$redis_port/orvanel:bench"

source_port=$(free_port)
"$service" --listen "127.0.0.1:$source_port" --seed 1 --publish "$key" 2>"$work/source.log" &
pids="$pids $!"
wait_for "http://127.0.0.1:$source_port/ver.txt" "$work/source.log"

# (b)'s follower logs every request it answers; (c)'s stays quiet so logging costs it nothing.
behind_port=$(free_port)
"$service" --listen "127.0.0.1:$behind_port" --follow "$key" --trusted-proxy 127.0.0.1 \
    --verbose 2>"$work/behind.log" &
pids="$pids $!"
service_port=$(free_port)
"$service" --listen "127.0.0.1:$service_port" --follow "$key" 2>"$work/service.log" &
pids="$pids $!"
wait_for "http://127.0.0.1:$behind_port/ver.txt" "$work/behind.log"
wait_for "http://127.0.0.1:$service_port/ver.txt" "$work/service.log"
nginx_port=$(free_port)
cache_port=$(free_port)

sleep 1.5  # a tick published, so the followers serve data
curl -fsS -H 'Content-Type: text/xml' --data-binary "@$work/request.xml" \
    "http://127.0.0.1:$service_port/webservice/server.php" -o "$work/reply.xml"

mkdir -p "$work/nginx/webservice" "$work/nginx/logs" "$work/nginx/cache"
sed -e "s|@LISTEN@|127.0.0.1:$cache_port|" \
    -e "s|@MIRRORS@|server 127.0.0.1:$behind_port;|" \
    -e "s|@CACHE_DIR@|$work/nginx/cache|" \
    "$here/../../deploy/nginx/orvanel-mirror.conf" > "$work/orvanel-mirror.conf"
cp "$work/reply.xml" "$work/nginx/webservice/server.php"
cat > "$work/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    keepalive_requests 1000;
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/nginx;
        location = /webservice/server.php {
            default_type "text/xml; charset=UTF-8";
            error_page 405 =200 \$uri;
        }
    }
    include $work/orvanel-mirror.conf;
}
CONF
# Run as root, nginx's workers drop to "nobody"; they must be able to read the reply file.
chmod -R a+rX "$work"
"$nginx_bin" -p "$work/nginx" -c "$work/nginx.conf" -e "$work/nginx/logs/error.log" \
    -g 'daemon off;' &
pids="$pids $!"
i=0
until curl -fsS -o "$work/nginx_reply.xml" -H 'Content-Type: text/xml' \
        --data-binary "@$work/request.xml" \
        "http://127.0.0.1:$nginx_port/webservice/server.php" 2>/dev/null; do
    i=$((i + 1)); [ $i -lt 50 ] || { cat "$work/nginx/logs/error.log" >&2; exit 1; }; sleep 0.1
done
cmp -s "$work/reply.xml" "$work/nginx_reply.xml" || {
    echo "run.sh: nginx does not serve the same reply bytes" >&2; exit 1; }

# Prints "requests/s p99" of one wrk run.
measure() {
    url=$1; shift
    timeout $((duration + 30)) wrk -t"$threads" -c"$connections" -d"${duration}s" --latency \
        -s "$work/post.lua" "$@" "$url" > "$work/wrk.out"
    rps=$(awk '/^Requests\/sec:/ { print $2 }' "$work/wrk.out")
    p99=$(awk '$1 == "99%" { print $2 }' "$work/wrk.out")
    errors=$(awk '/Non-2xx|Socket errors/ { $1 = $1; printf "%s; ", $0 }' "$work/wrk.out")
    echo "$rps $p99 ${errors:-}"
}

echo "reply: $(wc -c < "$work/reply.xml") bytes; wrk $threads threads, $connections connections, ${duration}s per run; $(nproc) cores"
printf '%-16s %-11s %12s %10s  %s\n' server mode "requests/s" "p99" notes
for mode in keep-alive close; do
    set --
    [ "$mode" = close ] && set -- -H "Connection: close"
    a=$(measure "http://127.0.0.1:$nginx_port/webservice/server.php" "$@")
    before=$(grep -c 'POST /webservice/server.php' "$work/behind.log" || true)
    b=$(measure "http://127.0.0.1:$cache_port/webservice/server.php" "$@")
    after=$(grep -c 'POST /webservice/server.php' "$work/behind.log" || true)
    c=$(measure "http://127.0.0.1:$service_port/webservice/server.php" "$@")
    for row in "a:nginx-static:$a" "b:nginx+cache:$b" "c:follower:$c"; do
        name=${row#*:}; name=${name%%:*}; values=${row#*:*:}
        set -- $values; rps=$1; p99=$2; shift 2
        printf '%-16s %-11s %12s %10s  %s\n' "$name" "$mode" "$rps" "$p99" "$*"
        eval "rps_${row%%:*}=$rps"
    done
    awk -v a="$rps_a" -v b="$rps_b" -v c="$rps_c" -v m="$mode" -v n=$((after - before)) \
        -v d="$duration" 'BEGIN {
            printf "%-11s (b)/(a) %.2f (target 0.90)  (c)/(a) %.2f (target 0.80)  ", m, b / a, c / a
            printf "reached the mirror behind (b): %d in %ds, %.1f/s\n", n, d, n / d }'
done
echo "slow clients against (c):"
python3 "$here/slow_clients.py" "$service_port" --slow 1000 --per-address 10 --seconds "$duration"
