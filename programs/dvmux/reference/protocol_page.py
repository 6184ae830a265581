#!/usr/bin/env python3
"""Writes the manual page dvmux-protocol(7) from docs/protocol.md.

The protocol's one document stays the source: headings become sections,
tables tbl tables, code blocks literal text, so the page cannot drift.
Usage: protocol_page.py PROTOCOL.md VERSION dvmux-protocol.7
"""
import re
import sys


def escape(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return re.sub(r"^([.'])", r"\\&\1", text)


def inline(text):
    """Markdown's inline marks as roff fonts; links keep their text."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    parts = re.split(r"(`[^`]*`)", text)
    out = []
    for part in parts:
        if part.startswith("`") and part.endswith("`") and len(part) >= 2:
            out.append("\\fB" + escape(part[1:-1]) + "\\fR")
            continue
        part = escape(part)
        part = re.sub(r"\*\*([^*]+)\*\*", r"\\fB\1\\fR", part)
        part = re.sub(r"(?<![\w*])\*([^*\s][^*]*)\*(?![\w*])", r"\\fI\1\\fR", part)
        out.append(part)
    return "".join(out)


def cells(line):
    line = line.strip()
    if line.startswith("|"):
        line = line[1:]
    if line.endswith("|") and not line.endswith("\\|"):
        line = line[:-1]
    return [c.strip().replace("\\|", "|") for c in re.split(r"(?<!\\)\|", line)]


def table(rows):
    width = max(len(r) for r in rows)
    out = [".TS", "allbox tab(\t);", " ".join(["lb"] * width), " ".join(["lx"] * width) + "."]
    header, body = rows[0], rows[1:]
    out.append("\t".join(inline(c) for c in header))
    for row in body:
        row = row + [""] * (width - len(row))
        out.append("\t".join("T{\n" + inline(c) + "\nT}" for c in row))
    out.append(".TE")
    return out


def convert(markdown, version):
    lines = markdown.splitlines()
    out = ["'\\\" t", '.TH DVMUX\\-PROTOCOL 7 "" "dvmux %s" "dvmux"' % version,
           ".ad l", ".SH NAME", "dvmux\\-protocol \\- the control protocol of a dvmux server"]
    i = 0
    paragraph = False
    while i < len(lines):
        line = lines[i]
        if line.startswith("```"):
            i += 1
            out += [".PP", ".RS", ".nf"]
            while i < len(lines) and not lines[i].startswith("```"):
                out.append(escape(lines[i]))
                i += 1
            out += [".fi", ".RE"]
            i += 1
            paragraph = False
            continue
        if line.startswith("|"):
            rows = []
            while i < len(lines) and lines[i].startswith("|"):
                if not re.match(r"^\|[\s|:-]+\|?\s*$", lines[i]):
                    rows.append(cells(lines[i]))
                i += 1
            out += table(rows)
            paragraph = False
            continue
        heading = re.match(r"^(#+)\s+(.*)$", line)
        if heading:
            level, title = len(heading.group(1)), heading.group(2)
            if level == 1:
                out += [".SH DESCRIPTION"]
            elif level == 2:
                out += [".SH " + inline(title).upper()]
            else:
                out += [".SS " + inline(title)]
            paragraph = False
        elif re.match(r"^\s*[-*] ", line):
            out += [".IP \\(bu 2", inline(re.sub(r"^\s*[-*] ", "", line))]
            paragraph = True
        elif not line.strip():
            paragraph = False
        else:
            if not paragraph:
                out.append(".PP")
                paragraph = True
            out.append(inline(line.strip()))
        i += 1
    out += [".SH SEE ALSO", "\\fBdvmux\\fR(1)"]
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) != 4:
        sys.stderr.write("usage: protocol_page.py PROTOCOL.md VERSION OUTPUT\n")
        return 2
    with open(sys.argv[1], encoding="utf-8") as f:
        page = convert(f.read(), sys.argv[2])
    with open(sys.argv[3], "w", encoding="utf-8") as f:
        f.write(page)
    return 0


if __name__ == "__main__":
    sys.exit(main())
