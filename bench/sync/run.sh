#!/usr/bin/env bash
# Prints the figures of nemiro-cli sync against a local radicale, from a Release build, as
# ratios (this machine's speed drifts):
#   - a sync with nothing changed, 1,000 records: its requests (target: one listing, no GET or
#     PUT) and its time as a whole process (target: at most 3 x `nemiro-cli today` plus one
#     round trip measured by curl against the same server);
#   - the first upload of 1,000 records (target: at most 1.5 x the same PUTs sent by curl in
#     one keep-alive connection);
#   - the sync right after that upload: its requests, the events its listing holds and its
#     time (target: as cheap as a sync with nothing changed, the kept token already covering
#     the upload's own events);
#   - a sync after SCHE2.DAT was sorted by hand (`sort` of its lines, CR LF kept): its requests
#     beyond the listing (target: no PUT or DELETE, a line that moved is the same record) and
#     its time.
# Usage: bench/sync/run.sh [BUILD_DIR]   (default: build/release). Prints figures only.
# NEMIRO_BENCH_RECORDS (default 1000) and NEMIRO_BENCH_RUNS (uploads of each kind, default 1).
# 16,383 records is a file's limit, but radicale itself takes longer for each PUT the more
# events the collection holds: an upload of that many takes long, so the default stays 1,000
# (a run of 1,000 takes some minutes).
set -eu
cd "$(dirname "$0")/../.."
build=${1:-build/release}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target nemiro-cli nemiro-cli-ics >/dev/null
cli=$(realpath "$build/cli/nemiro-cli")
work=$(mktemp -d)
server=
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# The server: htpasswd authentication with a plain password, so that hashing it at each
# request does not hide the client's own cost.
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
htpasswd -p -b -c "$work/users" bench secret 2>/dev/null
cat >"$work/config" <<CONF
[server]
hosts = 127.0.0.1:$port
[auth]
type = htpasswd
htpasswd_filename = $work/users
htpasswd_encryption = plain
[storage]
filesystem_folder = $work/collections
[rights]
type = owner_only
[logging]
level = info
CONF
radicale --config "$work/config" 2>"$work/log" &
server=$!
for _ in $(seq 200); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && break
    sleep 0.05
done

/usr/bin/python3 - "$cli" "$work" "$port" "${NEMIRO_BENCH_RECORDS:-1000}" <<'PY'
import os, re, statistics, subprocess, sys, time
cli, work, port, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
base = f"http://127.0.0.1:{port}/bench/"
auth = ["-u", "bench:secret"]
# The password from ~/.netrc, as a timer's sync would have it (a --password-command would add
# the start of its own process).
os.environ["HOME"] = work
with open(f"{work}/.netrc", "w") as f:
    f.write("machine 127.0.0.1 login bench password secret\n")
os.chmod(f"{work}/.netrc", 0o600)

def curl(*args):
    return subprocess.run(["curl", "-s", "-o", "/dev/null", *auth, *args], check=True,
                          capture_output=True, text=True).stdout

def make_calendar(name):
    curl("-X", "MKCALENDAR", base + name + "/")

def timed(args, **kw):
    start = time.perf_counter()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, **kw)
    return (time.perf_counter() - start) * 1000

def requests():
    return re.findall(r"\] ([A-Z]+) request for ", open(f"{work}/log").read())

def counted(methods):
    counts = {}
    for method in methods:
        counts[method] = counts.get(method, 0) + 1
    return ", ".join(f"{m} {n}" for m, n in sorted(counts.items())) or "none"

def stored_token():
    return [l.split("\t", 1)[1] for l in open(f"{folder}/.nemiro-sync", encoding="utf-8",
                                                    errors="replace").read().split("\n")
            if l.startswith("token\t")][0]

def sync_collection(token):
    return ('<?xml version="1.0"?><d:sync-collection xmlns:d="DAV:"><d:sync-token>' + token +
            '</d:sync-token><d:sync-level>1</d:sync-level><d:prop><d:getetag/></d:prop>'
            '</d:sync-collection>')

def listed(name, token):
    """The events a listing since `token` holds, as the sync that starts from it sees them."""
    answer = subprocess.run(["curl", "-s", *auth, "-X", "REPORT", "-H", "Depth: 1",
                             "-H", "Content-Type: application/xml",
                             "--data-binary", sync_collection(token), base + name + "/"],
                            check=True, capture_output=True, text=True).stdout
    return len(re.findall(r"<(?:\w+:)?response[ >]", answer))

folder = f"{work}/data"
os.mkdir(folder)
lines = [f"2028,{n % 12 + 1:2d},{n % 28 + 1:2d},予定その{n}" for n in range(count)]
for kind in ["MEMORIAL", "EVENT1", "EVENT2", "SCHE1"]:
    open(f"{folder}/{kind}.DAT", "wb").close()
with open(f"{folder}/SCHE2.DAT", "wb") as f:
    f.write("".join(l + "\r\n" for l in lines).encode("cp932"))

