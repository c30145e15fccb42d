#!/usr/bin/python3
"""Reference build of the snippet index in Python's standard library.

Usage: snippet_index_reference.py ENTRIES_JSON [RUNS]

ENTRIES_JSON is an array of {"trigger", "replacement", "aliases"} objects (the
enabled entries). Prints the sizes of snippets, phrases and word_map, the
largest word count, and the median build time over RUNS runs.
"""
import json
import statistics
import sys
import time
import unicodedata


def is_word_char(c):
    return c.isalpha() or unicodedata.category(c) in ("Nd", "Nl", "No")


def split_word_at_case_changes(run):
    pieces, start, previous_lower = [], 0, False
    for i, c in enumerate(run):
        if previous_lower and c.isupper():
            pieces.append(run[start:i].lower())
            start = i
        previous_lower = c.islower()
    if start < len(run):
        pieces.append(run[start:].lower())
    return pieces


def phrase_words(phrase):
    words, run = [], []
    n = len(phrase)
    for i, c in enumerate(phrase):
        if is_word_char(c):
            run.append(c)
        elif c == "'" and run and i + 1 < n and is_word_char(phrase[i + 1]):
            run.append(c)
        elif run:
            words.extend(split_word_at_case_changes("".join(run)))
            run = []
    if run:
        words.extend(split_word_at_case_changes("".join(run)))
    return words


def word_join_variants(words):
    n = len(words)
    variants = []
    if n <= 7:
        for mask in range(1, 1 << (n - 1)):
            pieces, current = [], words[0]
            for j in range(n - 1):
                if mask >> j & 1:
                    current += words[j + 1]
                else:
                    pieces.append(current)
                    current = words[j + 1]
            pieces.append(current)
            variants.append(tuple(pieces))
    else:
        for k in range(n - 1):
            variants.append(tuple(words[:k]) + (words[k] + words[k + 1],) + tuple(words[k + 2:]))
    return variants


def build(entries):
    snippets, phrases, word_map, max_words = [], [], {}, 0
    for i, entry in enumerate(entries):
        snippets.append((entry["trigger"], entry["replacement"]))
        for phrase in [entry["trigger"]] + entry["aliases"]:
            words = phrase_words(phrase)
            if not words:
                continue
            max_words = max(max_words, len(words))
            if len(words) >= 2:
                for variant in word_join_variants(words):
                    word_map.setdefault(variant, (phrase, i))
            word_map.setdefault(tuple(words), (phrase, i))
            phrases.append((phrase, i))
    phrases.sort(key=lambda p: -len(p[0].encode("utf-8")))
    return snippets, phrases, word_map, max_words


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        entries = json.load(f)
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    build(entries)
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        snippets, phrases, word_map, max_words = build(entries)
        times.append((time.perf_counter() - start) * 1000)
    print("snippets %d phrases %d word_map %d max_words %d median %.2f ms"
          % (len(snippets), len(phrases), len(word_map), max_words, statistics.median(times)))


if __name__ == "__main__":
    main()
