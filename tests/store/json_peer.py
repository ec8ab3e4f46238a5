"""Python's json module, a parser we did not write, reads what zx4127 store writes, and the tool
keeps the content of a file Python wrote (ASCII escapes, surrogate pairs, its own layout)."""
import json
import os
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]


def store(path, *args):
    env = {k: v for k, v in os.environ.items() if k not in ("IVI_CONFIG_STORE", "ZX4127_STORE_TEST_HOOK")}
    result = subprocess.run([TOOL, "store", *args, "--file", path], env=env, capture_output=True, text=True,
                            timeout=10)
    if result.returncode != 0:
        sys.exit("zx4127 store %s failed: %s" % (" ".join(args), result.stderr))


def strict(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        sys.exit("a field twice in one object: %r" % keys)
    return dict(pairs)


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f, object_pairs_hook=strict)


with tempfile.TemporaryDirectory() as directory:
    path = os.path.join(directory, "store.json")
    store(path, "init")
    store(path, "add-asset", "Bänch", "TCPIP::127.0.0.1::5025::SOCKET", "--description", "tab\there \"q\" " + "x" * 120)
    store(path, "add-session", "S", "--asset", "bänch", "--simulate", "on", "--driver-setup", "Model:ZX4127E")
    store(path, "add-setting", "S", "Delay", "real", "1e-3")
    store(path, "add-setting", "S", "Count", "integer", "-7")
    store(path, "add-virtual-name", "S", "ch", "CH", "--range", "1", "2", "1")
    store(path, "add-name", "DMM", "s")
    data = load(path)
    assert list(data) == ["softwareModules", "hardwareAssets", "driverSessions", "logicalNames"], list(data)
    asset = data["hardwareAssets"][0]
    assert asset["name"] == "Bänch" and asset["description"].startswith("tab\there \"q\" x"), asset
    session = data["driverSessions"][0]
    assert session["hardwareAsset"] == "Bänch" and session["simulate"] is True, session
    members = session["dataComponents"][0]["members"]
    assert members == [{"name": "Delay", "type": "real", "value": 0.001},
                       {"name": "Count", "type": "integer", "value": -7}], members
    assert session["virtualNames"][0]["ranges"] == [{"min": 1, "max": 2, "startingPhysicalIndex": 1}]
    assert data["logicalNames"] == [{"name": "DMM", "session": "S"}]

    # The other way: a store Python wrote, escaped to ASCII; an edit keeps every value.
    theirs = {"_note": "caf\u00e9 \U0001F600", "softwareModules": [{"name": "ZX4127"}],
              "hardwareAssets": [{"name": "A", "ioResourceDescriptor": "TCPIP::h::1::SOCKET", "_x": [1, 2.5, None]}]}
    with open(path, "w", encoding="ascii") as f:
        json.dump(theirs, f, indent=4, ensure_ascii=True)
    store(path, "add-asset", "B", "TCPIP::h::2::SOCKET")
    theirs["hardwareAssets"].append({"name": "B", "ioResourceDescriptor": "TCPIP::h::2::SOCKET"})
    assert load(path) == theirs, load(path)
print("json peer: ok")
