#!/usr/bin/python3
"""Reference reader of skills.md and styles.md in plain Python: the same
front-matter rule, section split and field rules as the program's readers.

    markdown_stores_reference.py skills|styles FILE [RUNS]

Prints "<records> <median milliseconds>" for parsing the file's text."""
import statistics
import sys
import time

FENCE = "```"


def strip_front_matter(text):
    trimmed = text.strip()
    if not trimmed.startswith("---"):
        return trimmed
    close = trimmed.find("\n---", 3)
    if close < 0:
        return trimmed
    rest = trimmed[close + 4:]
    return rest.strip() if rest else trimmed


def sections(body):
    pieces = body.split("\n## ")
    return pieces if body.startswith("## ") else pieces[1:]


def lines_of(section):
    lines = section.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return [line[:-1] if line.endswith("\r") else line for line in lines]


def heading(first):
    h = first.strip()
    return h[3:].strip() if h.startswith("## ") else h


def parse_i32(text, default=1000):
    digits = text[1:] if text[:1] in "+-" else text
    if not digits or not digits.isascii() or not digits.isdigit():
        return default
    value = int(text)
    return value if -2**31 <= value < 2**31 else default


def parse_skills(text):
    skills = []
    for section in sections(strip_front_matter(text)):
        lines = lines_of(section)
        if not lines or not heading(lines[0]):
            continue
        skill = {"id": heading(lines[0]), "name": "", "description": "", "prompt": "", "run_always": False,
                 "sort_order": 1000, "creates_version": False, "built_in": False}
        in_fence, collected = False, []
        for raw in lines[1:]:
            line = raw.strip()
            if line == FENCE:
                if in_fence:
                    skill["prompt"] = "\n".join(collected)
                in_fence, collected = not in_fence, []
            elif in_fence:
                if line != "### Prompt Template":
                    collected.append(raw)
            elif line.startswith("- **Name:** "):
                skill["name"] = line[12:].strip()
            elif line.startswith("- **Description:** "):
                skill["description"] = line[19:].strip()
            elif line.startswith("- **Run Always:** "):
                skill["run_always"] = line[18:].lower() == "true"
            elif line.startswith("- **Enabled:** "):
                skill["run_always"] = line[15:].lower() == "true"
            elif line.startswith("- **Built-in ID:**"):
                pass
            elif line.startswith("- **Built-in:** "):
                skill["built_in"] = line[16:].lower() == "true"
            elif line.startswith("- **Sort Order:** "):
                skill["sort_order"] = parse_i32(line[18:])
            elif line.startswith("- **Creates Version:** "):
                skill["creates_version"] = line[23:].lower() == "true"
        if skill["name"]:
            skills.append(skill)
    skills.sort(key=lambda s: s["sort_order"])
    return skills


def fenced_block(lines, start):
    i = start
    while i < len(lines) and not lines[i].strip():
        i += 1
    if i >= len(lines):
        return "", i
    opening = lines[i].strip()
    n = len(opening) - len(opening.lstrip("`"))
    if n < 3:
        return "", i
    fence, taken = "`" * n, []
    for j in range(i + 1, len(lines)):
        if lines[j].strip() == fence:
            return "\n".join(taken), j + 1
        taken.append(lines[j])
    return "\n".join(taken), len(lines)


def parse_styles(text):
    styles = []
    for section in sections(strip_front_matter(text)):
        lines = lines_of(section)
        if not lines or not heading(lines[0]):
            continue
        style = {"id": heading(lines[0]), "name": "", "description": "", "instructions": "", "examples": "",
                 "sort_order": 1000}
        i = 1
        while i < len(lines):
            line = lines[i].strip()
            i += 1
            if line.startswith("- **Name:** "):
                style["name"] = line[12:].strip()
            elif line.startswith("- **Description:** "):
                style["description"] = line[19:].strip()
            elif line.startswith("- **Sort Order:** "):
                style["sort_order"] = parse_i32(line[18:].strip())
            elif line in ("### Instructions", "### Examples"):
                block, i = fenced_block(lines, i)
                style["examples" if line == "### Examples" else "instructions"] = block.strip()
        if style["name"] and style["examples"]:
            styles.append(style)
    styles.sort(key=lambda s: s["sort_order"])
    return styles


def main():
    kind, path = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    with open(path, encoding="utf-8") as f:
        text = f.read()
    parse = parse_skills if kind == "skills" else parse_styles
    count = len(parse(text))
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        parse(text)
        times.append((time.perf_counter() - start) * 1000)
    print(count, statistics.median(times))


if __name__ == "__main__":
    main()
