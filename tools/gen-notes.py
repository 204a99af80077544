#!/usr/bin/env python3
"""Writes the notes the search-scale benchmark imports and indexes: seeded, 40 to 100 words of
a 20-word vocabulary, 30 % of the words with a number from 0 to 9999 appended (so that a
numbered word such as "river1234" is rare and a bare word matches most notes).

usage: gen-notes.py SEED FIRST LAST DIR   (writes note-FIRST.txt .. note-LAST.txt into DIR)
"""
import os
import random
import sys

VOCABULARY = ["new", "york", "cats", "river", "winter", "meeting", "garden", "music", "coffee",
              "letter", "train", "morning", "paper", "window", "city", "dog", "light", "market",
              "stone", "bread"]


def note(rng):
    words = []
    for _ in range(rng.randint(40, 100)):
        word = VOCABULARY[rng.randrange(len(VOCABULARY))]
        if rng.random() < 0.3:
            word += str(rng.randrange(10000))
        words.append(word)
    return " ".join(words) + "\n"


def main():
    seed, first, last, folder = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    os.makedirs(folder, exist_ok=True)
    for i in range(first, last + 1):
        # Each note has its own stream, so a range gives the same notes however it is split.
        rng = random.Random(seed * 10_000_019 + i)
        with open(os.path.join(folder, f"note-{i:07d}.txt"), "w") as f:
            f.write(note(rng))


if __name__ == "__main__":
    main()
