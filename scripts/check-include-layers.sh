#!/usr/bin/env bash
# Fails when a file of our VISA library includes a header of a higher layer, so that the folder
# include graph of runtime/visa/src keeps no cycles. The layers, lowest first:
#   core, format, protocols  <-  transport  <-  lan, usb  <-  names  <-  session  <-  visa_api.cpp
# A folder may include its own headers and those of the layers below it, never a sibling of its
# own layer. Headers of the library are written relative to runtime/visa/src ("core/attributes.hpp").
# The zx4127 tool's shared code, tools/zx4127/common, likewise includes only its own headers:
# the commands (cli/), the store editor and the panel build on it, never it on them.
# Usage: scripts/check-include-layers.sh
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
git ls-files 'runtime/visa/src/*' | python3 -c '
import re, sys

ranks = {"core": 0, "format": 0, "protocols": 0, "transport": 1, "lan": 2, "usb": 2,
         "names": 3, "session": 4, "": 5}
base = "runtime/visa/src/"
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
                           (where, src or "visa_api.cpp", dst))
if bad:
    print("check-include-layers: these includes break the layers of runtime/visa/src:")
    for b in bad:
        print("  " + b)
    sys.exit(1)
print("check-include-layers: %d files of runtime/visa/src keep their layers" % len(files))
'
git ls-files 'tools/zx4127/common/*' | python3 -c '
import re, sys

files = [line.strip() for line in sys.stdin if line.strip()]
own = set(f[len("tools/zx4127/"):] for f in files)
tool = set(f.rsplit("/", 1)[-1] for f in sys.argv[1:])
bad = []
for f in files:
    with open(f, encoding="utf-8") as text:
        for number, line in enumerate(text, 1):
            match = re.match(r"\s*#\s*include\s+\"([^\"]+)\"", line)
            if match and match.group(1) not in own and match.group(1).rsplit("/", 1)[-1] in tool:
                bad.append("%s:%d: common/ may not include %s" % (f, number, match.group(1)))
if bad:
    print("check-include-layers: these includes make tools/zx4127/common depend on the tool above it:")
    for b in bad:
        print("  " + b)
    sys.exit(1)
print("check-include-layers: %d files of tools/zx4127/common include only their own" % len(files))
' $(git ls-files 'tools/zx4127/*.hpp' 'tools/zx4127/cli/*.hpp')
