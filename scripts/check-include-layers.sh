#!/usr/bin/env bash
# Fails when a file of our VISA library includes a header of a higher layer, so that the folder
# include graph of runtime/visa/src keeps no cycles. The layers, lowest first:
#   core, format, protocols  <-  transport  <-  lan, usb  <-  names  <-  session  <-  visa_api.cpp
# A folder may include its own headers and those of the layers below it, never a sibling of its
# own layer. Headers of the library are written relative to runtime/visa/src ("core/attributes.hpp").
# The zx4127 tool keeps layers the same way, headers written relative to tools/zx4127:
#   common  <-  store, panel  <-  cli  <-  main.cpp
# so its shared code (common/) includes none of the commands, the store editor or the panel.
# Usage: scripts/check-include-layers.sh
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# layers <folder> <JSON object of layer ranks, "" the files at the top> <what the top files are>
layers() {
  git ls-files "$1/*" | python3 -c '
import json, re, sys

base, ranks, top = sys.argv[1] + "/", json.loads(sys.argv[2]), sys.argv[3]
files = [line.strip()[len(base):] for line in sys.stdin if line.strip()]
headers = set(f for f in files if f.endswith((".hpp", ".h")))
by_name = {}
for h in headers:
    by_name.setdefault(h.rsplit("/", 1)[-1], []).append(h)

def folder(path):
    return path.split("/", 1)[0] if "/" in path else ""

bad = []
for f in files:
    if not f.endswith((".cpp", ".hpp", ".h")):
        continue
    if folder(f) not in ranks:
        bad.append("%s%s: folder %r is not one of the layers" % (base, f, folder(f)))
        continue
    with open(base + f, encoding="utf-8") as text:
        for number, line in enumerate(text, 1):
            match = re.match(r"\s*#\s*include\s+\"([^\"]+)\"", line)
            if not match:
                continue
            name = match.group(1)
            where = "%s%s:%d" % (base, f, number)
            if name not in headers:
                if name in by_name:
                    bad.append("%s: write \"%s\" as \"%s\"" % (where, name, by_name[name][0]))
                continue
            src, dst = folder(f), folder(name)
            if src != dst and ranks[dst] >= ranks[src]:
                bad.append("%s: %s may not include %s (a layer at or above its own)" %
                           (where, src or top, dst))
if bad:
    print("check-include-layers: these includes break the layers of %s:" % base[:-1])
    for b in bad:
        print("  " + b)
    sys.exit(1)
print("check-include-layers: %d files of %s keep their layers" % (len(files), base[:-1]))
' "$@"
}

layers runtime/visa/src \
  '{"core": 0, "format": 0, "protocols": 0, "transport": 1, "lan": 2, "usb": 2, "names": 3, "session": 4, "": 5}' \
  visa_api.cpp
layers tools/zx4127 '{"common": 0, "store": 1, "panel": 1, "cli": 2, "": 3}' main.cpp
