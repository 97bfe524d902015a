#!/bin/sh
# A stand-in for the external HTTP client, put first on PATH by tests as
# "curl". It appends its arguments to $FAKE_CURL_LOG (one call per line,
# arguments separated by tabs) and answers each URL as $FAKE_CURL_ROUTES says,
# one route per line, fields separated by tabs:
#   <url>  serve  <file>     writes the file to --output, exits 0
#   <url>  exit   <code>     exits with the code, writes nothing
#   <url>  half   <file>     writes the first half of the file, exits 0
#   <url>  sleep  <seconds>  sleeps, then exits 28 (a timeout)
#   <url>  kill   <signal>   kills itself with the signal
#   <url>  hang   <seconds>  ignores SIGTERM and --max-time, sleeps, exits 0
# A route may carry two more fields, <src> and <dst>: before answering, the
# fake copies src over dst (another process saving while a download runs).
# The URL "*" routes every URL (a server that answers nothing, say).
# A URL without a route exits 22, as the real client does for a 404 with -f.
log="${FAKE_CURL_LOG:-/dev/null}"
out=""
url=""
line=""
prev=""
for arg in "$@"; do
    if [ -z "$line" ]; then line="$arg"; else line="$line	$arg"; fi
    if [ "$prev" = "--output" ]; then out="$arg"; fi
    prev="$arg"
    url="$arg"
done
printf '%s\n' "$line" >> "$log"

route=""
if [ -n "$FAKE_CURL_ROUTES" ] && [ -f "$FAKE_CURL_ROUTES" ]; then
    route=$(awk -F '\t' -v u="$url" '$1 == u || $1 == "*" { print $2 "\t" $3 "\t" $4 "\t" $5; exit }' "$FAKE_CURL_ROUTES")
fi
action=$(printf '%s' "$route" | cut -f1)
value=$(printf '%s' "$route" | cut -f2)
src=$(printf '%s' "$route" | cut -f3)
dst=$(printf '%s' "$route" | cut -f4)
if [ -n "$src" ] && [ -n "$dst" ]; then
    cp "$src" "$dst.fake-curl" && mv "$dst.fake-curl" "$dst" || exit 23
fi
case "$action" in
    serve)
        cat "$value" > "$out" || exit 23
        exit 0 ;;
    exit)
        exit "$value" ;;
    half)
        size=$(wc -c < "$value")
        head -c $((size / 2)) "$value" > "$out" || exit 23
        exit 0 ;;
    sleep)
        sleep "$value"
        exit 28 ;;
    kill)
        kill -"$value" $$
        exit 1 ;;
    hang)
        # exec keeps the ignored SIGTERM, so only SIGKILL ends the sleep.
        trap '' TERM
        exec sleep "$value" ;;
    *)
        echo "curl: (22) The requested URL returned error: 404" >&2
        exit 22 ;;
esac
