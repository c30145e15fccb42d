#!/usr/bin/python3
"""The reference for `dictionary entries list`: reads one list file (front
matter, then "- [x] word" / "- [ ] word" lines) and prints what the command
prints in its text form, one "enabled<TAB>word" line per entry.

    dictionary_entries_reference.py LIST.md
"""
import sys
text = open(sys.argv[1], encoding="utf-8").read()
if text.startswith("---\n"):
    end = text.find("\n---", 4)
    text = text[end + 4:]
out = []
for line in text.split("\n"):
    line = line.strip()
    if line.startswith("- [x] "):
        out.append("true\t" + line[6:].strip())
    elif line.startswith("- [ ] "):
        out.append("false\t" + line[6:].strip())
sys.stdout.write("\n".join(out) + "\n")
