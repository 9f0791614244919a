#!/usr/bin/env python3
"""Writes the user guide (one HTML page) from the README's sections.

Headings, paragraphs, lists, code blocks, inline code, emphasis and links
are carried over; pictures (kept in the source tree) are left out. Every heading gets an anchor ("#" + its words, lower
case, joined by "-") so that the window can open a section.
"""
import argparse
import html
import os
import re


def anchor(text):
    return re.sub(r"[^a-z0-9]+", "-", text.lower()).strip("-")


def inline(text, base):
    out = []
    for part in re.split(r"(`[^`]*`)", text):
        if part.startswith("`") and part.endswith("`") and len(part) >= 2:
            out.append("<code>" + html.escape(part[1:-1]) + "</code>")
            continue
        part = html.escape(part, quote=False)

        # The README's pictures live in the source tree only.
        part = re.sub(r"!\[([^\]]*)\]\(([^)]+)\)", "", part)
        part = re.sub(r"\[([^\]]+)\]\(([^)]+)\)", r'<a href="\2">\1</a>', part)
        part = re.sub(r"\*\*([^*]+)\*\*", r"<strong>\1</strong>", part)
        part = re.sub(r"(?<![\w*])\*([^*\s][^*]*)\*(?![\w*])", r"<em>\1</em>", part)
        out.append(part)
    return "".join(out)


def convert(lines, base):
    body, para, items, code = [], [], [], None

    def flush():
        if para:
            text = inline(" ".join(para), base)
            if text.strip():
                body.append("<p>" + text + "</p>")
            para.clear()
        if items:
            body.append("<ul>" + "".join("<li>" + inline(i, base) + "</li>" for i in items) + "</ul>")
            items.clear()

    for line in lines:
        if code is not None:
            if line.startswith("```"):
                body.append("<pre>" + html.escape("\n".join(code)) + "</pre>")
                code = None
            else:
                code.append(line)
            continue
        if line.startswith("```"):
            flush()
            code = []
            continue
        m = re.match(r"^(#{1,6})\s+(.*)$", line)
        if m:
            flush()
            level, title = len(m.group(1)), m.group(2).strip()
            body.append('<h%d id="%s">%s</h%d>' % (level, anchor(title), inline(title, base), level))
            continue
        m = re.match(r"^\s*[-*]\s+(.*)$", line)
        if m:
            if para:
                flush()
            items.append(m.group(1))
            continue
        if not line.strip():
            flush()
            continue
        if items and line.startswith("  "):
            items[-1] += " " + line.strip()
            continue
        para.append(line.strip())
    flush()
    return body


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--readme", required=True)
    p.add_argument("--version", required=True)
    p.add_argument("-o", "--output", required=True)
    a = p.parse_args()
    with open(a.readme, encoding="utf-8") as f:
        lines = f.read().splitlines()
    body = convert(lines, os.path.dirname(os.path.abspath(a.readme)))
    contents = [
        '<li><a href="#%s">%s</a></li>' % (m.group(2), m.group(3))
        for m in (re.match(r'<h(2)[^>]*id="([^"]+)">(.*)</h2>', b) for b in body)
        if m
    ]
    page = """<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<title>Tavrik Sondel %(version)s: user guide</title>
<style>
body { font-family: sans-serif; max-width: 52em; margin: 2em auto; padding: 0 1em; line-height: 1.45; }
pre { background: #f4f4f4; padding: 0.6em; overflow-x: auto; }
code { background: #f4f4f4; }
img { max-width: 100%%; }
</style></head><body>
<p>Tavrik Sondel, version %(version)s</p>
<ul class="contents">%(contents)s</ul>
%(body)s
</body></html>
""" % {"version": html.escape(a.version), "contents": "".join(contents), "body": "\n".join(body)}
    os.makedirs(os.path.dirname(os.path.abspath(a.output)), exist_ok=True)
    with open(a.output, "w", encoding="utf-8") as f:
        f.write(page)


if __name__ == "__main__":
    main()
