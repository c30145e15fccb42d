#!/usr/bin/python3
"""Writes the C++ source of the emoji table and the emoji alias groups.

Usage: gen_emoji_table.py DATA_JSON HEXCODES_JSON ALIAS_GROUPS_TSV OUTPUT_CPP

DATA_JSON and HEXCODES_JSON are emojibase-data's en/data.json and
meta/hexcodes.json. The table holds every fully-qualified emoji sequence with
its short name, skin-tone variants included, in the Unicode emoji order. The
regional indicators (no group) and the components (group 2) are left out.

A sequence is taken from hexcodes.json, never from the `emoji` field (which
adds a U+FE0F to some base emoji) nor from `hexcode` (which drops a needed
one): among the variants marked fully-qualified (0) that hold no U+FE0E, the
one without an added U+FE0F when both forms qualify.

The build fails, with a message, unless the data is the data this program
was written for.
"""
import json
import os
import sys

SKIN_TONES = range(0x1F3FB, 0x1F400)
COMPONENT_GROUP = 2


def fail(message):
    sys.stderr.write("gen_emoji_table.py: " + message + "\n")
    sys.exit(1)


def code_points(hexcode):
    return [int(part, 16) for part in hexcode.split("-")]


def choose_sequence(hexcode, variants):
    qualified = [v for v in variants if variants[v] == 0 and "FE0E" not in v.split("-")]
    if not qualified:
        fail("no fully-qualified form of " + hexcode)
    chosen = set(qualified)
    # Of X and X with U+FE0F added, both fully-qualified: X.
    for v in qualified:
        if (v + "-FE0F") in chosen:
            chosen.discard(v + "-FE0F")
    if len(chosen) != 1:
        fail("more than one fully-qualified form of %s: %s" % (hexcode, sorted(chosen)))
    return code_points(chosen.pop())


def cpp_string(text):
    # Octal escapes are never longer than three digits, so the next character
    # cannot run into them the way it can into a hex escape.
    out = []
    for byte in text.encode("utf-8"):
        if byte in (0x22, 0x5C) or byte < 0x20 or byte >= 0x7F or byte == 0x3F:
            out.append("\\%03o" % byte)
        else:
            out.append(chr(byte))
    return '"' + "".join(out) + '"'


def read_table(data_path, hexcodes_path):
    with open(data_path, encoding="utf-8") as f:
        data = json.load(f)
    with open(hexcodes_path, encoding="utf-8") as f:
        hexcodes = json.load(f)
    rows = []
    for emoji in data:
        if "group" not in emoji or emoji["group"] == COMPONENT_GROUP:
            continue
        for item in [emoji] + emoji.get("skins", []):
            hexcode = item["hexcode"]
            if hexcode not in hexcodes:
                fail("no hexcodes.json entry for " + hexcode)
            rows.append((item["order"], choose_sequence(hexcode, hexcodes[hexcode]), item["label"]))
    rows.sort(key=lambda row: row[0])
    return [(sequence, name) for _, sequence, name in rows]


def read_alias_groups(path):
    groups = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            columns = line.split("\t")
            if len(columns) != 3:
                fail("%s:%d: expected three tab-separated columns" % (path, number))
            sequence = [int(part, 16) for part in columns[0].split()]
            groups.append((sequence, columns[1], columns[2].split("|")))
    return groups


