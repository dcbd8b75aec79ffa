#!/usr/bin/env bash
# Prints the PipeWire graph's quantum now (pw-top's for the driver, as quantum=N) and the
# latency every running stream asks for (node.latency).
timeout 3 script -qc "stty cols 250 rows 50; pw-top" /dev/null 2>/dev/null |
  /usr/bin/python3 -c '
import re, sys
text = re.sub(r"\x1b(\[[0-9;?]*[a-zA-Z]|\(B)", "", sys.stdin.read())
found = re.findall(r"R\s+\d+\s+(\d+)\s+(\d+)\s+\S+\s+\S+\s+\S+\s+\S+\s+\d+\s*(?:F32LE 2 48000\s*)?Dummy-Driver", text)
print("quantum=%s rate=%s" % found[-1] if found else "quantum=? (pw-top gave no driver line)", end=" ")'
pw-dump 2>/dev/null | /usr/bin/python3 -c '
import json, sys
asks = []
for o in json.load(sys.stdin):
    if o.get("type") == "PipeWire:Interface:Node" and o["info"].get("state") == "running":
        p = o["info"]["props"]
        if p.get("media.class", "").startswith("Stream") or p.get("node.latency"):
            asks.append("%s:%s" % (p.get("node.name"), p.get("node.latency")))
print("node.latency " + " ".join(asks))'
