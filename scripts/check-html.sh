#!/usr/bin/env bash
# Opens HTML reports in headless Chromium and checks that they render, stay
# self-contained (no request leaves the page) and that every copy button
# carries its finding's display filters.  Not part of the default CI run: it
# installs a browser.  Reports go to $CHECK_HTML_OUT (default: a temporary
# folder, removed afterwards), with a screenshot of each.
#
#   bash scripts/check-html.sh            # the fixture report
#   bash scripts/check-html.sh CAPTURE... # also reports of these captures
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v chromium >/dev/null; then
  TARNWICK_SETUP_EXTRA="chromium" bash scripts/setup.sh
fi
command -v python3 >/dev/null || { echo "check-html: python3 is needed" >&2; exit 2; }

build=${BUILD_DIR:-build-check-html}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
ninja -C "$build" tarnwick report_test >/dev/null

keep=${CHECK_HTML_OUT:-}
if [ -n "$keep" ]; then
  out=$keep
  mkdir -p "$out"
else
  out=$(mktemp -d)
fi
proxy_pid=""
cleanup() {
  if [ -n "$proxy_pid" ]; then kill "$proxy_pid" 2>/dev/null || true; fi
  if [ -z "$keep" ]; then rm -rf "$out"; fi
}
trap cleanup EXIT

# The fixture report, written by the report tests' sample mode.
TARNWICK_HTML_SAMPLE="$out/fixture.html" "$build/tests/report_test" \
  --gtest_filter='HTMLSample.*' >/dev/null
reports=("$out/fixture.html")
n=0
for capture in "$@"; do
  n=$((n + 1))
  # No rule-pack check: this script makes no request of its own.
  "$build/tarnwick" --no-log analyze --no-rules-update --html "$out/capture-$n.html" "$capture" \
    >/dev/null 2>"$out/capture-$n.err" ||
    [ $? -eq 1 ] || { cat "$out/capture-$n.err" >&2; exit 1; }
  reports+=("$out/capture-$n.html")
done

# Every request the browser makes goes to this proxy on loopback, which
# notes it and refuses it; a self-contained page makes none.
cat >"$out/proxy.py" <<'PY'
import http.server, sys
log = open(sys.argv[2], "a")
class Refuse(http.server.BaseHTTPRequestHandler):
    def refuse(self):
        log.write(self.command + " " + self.path + "\n"); log.flush()
        self.send_response(403); self.end_headers()
    do_GET = do_POST = do_HEAD = do_CONNECT = do_PUT = do_OPTIONS = refuse
    def log_message(self, *a): pass
srv = http.server.HTTPServer(("127.0.0.1", 0), Refuse)
print(srv.server_address[1], flush=True)
srv.serve_forever()
PY
: >"$out/requests.log"
coproc PROXY { exec python3 "$out/proxy.py" x "$out/requests.log"; }
proxy_pid=$PROXY_PID
read -r port <&"${PROXY[0]}"

browser=(chromium --headless --no-sandbox --disable-gpu --no-first-run --disable-extensions
  --disable-background-networking --disable-component-update --disable-sync
  --proxy-server="http://127.0.0.1:$port" --proxy-bypass-list="<-loopback>"
  --user-data-dir="$out/profile")

fail=0
for report in "${reports[@]}"; do
  name=$(basename "$report" .html)
  if ! "$build/tarnwick" --no-log verify "$report" >"$out/$name.verify"; then
    echo "check-html: $name: verify failed: $(cat "$out/$name.verify")" >&2
    fail=1
  fi
  timeout 60 "${browser[@]}" --dump-dom "file://$report" >"$out/$name.dom" 2>"$out/$name.chromium.log"
  timeout 60 "${browser[@]}" --window-size=1200,1400 --screenshot="$out/$name.png" "file://$report" \
    >/dev/null 2>>"$out/$name.chromium.log"
  python3 - "$report" "$out/$name.dom" "$out/$name.png" <<'PY' || fail=1
import html.parser, json, re, sys
page, dom, png = sys.argv[1], sys.argv[2], sys.argv[3]
name = page.rsplit("/", 1)[-1]
problems = []

class Collect(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.urls, self.buttons, self.codes, self.h1, self._in = [], [], [], "", None
    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        for key in ("src", "href", "action", "data", "poster"):
            if key in a:
                self.urls.append(a[key])
        if tag == "button" and "copy" in (a.get("class") or "").split():
            self.buttons.append(a.get("data-copy"))
        if tag in ("code", "h1"):
            self._in, self._text = tag, ""
    def handle_data(self, d):
        if self._in:
            self._text += d
    def handle_endtag(self, tag):
        if tag == self._in:
            (self.codes.append(self._text) if tag == "code" else setattr(self, "h1", self._text))
            self._in = None

src = Collect(); src.feed(open(page, encoding="utf-8").read())
out = Collect(); out.feed(open(dom, encoding="utf-8").read())
if out.h1 != "Heronvale Tarnwick\u2122 report":
    problems.append("the rendered page has no report heading (got %r)" % out.h1)
for u in src.urls + out.urls:
    if not u.startswith("data:"):
        problems.append("outside resource: " + u[:80])
if re.search(r"(?i)\burl\(\s*['\"]?(https?:)?//", open(page, encoding="utf-8").read()):
    problems.append("a style loads an outside resource")
if len(out.buttons) != len(out.codes):
    problems.append("%d copy buttons for %d filter blocks" % (len(out.buttons), len(out.codes)))
for b, c in zip(out.buttons, out.codes):
    if not b or b != c:
        problems.append("copy button carries %r, filters read %r" % (b, c))
if open(png, "rb").read(8) != b"\x89PNG\r\n\x1a\n":
    problems.append("no screenshot")
for p in problems:
    print("check-html: %s: %s" % (name, p), file=sys.stderr)
print("check-html: %s: %s, %d copy buttons" % (name, "ok" if not problems else "FAILED", len(out.buttons)))
sys.exit(1 if problems else 0)
PY
done

# Chromium itself calls its vendor's update, time and account services even
# for a blank page; those requests are refused like the rest and are not the
# report's.  Anything else came from a page.
page_requests=$(grep -Ev '^[A-Z]+ (http://)?[^/ ]*\.(google\.com|googleapis\.com|gvt1\.com)(:[0-9]+)?(/|$)' \
  "$out/requests.log" || true)
if [ -n "$page_requests" ]; then
  echo "check-html: a report asked for outside resources:" >&2
  echo "$page_requests" >&2
  fail=1
fi
echo "check-html: $(wc -l <"$out/requests.log") browser service requests refused, none from the reports"
[ $fail -eq 0 ] || echo "check-html: FAILED" >&2
exit $fail
