#!/usr/bin/env python3
"""Generate the pinyin-initial table of the 3,500 most common Chinese characters.

Source: the Unihan database that Debian's package "unicode-data" installs under
/usr/share/unicode. The candidates are the level-1 characters of GB 2312
(kGB0 rows 16 to 55, 3,755 characters) inside U+4E00..U+9F9F. They are ranked
by Unihan's kFrequency (1 = most frequent; characters without it rank last),
then by the total of their kHanyuPinlu counts (the Xiandai Hanyu Pinlu Cidian
frequencies, higher first), then by their GB 2312 position, and the first
3,500 are kept. The initial is
the first Latin letter of the character's first kMandarin reading with its
tone marks removed.

The output is a CSV file "FN_CHARCODE,FN_INITIAL", sorted by code point. The
build reads the committed CSV; this script is only needed to regenerate it.

Usage: gen_init3500.py [UNIHAN_DIR] > resources/comres/init3500.csv
"""
import bz2
import os
import sys
import unicodedata

COUNT = 3500
FIRST, LAST = 0x4E00, 0x9F9F


def read_field(path, field):
    values = {}
    opener = bz2.open if path.endswith(".bz2") else open
    with opener(path, "rt", encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            cp, name, value = line.rstrip("\n").split("\t", 2)
            if name == field:
                values[int(cp[2:], 16)] = value
    return values


def find(folder, stem):
    for name in (stem + ".txt", stem + ".txt.bz2"):
        path = os.path.join(folder, name)
        if os.path.exists(path):
            return path
    sys.exit("missing %s in %s (install the Debian package unicode-data)" % (stem, folder))


def pinlu_total(value):
    # "yī(32747) yí(1)": the counts of every reading added up.
    return sum(int(part[part.index("(") + 1:-1]) for part in value.split())


def initial_of(reading):
    plain = unicodedata.normalize("NFD", reading.split()[0])
    for ch in plain:
        if "a" <= ch.lower() <= "z":
            return ch.lower()
    raise ValueError("no Latin letter in reading %r" % reading)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"
    gb0 = read_field(find(folder, "Unihan_OtherMappings"), "kGB0")
    freq = read_field(find(folder, "Unihan_DictionaryLikeData"), "kFrequency")
    mandarin = read_field(find(folder, "Unihan_Readings"), "kMandarin")
    pinlu = read_field(find(folder, "Unihan_Readings"), "kHanyuPinlu")

    candidates = []
    for cp, pos in gb0.items():
        row = int(pos[:2])
        if 16 <= row <= 55 and FIRST <= cp <= LAST and cp in mandarin:
            candidates.append((int(freq.get(cp, 9)), -pinlu_total(pinlu.get(cp, "")), int(pos), cp))
    candidates.sort()
    if len(candidates) < COUNT:
        sys.exit("only %d candidates" % len(candidates))

    rows = sorted((cp, initial_of(mandarin[cp])) for *_, cp in candidates[:COUNT])
    out = sys.stdout
    out.write("FN_CHARCODE,FN_INITIAL\n")
    for cp, letter in rows:
        if letter in "iuv":
            sys.exit("unexpected initial %s for U+%04X" % (letter, cp))
        out.write("%d,%d\n" % (cp, ord(letter)))


if __name__ == "__main__":
    main()