def check(table, groups):
    sequences = [tuple(sequence) for sequence, _ in table]
    if len(sequences) != 3944:
        fail("expected 3,944 emoji sequences, found %d" % len(sequences))
    if len(set(sequences)) != len(sequences):
        fail("the emoji sequences are not distinct")
    if any(0xFE0E in sequence for sequence in sequences):
        fail("an emoji sequence holds U+FE0E")
    base = [(sequence, name) for sequence, name in table if not any(c in SKIN_TONES for c in sequence)]
    if len(base) != 1914:
        fail("expected 1,914 sequences without a skin tone, found %d" % len(base))
    flags = sum(1 for _, name in base if name.startswith("flag: "))
    if flags != 262:
        fail("expected 262 flags, found %d" % flags)
    if table[0][1] != "grinning face" or table[-1][1] != "flag: Wales":
        fail("the table must run from \"grinning face\" to \"flag: Wales\", not %r to %r" % (table[0][1], table[-1][1]))
    names = {tuple(sequence): name for sequence, name in base}
    if len(groups) != 93:
        fail("expected 93 alias groups, found %d" % len(groups))
    for sequence, name, _ in groups:
        found = names.get(tuple(sequence))
        if found is None:
            fail("alias group %s is not in the table without a skin tone" % " ".join("%X" % c for c in sequence))
        if found != name:
            fail("alias group %s is named %r in the table, not %r" % (" ".join("%X" % c for c in sequence), found, name))


def text_of(sequence):
    return "".join(chr(c) for c in sequence)


def main():
    if len(sys.argv) != 5:
        fail("usage: gen_emoji_table.py DATA_JSON HEXCODES_JSON ALIAS_GROUPS_TSV OUTPUT_CPP")
    table = read_table(sys.argv[1], sys.argv[2])
    groups = read_alias_groups(sys.argv[3])
    check(table, groups)
    out = [
        "// Generated by scripts/gen_emoji_table.py from emojibase-data. Do not edit.",
        '#include "features/dictionary/emoji_table.h"',
        "",
        "#include <cstdint>",
        "#include <iterator>",
        "#include <vector>",
        "",
        "namespace sorvanta::dictionary {",
        "namespace {",
        "",
        "// Every sequence and name, one after the other, in one text; the rows",
        "// hold offsets into it rather than pointers, so the loader has nothing",
        "// in the table to fix up when the program starts.",
        "constexpr char kText[] =",
    ]
    offsets = []
    at = 0
    for sequence, name in table:
        sequence_bytes = len(text_of(sequence).encode("utf-8"))
        name_bytes = len(name.encode("utf-8"))
        offsets.append((at, sequence_bytes, at + sequence_bytes, name_bytes))
        at += sequence_bytes + name_bytes
        out.append("    %s %s" % (cpp_string(text_of(sequence)), cpp_string(name)))
    out[-1] += ";"
    out += [
        "",
        "struct PackedRow {",
        "    std::uint32_t sequence, sequence_size, name, name_size;",
        "};",
        "",
        "constexpr PackedRow kRows[] = {",
    ]
    for row in offsets:
        out.append("    {%d, %d, %d, %d}," % row)
    out.append("};")
    out.append("")
    for i, (_, _, aliases) in enumerate(groups):
        out.append("constexpr std::string_view kAliases%d[] = {%s};" % (i, ", ".join(cpp_string(a) for a in aliases)))
    out.append("")
    out.append("constexpr EmojiAliasGroup EMOJI_ALIAS_GROUPS[] = {")
    for i, (sequence, _, _) in enumerate(groups):
        out.append("    {%s, kAliases%d}," % (cpp_string(text_of(sequence)), i))
    out.append("};")
    out += [
        "",
        "}  // namespace",
        "",
        "std::span<const EmojiTableRow> emoji_table() {",
        "    static const std::vector<EmojiTableRow> table = [] {",
        "        const std::string_view text(kText, sizeof kText - 1);",
        "        std::vector<EmojiTableRow> rows;",
        "        rows.reserve(std::size(kRows));",
        "        for (const PackedRow& row : kRows) {",
        "            rows.push_back({text.substr(row.sequence, row.sequence_size), text.substr(row.name, row.name_size)});",
        "        }",
        "        return rows;",
        "    }();",
        "    return table;",
        "}",
        "std::span<const EmojiAliasGroup> emoji_alias_groups() { return EMOJI_ALIAS_GROUPS; }",
        "",
        "}  // namespace sorvanta::dictionary",
        "",
    ]
    with open(sys.argv[4] + ".tmp", "w", encoding="utf-8") as f:
        f.write("\n".join(out))

    os.replace(sys.argv[4] + ".tmp", sys.argv[4])


if __name__ == "__main__":
    main()