# The same events as curl sends them: one file each, PUT in one process and connection.
bodies = f"{work}/bodies"
os.mkdir(bodies)
for n, line in enumerate(lines):
    y, m, d = 2028, n % 12 + 1, n % 28 + 1
    with open(f"{bodies}/{n}.ics", "w", newline="") as f:
        f.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Nemiro//nemiro-cli//JA\r\n"
                "X-WR-CALNAME:ネミロ\r\nBEGIN:VEVENT\r\n"
                f"UID:bench-{n:08d}-0000-4000-8000-000000000000\r\nDTSTAMP:20280101T000000Z\r\n"
                f"DTSTART;VALUE=DATE:{y}{m:02d}{d:02d}\r\nDTEND;VALUE=DATE:{y}{m:02d}{d:02d}\r\n"
                f"SUMMARY:予定その{n}\r\nX-NEMIRO-KIND:SCHE2\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")

def curl_upload(name):
    make_calendar(name)
    config = f"{work}/{name}.curl"
    with open(config, "w") as f:
        f.write('header = "Expect:"\nheader = "If-None-Match: *"\nheader = "Content-Type: text/calendar; charset=utf-8"\n'
                'user = "bench:secret"\nsilent\n')
        for n in range(len(lines)):
            f.write(f'url = "{base}{name}/bench-{n}.ics"\nupload-file = "{bodies}/{n}.ics"\n'
                    f'output = "/dev/null"\n')
    return timed(["curl", "-K", config])

def sync_upload(name):
    make_calendar(name)
    for file in os.listdir(folder):
        if file.startswith(".nemiro-sync"):
            os.remove(f"{folder}/{file}")
    return timed([cli, "-d", folder, "sync", "--url", base + name + "/", "--user", "bench"])

curls, syncs, afters = [], [], []
for run in range(int(os.environ.get("NEMIRO_BENCH_RUNS", "1"))):
    curls.append(curl_upload(f"curl{run}"))
    syncs.append(sync_upload(f"sync{run}"))
    # Right after the upload: only the first sync starts from the token the upload kept.
    after_listed = listed(f"sync{run}", stored_token())
    before = len(requests())
    afters.append(timed([cli, "-d", folder, "sync"]))
    after_requests = requests()[before:]

# Nothing changed: the last upload's state against the same collection.
before = len(requests())
subprocess.run([cli, "-d", folder, "sync"], check=True, stdout=subprocess.DEVNULL)
quiet = requests()[before:]
unchanged = [timed([cli, "-d", folder, "sync"]) for _ in range(20)]
companion = [timed([cli + "-ics", "--version"]) for _ in range(20)]
today = [timed([cli, "-d", folder, "today", "--date", "2028-01-01"]) for _ in range(20)]
body = sync_collection(stored_token())
trips = []
for _ in range(20):
    out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{time_total}", *auth,
                          "-X", "REPORT", "-H", "Depth: 1", "-H", "Content-Type: application/xml",
                          "--data-binary", body, base + "sync0/"], check=True,
                         capture_output=True, text=True).stdout
    trips.append(float(out) * 1000)

# SCHE2.DAT sorted by hand: every record is still there, most on another line.
with open(f"{folder}/SCHE2.DAT", "rb") as f:
    unsorted = f.read()
with open(f"{folder}/SCHE2.DAT", "wb") as f:
    subprocess.run(["sort"], input=unsorted, stdout=f, check=True, env=dict(os.environ, LC_ALL="C"))
before = len(requests())
sorted_sync = timed([cli, "-d", folder, "sync"])
sorted_requests = requests()[before:]

med = statistics.median
print(f"nemiro-cli sync against radicale on 127.0.0.1, {count:,} records (wall time, medians):")
print(f"  nothing changed: requests {quiet} (target: one REPORT, no GET or PUT)")
print(f"  nothing changed, sync          {med(unchanged):8.1f} ms")
print(f"  today, same folder             {med(today):8.1f} ms")
print(f"  one round trip, curl           {med(trips):8.1f} ms")
print(f"  nemiro-cli-ics --version       {med(companion):8.1f} ms  (loading libcurl, libxml2, libical)")
print(f"  ratio sync / (3 x today + trip) {med(unchanged) / (3 * med(today) + med(trips)):6.2f}"
      "  (target <= 1)")
print(f"  first upload, sync             {med(syncs):8.1f} ms  (runs {', '.join(f'{t:.0f}' for t in syncs)})")
print(f"  same PUTs, curl keep-alive     {med(curls):8.1f} ms  (runs {', '.join(f'{t:.0f}' for t in curls)})")
print(f"  ratio sync / curl              {med(syncs) / med(curls):6.2f}  (target <= 1.5)")
print(f"  right after the upload: requests {counted(after_requests)}, listing {after_listed:,}"
      " events (target: one REPORT listing none)")
print(f"  right after the upload, sync   {med(afters):8.1f} ms  (runs {', '.join(f'{t:.0f}' for t in afters)})")
print(f"  ratio after upload / unchanged {med(afters) / med(unchanged):6.2f}  (target ~ 1)")
print(f"  SCHE2.DAT sorted: requests beyond the listing {counted(sorted_requests[1:])}"
      " (target: no PUT or DELETE)")
print(f"  SCHE2.DAT sorted, sync         {sorted_sync:8.1f} ms")
print(f"  ratio sorted / unchanged       {sorted_sync / med(unchanged):6.2f}")
PY
