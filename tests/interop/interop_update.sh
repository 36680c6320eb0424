#!/usr/bin/env bash
# One unattended update made, served and checked only with stock tools: a
# product ini written by hand, signed by openssl, files packed by GNU gzip,
# mirrored by nginx and reached through tinyproxy with a user and password,
# with file names that hold spaces, non-ASCII letters and URL-special
# characters. Then a proxy of the environment that refuses the updater.
# Usage: interop_update.sh <update executable> <development private key>
# Exit code 77 means skipped (a tool or the development key is missing).
set -euo pipefail

updater=$1
private_key=$2

skip() { echo "SKIP: $*"; exit 77; }
for tool in nginx tinyproxy gzip openssl md5sum python3; do
    command -v "$tool" >/dev/null 2>&1 || PATH=$PATH:/usr/sbin:/sbin command -v "$tool" >/dev/null 2>&1 ||
        skip "$tool is not installed"
done
export PATH=$PATH:/usr/sbin:/sbin
[ -f "$private_key" ] || skip "no development key (built with a publisher key)"

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    [ -n "${INTEROP_KEEP:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    for log in "$work"/logs/*; do
        echo "---- $log"
        tail -n 40 "$log"
    done
    exit 1
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

type=client_linux_amd64
version=1235
mirror=$work/www/client
release=$mirror/$version
client="$work/Jürgens Corvane Client"
temp="$work/temp für Corvane"
mkdir -p "$work/logs" "$work/tmp" "$temp" "$release" "$client"

# --- the release, as a publisher without our tools would make it ---------
put() { # put <path> <content>: a file with that content, directories made
    mkdir -p "$(dirname "$1")"
    printf '%s' "$2" >"$1"
}
md5() { md5sum <"$1" | cut -d' ' -f1; }
size() { stat -c %s "$1"; }

binsec="Programm Dateien"
docsec="Doku (de)"
put "$work/new/bin/corvane client" "$(head -c 20000 /dev/urandom | base64)"
put "$work/new/Grüße an alle.txt" "Schöne Grüße, neue Fassung"
put "$work/new/daten/Straße 7/Überblick #1 50%ab?.txt" "Name mit Raute, Prozent und Fragezeichen"
put "$work/new/readme.txt" "$(seq 1 3000)"
put "$work/new/lizenz.txt" "Lizenz: unverändert"
put "$work/new/teil eins.txt" "erster Teil
"
put "$work/new/teil zwei.txt" "zweiter Teil
"

for f in "bin/corvane client" "Grüße an alle.txt" "daten/Straße 7/Überblick #1 50%ab?.txt" "lizenz.txt"; do
    mkdir -p "$(dirname "$release/$binsec/$f")"
    cp "$work/new/$f" "$release/$binsec/$f"
done
mkdir -p "$release/$docsec/docs"
# gzip keeps the original name and time in the header; -n leaves them out;
# two members in one file is what concatenating gzip files gives.
gzip -9 -c "$work/new/readme.txt" >"$release/$docsec/docs/readme.txt.gz"
gzip -n -c "$work/new/lizenz.txt" >"$release/$docsec/docs/lizenz alt.txt.gz"
cat "$work/new/teil eins.txt" "$work/new/teil zwei.txt" >"$work/new/teile.txt"
gzip -c "$work/new/teil eins.txt" >"$work/teil1.gz"
gzip -9 -c "$work/new/teil zwei.txt" >"$work/teil2.gz"
cat "$work/teil1.gz" "$work/teil2.gz" >"$release/$docsec/docs/teile.txt.gz"

plain() { echo "$(md5 "$release/$1/$2")::$(size "$release/$1/$2")"; }
packed() { echo "$(plain "$1" "$2")::$(md5 "$work/new/$3")::$(size "$work/new/$3")::$4"; }
# Written as a text editor would: UTF-8, names as they are. The INI syntax
# wants "%" before two hex digits written as %25, and a value with a comma
# in double quotes.
cat >"$release/$type.ini" <<INI
[$binsec]
bin/corvane client=$(plain "$binsec" "bin/corvane client")
Grüße an alle.txt=$(plain "$binsec" "Grüße an alle.txt")
daten/Straße 7/Überblick #1 50%25ab?.txt=$(plain "$binsec" "daten/Straße 7/Überblick #1 50%ab?.txt")
lizenz.txt=$(plain "$binsec" "lizenz.txt")

[$docsec]
docs/readme.txt.gz="$(packed "$docsec" docs/readme.txt.gz readme.txt "Liesmich – bitte, danke.txt")"
docs/lizenz alt.txt.gz=$(packed "$docsec" "docs/lizenz alt.txt.gz" lizenz.txt "docs/lizenz alt.txt")
docs/teile.txt.gz=$(packed "$docsec" docs/teile.txt.gz teile.txt "docs/teile beide.txt")

[delete]
veraltet/Alte Datei ä.txt=
gibt es nicht.txt=
INI
openssl rsa -inform DER -in "$private_key" -out "$work/key.pem" 2>/dev/null
openssl dgst -sha1 -sign "$work/key.pem" -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:8 \
    -out "$release/$type.ini.sig" "$release/$type.ini"
# The SHA-256 signature; an updater that finds it uses it alone.
openssl dgst -sha256 -sign "$work/key.pem" -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 \
    -out "$release/$type.ini.sig256" "$release/$type.ini"

# --- the installed client --------------------------------------------------
cp "$updater" "$client/update"
put "$client/bin/corvane client" "old binary"
put "$client/Grüße an alle.txt" "alte Grüße"
cp "$work/new/lizenz.txt" "$client/lizenz.txt" # already current: must stay untouched
touch -d '2001-01-01 00:00' "$client/lizenz.txt"
put "$client/veraltet/Alte Datei ä.txt" "obsolete"
put "$client/davuzodur_runscript.sh" "#!/bin/sh
touch \"\$(dirname \"\$0\")/client started\"
"
chmod +x "$client/davuzodur_runscript.sh"

# --- nginx and tinyproxy on loopback ----------------------------------------
web_port=$(free_port)
proxy_port=$(free_port)
# One process without a master, so that it neither changes user nor needs
# the system's directories. A substitution filter that never matches strips
# the Content-Length, so every answer comes chunked; .gz files are labelled
# with a Content-Encoding, as many servers are set up to do.
cat >"$work/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/nginx-error.log info;
events { worker_connections 64; }
http {
    log_format interop '"\$request" \$status "\$sent_http_transfer_encoding" "\$sent_http_content_encoding"';
    access_log $work/logs/nginx-access.log interop;
    client_body_temp_path $work/tmp/body;
    proxy_temp_path $work/tmp/proxy;
    fastcgi_temp_path $work/tmp/fastcgi;
    uwsgi_temp_path $work/tmp/uwsgi;
    scgi_temp_path $work/tmp/scgi;
    default_type application/octet-stream;
    sub_filter_types *;
    sub_filter_once off;
    sub_filter "@@never in a release file@@" "";
    server {
        listen 127.0.0.1:$web_port;
        root $work/www;
        location ~ \.gz\$ {
            add_header Content-Encoding gzip;
        }
    }
}
CONF
nginx -e "$work/logs/nginx-error.log" -c "$work/nginx.conf" &
pids+=($!)

cat >"$work/tinyproxy.conf" <<CONF
Port $proxy_port
Listen 127.0.0.1
Timeout 30
LogFile "$work/logs/tinyproxy.log"
LogLevel Connect
MaxClients 20
Allow 127.0.0.1
BasicAuth corvane s3cret
CONF
if [ "$(id -u)" -eq 0 ]; then
    printf 'User %s\nGroup %s\n' "$(id -un)" "$(id -gn)" >>"$work/tinyproxy.conf"
fi
tinyproxy -d -c "$work/tinyproxy.conf" &
pids+=($!)

wait_port() {
    for _ in $(seq 100); do
        if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
        sleep 0.05
    done
    fail "nothing listens on port $1"
}
wait_port "$web_port"
wait_port "$proxy_port"

cat >"$client/mirrors.ini" <<INI
[mirrors]
1\\mirror=Spiegel Eins
size=1

[Spiegel Eins]
url=http://127.0.0.1:$web_port/client
INI
cat >"$client/update.ini" <<INI
[update]
proxy=http://corvane:s3cret@127.0.0.1:$proxy_port
INI

# --- the update -------------------------------------------------------------
set +e
(cd "$work" && TMPDIR=$temp QT_QPA_PLATFORM=offscreen CORVANE_UPDATE_SERVER=127.0.0.1:9 \
    CORVANE_BANNER_SERVER=127.0.0.1:9 timeout 30 "$client/update" --nouser "$type" "$version" "#" \
    >"$work/logs/update.log" 2>&1)
rc=$?
set -e
[ "$rc" -eq 0 ] || fail "update ended with exit code $rc"

# --- what is on disk --------------------------------------------------------
same() { cmp -s "$1" "$2" || fail "'$2' differs from '$1'"; }
same "$work/new/bin/corvane client" "$client/bin/corvane client"
same "$work/new/Grüße an alle.txt" "$client/Grüße an alle.txt"
same "$work/new/daten/Straße 7/Überblick #1 50%ab?.txt" "$client/daten/Straße 7/Überblick #1 50%ab?.txt"
same "$work/new/readme.txt" "$client/Liesmich – bitte, danke.txt"
same "$work/new/lizenz.txt" "$client/docs/lizenz alt.txt"
same "$work/new/teile.txt" "$client/docs/teile beide.txt"
same "$work/new/lizenz.txt" "$client/lizenz.txt"
[ "$(stat -c %Y "$client/lizenz.txt")" = "$(date -d '2001-01-01 00:00' +%s)" ] ||
    fail "the current lizenz.txt was rewritten"
[ ! -e "$client/veraltet/Alte Datei ä.txt" ] || fail "the obsolete file is still there"
leftovers=$(find "$client" \( -name '_old_*' ! -name '_old_update' \) -o -name '_new_*')
[ -z "$leftovers" ] || fail "old or half-written copies left behind: $leftovers"
[ -z "$(ls -A "$temp" | grep corvane_temp_ || true)" ] || fail "temporary directory left behind"
for _ in $(seq 100); do
    [ -e "$client/client started" ] && break
    sleep 0.05
done
[ -e "$client/client started" ] || fail "the client was not started"

# --- what the proxy and the web server saw ----------------------------------
# Every request went through the proxy, as an absolute URL, and nginx found
# every file: one answer per file and no 404 but for the patch index, which
# this release has not.
expect_get() {
    grep -qF "\"GET /client/$version/$1 HTTP/1.1\" 200 \"chunked\" \"$2\"" "$work/logs/nginx-access.log" ||
        fail "nginx did not serve $1 chunked, with content encoding '$2'"
}
expect_get "$type.ini" -
expect_get "$type.ini.sig256" -
! grep -qF "GET /client/$version/$type.ini.sig " "$work/logs/nginx-access.log" ||
    fail "the updater fetched the .sig although there is a .sig256"
expect_get "Programm%20Dateien/bin/corvane%20client" -
expect_get "Programm%20Dateien/daten/Stra%C3%9Fe%207/%C3%9Cberblick%20%231%2050%25ab%3F.txt" -
expect_get "Doku%20(de)/docs/teile.txt.gz" gzip
grep -qF "\"GET /client/$version/$type.patches.ini HTTP/1.1\" 404 " "$work/logs/nginx-access.log" ||
    fail "the updater did not ask for the patch index"
! grep -v "/$type.patches.ini " "$work/logs/nginx-access.log" | grep -q '" 404 ' || fail "nginx answered 404"
requests=$(grep -c '"GET /client/' "$work/logs/nginx-access.log")
[ "$requests" -eq 9 ] || fail "expected 9 requests at nginx, saw $requests"
# (A request the proxy first answers with its challenge is logged twice.)
proxied=$(grep -o "GET http://127.0.0.1:$web_port/client/.*" "$work/logs/tinyproxy.log" | sort -u | wc -l)
[ "$proxied" -eq 9 ] || fail "expected 9 requests through the proxy, saw $proxied"

# --- a proxy of the environment without the credentials -------------------
# tinyproxy answers 407: the update stops at once, naming the proxy, and no
# mirror is blamed or dropped for it.
rm "$client/update.ini"
set +e
(cd "$work" && TMPDIR=$temp http_proxy=http://127.0.0.1:$proxy_port CORVANE_UPDATE_SERVER=127.0.0.1:9 \
    CORVANE_BANNER_SERVER=127.0.0.1:9 timeout 30 "$client/update" --console "$type" "$version" \
    >"$work/logs/refused.log" 2>&1)
rc=$?
set -e
[ "$rc" -eq 2 ] || fail "a refusing proxy: exit code $rc, not 2"
grep -qxF "error: The proxy 127.0.0.1:$proxy_port refused the credentials (407)" "$work/logs/refused.log" ||
    fail "the refusing proxy was not named"
! grep -qi mirror "$work/logs/refused.log" || fail "a mirror was blamed for the proxy"
[ "$(grep -c '"GET /client/' "$work/logs/nginx-access.log")" -eq 9 ] || fail "a refused request reached nginx"
echo "PASS"
