#!/usr/bin/env python3
"""Writes a program's manual page from its --help text and a hand-written page.

The synopsis, the options and the exit status come from `PROGRAM --help`, so
the page follows the program whenever an option is added. The hand-written
page (NAME.txt beside this script) gives the one-line summary and the other
sections; common.txt adds the sections every page shares. A program without
a page of its own gets one from its --help alone.

Page sources are plain text: "[SECTION]" starts a section; paragraphs are
separated by blank lines; a paragraph whose first line starts with "= " is a
tagged paragraph (the rest of that line is the tag); lines indented by four
spaces are shown as they stand (examples); `text` is set in bold.
"""
import argparse
import re
import subprocess
import sys

# --help lines: "  -p, --profile NAME  text" or "      --merge     text".
OPTION = re.compile(r"^\s{1,8}(-\S.*?)(?:\s{2,}(\S.*))?$")
CONTINUATION = re.compile(r"^\s{10,}(\S.*)$")


def escape(text):
    """Roff escapes for running text; backticks become bold."""
    text = text.replace("\\", "\\e")
    text = re.sub(r'(?:^|(?<=[\s\[(|=,"]))(-+)(?=[\w-])', lambda m: "\\-" * len(m.group(1)), text)
    text = re.sub(r"`([^`]+)`", lambda m: "\\fB" + m.group(1) + "\\fR", text)
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


def literal(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


def option_tag(spec):
    """'-p, --profile NAME|INDEX' -> bold option names, italic values."""
    parts = []
    for word in re.split(r"(\s+|,\s*)", spec):
        if not word or word.isspace() or word.strip() == ",":
            parts.append(word)
        elif word.startswith("-"):
            name, eq, value = word.partition("=")
            out = "\\fB" + name.replace("-", "\\-") + "\\fR"
            if eq:
                out += "=\\fI" + literal(value) + "\\fR"
            parts.append(out)
        else:
            parts.append("\\fI" + literal(word) + "\\fR")
    return "".join(parts)


def paragraphs(lines):
    block = []
    for line in lines:
        if line.strip():
            block.append(line.rstrip())
        elif block:
            yield block
            block = []
    if block:
        yield block


def parse_help(text):
    """Splits a --help text into usage lines, description, options and notes."""
    usage, description, options, notes, exit_status = [], [], [], [], []
    seen_options = False
    for block in paragraphs(text.splitlines()):
        if block[0].startswith("Usage:"):
            usage.append(block[0][len("Usage:"):].strip())
            i = 1
            while i < len(block) and block[i].startswith(" "):
                usage.append(re.sub(r"^or:\s*", "", block[i].strip()))
                i += 1
            if block[i:]:
                description.append(block[i:])
            continue
        if OPTION.match(block[0]):
            seen_options = True
            for line in block:
                m = OPTION.match(line)
                c = CONTINUATION.match(line)
                if m and not c:
                    options.append([m.group(1).strip(), m.group(2) or ""])
                elif options:
                    options[-1][1] += " " + line.strip()
            continue
        if block[0].startswith("Exit status:"):
            exit_status.append([" ".join(block)[len("Exit status:"):].strip()])
        elif seen_options:
            notes.append(block)
        else:
            description.append(block)
    return usage, description, options, notes, exit_status


def parse_page(text):
    sections, current = {}, None
    for line in text.splitlines():
        m = re.match(r"^\[([A-Z ]+)\]\s*$", line)
        if m:
            current = m.group(1)
            sections.setdefault(current, [])
            continue
        if current is not None:
            sections[current].append(line)
    return sections


def render_text(lines):
    out = []
    for block in paragraphs(lines):
        if all(l.startswith("    ") for l in block):
            out += [".PP", ".RS 4", ".nf"] + [literal(l[4:]) for l in block] + [".fi", ".RE"]
        elif block[0].startswith("= "):
            out += [".TP", "\\fB" + literal(block[0][2:]) + "\\fR"]
            out += [escape(l.strip()) for l in block[1:]]
        else:
            out += [".PP"] + [escape(l.strip()) for l in block]
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--program", required=True, help="the built program to ask for --help")
    ap.add_argument("--name", required=True)
    ap.add_argument("--version", required=True)
    ap.add_argument("--date", default="")
    ap.add_argument("--page", help="the hand-written page")
    ap.add_argument("--common", help="sections every page shares")
    ap.add_argument("--see-also", default="", help="other programs, separated by ';'")
    ap.add_argument("-o", "--output", required=True)
    args = ap.parse_args()

    run = subprocess.run([args.program, "--help"], capture_output=True, text=True, timeout=60)
    if run.returncode != 0 or not run.stdout.strip():
        sys.exit(f"{args.program} --help failed ({run.returncode}): {run.stderr.strip()}")
    usage, description, options, notes, exit_status = parse_help(run.stdout)

    page = parse_page(open(args.page, encoding="utf-8").read()) if args.page else {}
    common = parse_page(open(args.common, encoding="utf-8").read()) if args.common else {}

    name = args.name
    summary = " ".join(l.strip() for l in page.get("NAME", []) if l.strip())
    if not summary:
        first = description[0][0] if description else name
        summary = first.rstrip(".")
        summary = summary[0].lower() + summary[1:]

    out = [
        '.\\" Written by make-manpage.py from the --help text of ' + name + ".",
        '.TH "%s" 1 "%s" "%s %s" "User Commands"' % (name.upper(), args.date, name, args.version),
        ".nh",
        ".SH NAME",
        literal(name) + " \\- " + escape(summary),
        ".SH SYNOPSIS",
    ]
    for u in usage or [name]:
        words = u.split()
        out += [".B " + literal(words[0])] + ([option_tag(" ".join(words[1:]))] if words[1:] else [])
        out.append(".br")
    out.pop()

    out.append(".SH DESCRIPTION")
    if "DESCRIPTION" in page:
        out += render_text(page["DESCRIPTION"])
    else:
        for block in description:
            out += [".PP"] + [escape(l.strip()) for l in block]

    if options or notes:
        out.append(".SH OPTIONS")
        for spec, text in options:
            out += [".TP", option_tag(spec), escape(text.strip())]
        for block in notes:
            out += [".PP"] + [escape(l.strip()) for l in block]
    if exit_status:
        out.append(".SH EXIT STATUS")
        for block in exit_status:
            out += [".PP"] + [escape(l) for l in block]

    handled = {"NAME", "DESCRIPTION", "SEE ALSO"}
    order = [s for s in page if s not in handled]
    order += [s for s in common if s not in handled and s not in order]
    for section in order:
        out.append(".SH " + section)
        out += render_text(page.get(section, []) + [""] + common.get(section, []))

    others = [p for p in args.see_also.split(";") if p and p != name]
    extra = [l.strip() for l in page.get("SEE ALSO", []) + common.get("SEE ALSO", []) if l.strip()]
    refs = ["\\fB" + literal(p) + "\\fR(1)" for p in others] + [escape(e) for e in extra]
    if refs:
        out += [".SH SEE ALSO", ",\n".join(refs)]

    with open(args.output, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
