# SPDX-License-Identifier: MIT
"""Checks a macOS bundle's Info.plist: every key a macOS host or the Finder
reads from a plug-in bundle, with the values given, and only string values.

    python3 info_plist.py Info.plist NAME IDENTIFIER VERSION MINIMUM_MACOS

Prints one line, what is wrong or what is right; exits 1 when anything is
wrong or the file does not parse.
"""
import plistlib
import sys

path, name, identifier, version, minimum = sys.argv[1:]
try:
    with open(path, "rb") as f:
        info = plistlib.load(f)
except Exception as error:  # any reason it does not read is the answer
    print(f"does not parse: {error}")
    sys.exit(1)
want = {"CFBundleIdentifier": identifier, "CFBundleExecutable": name, "CFBundleName": name,
        "CFBundlePackageType": "BNDL", "CFBundleSignature": "????",
        "CFBundleVersion": version, "CFBundleShortVersionString": version,
        "CFBundleDevelopmentRegion": "en", "CFBundleInfoDictionaryVersion": "6.0",
        "LSMinimumSystemVersion": minimum}
if not isinstance(info, dict):
    print(f"does not hold a dictionary but a {type(info).__name__}")
    sys.exit(1)
wrong = [f"{k}={info.get(k)!r}" for k, v in want.items() if info.get(k) != v]
wrong += [f"{k} is not a string" for k, v in info.items() if not isinstance(v, str)]
if wrong:
    print("wrong: " + ", ".join(wrong))
    sys.exit(1)
print(f"parses; {len(want)} keys right: {identifier} {version}, macOS {minimum}")
