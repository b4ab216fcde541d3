# SPDX-License-Identifier: MIT
"""Prints the Mach-O symbol names that a libSystem text stub lists for one
architecture, sorted, on one line:

    python3 tbd_symbols.py libSystem.tbd ARCH

Any TAPI version that writes a targets list and then a symbols list as YAML
flow sequences will do: ours (macho/macos-sdk-shim), and the SDK's. arm64 also
takes arm64e entries, the only ones newer SDKs write for most of libSystem.
"""
import re
import sys

path, arch = sys.argv[1:]
with open(path, encoding="utf-8") as stub:
    text = re.sub(r"#[^\n]*", "", stub.read())
wanted = {f"{arch}-macos"} | ({"arm64e-macos"} if arch == "arm64" else set())
names = set()
for targets, body in re.findall(r"targets:\s*\[([^\]]*)\]\s*symbols:\s*\[([^\]]*)\]", text):
    if wanted & {t.strip() for t in targets.split(",")}:
        names.update(n.strip().strip("'\"") for n in body.split(",") if n.strip())
print(" ".join(sorted(names)))
