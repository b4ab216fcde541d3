#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The Debian changelog of the packages, made from CHANGELOG.md.

    packaging/changelog.py CHANGELOG.md SOURCE "NAME <EMAIL>" > changelog

Each "## VERSION (YYYY-MM-DD)" section becomes one entry, newest first as in
the file: its paragraphs and "- " items become "  * " lines, a "### " part a
"  * " line with its own paragraphs and items as "    - " lines below it,
each wrapped at 78 columns. The section "Unreleased" (a heading without a
version) is left out. The entry's time is the date's noon in UTC, so the
output depends on the file alone and the packages stay reproducible.
Markdown's backquotes are dropped. A file with no versioned section, or a
heading that does not parse, is an error (status 2).
"""
import datetime
import email.utils
import re
import sys
import textwrap

HEADING = re.compile(r"^## (\d+(?:\.\d+)+) \((\d{4})-(\d{2})-(\d{2})\)$")


def fail(message):
    sys.stderr.write("changelog.py: %s\n" % message)
    sys.exit(2)


def blocks(lines):
    """The section's text as (depth, kind, text): depth 0 for the section's
    own text, 1 inside a ### part; kind "part", "item" or "paragraph"."""
    out, depth, current = [], 0, None
    for line in lines + [""]:
        if line.startswith("### "):
            current = None
            out.append((0, "part", line[4:].strip()))
            depth = 1
        elif line.startswith("- "):
            current = [depth, "item", line[2:].strip()]
            out.append(current)
        elif not line.strip():
            current = None
        elif current is not None:
            current[2] += " " + line.strip()
        else:
            current = [depth, "paragraph", line.strip()]
            out.append(current)
    return [tuple(b) for b in out]


def entry_lines(lines):
    text = []
    for depth, kind, words in blocks(lines):
        words = words.replace("`", "")
        if depth == 0:
            first, rest = "  * ", "    "
        else:
            first, rest = "    - ", "      "
        if kind == "part":
            words = words.rstrip(":") + ":"
        text += textwrap.wrap(words, 78, initial_indent=first, subsequent_indent=rest,
                              break_long_words=False, break_on_hyphens=False)
    return text


def main(argv):
    if len(argv) != 4:
        fail('usage: changelog.py CHANGELOG.md SOURCE "NAME <EMAIL>"')
    path, source, maintainer = argv[1:]
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError as e:
        fail("%s: %s" % (path, e.strerror))

    sections, current = [], None
    for number, line in enumerate(lines, 1):
        if line.startswith("## "):
            match = HEADING.match(line)
            if match:
                current = (match.groups(), [])
                sections.append(current)
            elif line.strip() == "## Unreleased":
                current = None
            else:
                fail('%s:%d: a section heading is "## VERSION (YYYY-MM-DD)" or '
                     '"## Unreleased", not %r' % (path, number, line))
        elif current is not None:
            current[1].append(line)
    if not sections:
        fail("%s: no section of a version" % path)

    out = []
    for (version, year, month, day), body in sections:
        try:
            when = datetime.datetime(int(year), int(month), int(day), 12, 0, 0,
                                     tzinfo=datetime.timezone.utc)
        except ValueError:
            fail("%s: %s-%s-%s is no date" % (path, year, month, day))
        items = entry_lines(body)
        if not items:
            fail("%s: the section of %s says nothing" % (path, version))
        out.append("%s (%s) unstable; urgency=medium" % (source, version))
        out.append("")
        out += items
        out.append("")
        out.append(" -- %s  %s" % (maintainer, email.utils.format_datetime(when)))
        out.append("")
    sys.stdout.write("\n".join(out[:-1]) + "\n")


if __name__ == "__main__":
    main(sys.argv)
