#!/bin/sh
# Throughput and p99 latency of orvanel-service's SOAP endpoint under wrk, beside a private
# nginx serving the same reply bytes as a static file, on loopback. Each run is bounded
# (DURATION seconds, default 10); everything started here is stopped on exit.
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

for tool in wrk nginx curl python3; do
    command -v "$tool" >/dev/null 2>&1 || [ -x "/usr/sbin/$tool" ] || {
        echo "run.sh: $tool is needed" >&2; exit 1; }
done
[ -x "$service" ] || { echo "run.sh: no executable at $service (build first)" >&2; exit 1; }
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d)
service_pid=
nginx_pid=
cleanup() {
    [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null && wait "$service_pid" 2>/dev/null
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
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

service_port=$(free_port)
"$service" --listen "127.0.0.1:$service_port" --seed 1 2>"$work/service.log" &
service_pid=$!
nginx_port=$(free_port)

i=0
until curl -fsS -o /dev/null "http://127.0.0.1:$service_port/ver.txt" 2>/dev/null; do
    i=$((i + 1)); [ $i -lt 50 ] || { cat "$work/service.log" >&2; exit 1; }; sleep 0.1
done
curl -fsS -H 'Content-Type: text/xml' --data-binary "@$work/request.xml" \
    "http://127.0.0.1:$service_port/webservice/server.php" -o "$work/reply.xml"

mkdir -p "$work/nginx/webservice" "$work/nginx/logs"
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
}
CONF
# Run as root, nginx's workers drop to "nobody"; they must be able to read the reply file.
chmod -R a+rX "$work"
"$nginx_bin" -p "$work/nginx" -c "$work/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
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
printf '%-12s %-11s %12s %10s  %s\n' server mode "requests/s" "p99" notes
for mode in keep-alive close; do
    set --
    [ "$mode" = close ] && set -- -H "Connection: close"
    s=$(measure "http://127.0.0.1:$service_port/webservice/server.php" "$@")
    n=$(measure "http://127.0.0.1:$nginx_port/webservice/server.php" "$@")
    set -- $s; s_rps=$1; s_p99=$2; shift 2; s_notes="$*"
    set -- $n; n_rps=$1; n_p99=$2; shift 2; n_notes="$*"
    printf '%-12s %-11s %12s %10s  %s\n' orvanel "$mode" "$s_rps" "$s_p99" "$s_notes"
    printf '%-12s %-11s %12s %10s  %s\n' nginx "$mode" "$n_rps" "$n_p99" "$n_notes"
    awk -v s="$s_rps" -v n="$n_rps" -v m="$mode" \
        'BEGIN { printf "ratio %-11s %.2f of nginx (target 0.50)\n", m, s / n }'
done
