#!/usr/bin/env python3
"""Lists the runnable command blocks of Markdown pages.

A block is runnable when the line before its opening fence is
`<!-- runnable: <where> -->`. Writes one file per block into <out dir>
(NNN.sh) and prints one line per block: `NNN <where> <page>:<line>`.
Exits 1, naming the page and line, on a marker that is not followed by a
`sh` fence, that names no place, or that names an unknown one, and on a
fence left open: a typo must not quietly drop a block from the test.

    doc_commands.py <out dir> <known place,...> <page.md>...

With --links instead, checks that every relative link of the pages (as a
release unpacks them) names a file that is there and, with #anchor, one of
its headings:

    doc_commands.py --links <page.md>...
"""
import os
import re
import sys

MARKER = re.compile(r"^\s*<!--\s*runnable:\s*(\S*)\s*-->\s*$")
FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})\s*([^`\s]*)")


def blocks(path, known):
    """Yields (line, where, text) for each runnable block; raises ValueError."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    fence = None  # the open fence's characters, or None outside a fence
    pending = None  # (line, where) of a marker waiting for its fence
    for n, line in enumerate(lines, 1):
        if fence is not None:
            m = FENCE.match(line)
            if m and m.group(1)[0] == fence[0] and len(m.group(1)) >= len(fence) and not m.group(2):
                if body is not None:
                    yield body[0], body[1], "\n".join(body[2]) + "\n"
                fence = None
            elif body is not None:
                body[2].append(line)
            continue
        m = FENCE.match(line)
        if m:
            fence = m.group(1)
            body = None
            if pending is not None:
                if m.group(2) != "sh":
                    raise ValueError(f"{path}:{pending[0]}: a runnable block must be a sh block, not '{m.group(2)}'")
                body = (pending[0], pending[1], [])
                pending = None
            continue
        if pending is not None:
            raise ValueError(f"{path}:{pending[0]}: the runnable marker is not directly before a fence")
        m = MARKER.match(line)
        if m:
            if m.group(1) not in known:
                raise ValueError(f"{path}:{n}: runnable block names '{m.group(1)}', not one of {', '.join(known)}")
            pending = (n, m.group(1))
        elif re.search(r"<!--\s*run", line, re.IGNORECASE):
            raise ValueError(f"{path}:{n}: malformed runnable marker: {line.strip()}")
    if fence is not None:
        raise ValueError(f"{path}: a fence is never closed")
    if pending is not None:
        raise ValueError(f"{path}:{pending[0]}: the runnable marker is not followed by a block")


LINK = re.compile(r"\]\(([^)\s]+)\)")


def slug(heading):
    """The anchor a heading gets on GitHub: lower case, punctuation dropped."""
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def prose(path):
    """Yields (line number, line) outside fences, inline code taken out."""
    fence = None
    with open(path, encoding="utf-8") as f:
        for n, line in enumerate(f.read().split("\n"), 1):
            m = FENCE.match(line)
            if fence is None and m:
                fence = m.group(1)
            elif fence is not None:
                if m and m.group(1)[0] == fence[0] and len(m.group(1)) >= len(fence) and not m.group(2):
                    fence = None
            else:
                yield n, re.sub(r"`[^`]*`", "", line)


def anchors(path):
    return {slug(line.lstrip("#")) for _, line in prose(path) if line.startswith("#")}


def check_links(pages):
    bad = 0
    for page in pages:
        for n, line in prose(page):
            for target in LINK.findall(line):
                if re.match(r"^[a-z]+:", target):
                    continue
                file, _, anchor = target.partition("#")
                dest = os.path.normpath(os.path.join(os.path.dirname(page), file)) if file else page
                if not os.path.isfile(dest):
                    print(f"FAIL: {page}:{n}: the link {target} names no file of the release")
                    bad = 1
                elif anchor and dest.endswith(".md") and anchor not in anchors(dest):
                    print(f"FAIL: {page}:{n}: the link {target} names no heading of {file or page}")
                    bad = 1
    return bad


def main():
    if sys.argv[1] == "--links":
        return check_links(sys.argv[2:])
    out, known, pages = sys.argv[1], sys.argv[2].split(","), sys.argv[3:]
    count = 0
    try:
        for page in pages:
            for line, where, text in blocks(page, known):
                count += 1
                name = f"{count:03d}"
                with open(os.path.join(out, name + ".sh"), "w", encoding="utf-8") as f:
                    f.write(text)
                print(f"{name} {where} {page}:{line}")
    except ValueError as e:
        print(f"FAIL: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
