#!/usr/bin/env python3
"""Fails when a translation file is not complete.

    check-translations.py FILE.ts...

A text is incomplete when its translation is marked unfinished, is empty, or
does not keep the placeholders of its source (%1, %2, ..., %n): the window
would show English, or a wrong number or name. Texts that the sources no
longer have (obsolete, vanished) are left out. Prints one line per fault,
"FILE:LINE: context: "source": what is wrong", and exits 1 when there is any.
"""
import re
import sys
import xml.etree.ElementTree as ET

PLACEHOLDER = re.compile(r"%(?:n|L?[1-9][0-9]?)")


def placeholders(text):
    return sorted(set(m.replace("%L", "%") for m in PLACEHOLDER.findall(text or "")))


def check(path):
    faults = []
    try:
        # Line numbers: ElementTree does not keep them; count the messages.
        source = open(path, encoding="utf-8").read()
        root = ET.fromstring(source)
    except (OSError, ET.ParseError) as e:
        return ["%s: %s" % (path, e)]
    lines = [i + 1 for i, l in enumerate(source.splitlines()) if "<message" in l]
    index = 0
    for context in root.iter("context"):
        name = context.findtext("name", "")
        for message in context.iter("message"):
            line = lines[index] if index < len(lines) else 0
            index += 1
            src = message.findtext("source", "")
            tr = message.find("translation")
            if tr is None:
                faults.append((line, name, src, "no translation"))
                continue
            kind = tr.get("type", "")
            if kind in ("obsolete", "vanished"):
                continue
            forms = [f.text or "" for f in tr.iter("numerusform")] if message.get("numerus") == "yes" else [tr.text or ""]
            if kind == "unfinished":
                faults.append((line, name, src, "unfinished"))
            elif not forms or any(not f.strip() for f in forms):
                faults.append((line, name, src, "empty translation"))
            else:
                want = placeholders(src)
                for f in forms:
                    got = placeholders(f)
                    # A singular form may spell the number out ("one file").
                    if got != want and not (message.get("numerus") == "yes" and set(got) == set(want) - {"%n"}):
                        faults.append((line, name, src, "placeholders %s, translation has %s" % (want, got)))
                        break
    return ['%s:%d: %s: "%s": %s' % (path, l, c, s, w) for l, c, s, w in faults]


def main():
    faults = []
    for path in sys.argv[1:]:
        faults += check(path)
    for f in faults:
        print(f, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
