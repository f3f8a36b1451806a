#!/usr/bin/env python3
"""Every translation table that ships is complete against the English one.

Each file in the translations folder is judged on every key of en-US.json:
the key must be there with a non-empty text, the text must hold the same
placeholders (%1, %2, ...) as the English text, and it must not be the
English text left as it is, unless it is a word that language writes the
same (product names, "OK", units, loanwords); those are listed per
language in untranslated_allowed.json beside this test. A table that lands
later is judged by the same rules without any change here.

The QML pages also pass English text itself to the translator in place of
a key ("Settings", "Hides the window"); every such text must be a key of
the English table, or no language would be judged on it.
"""

import collections
import glob
import json
import os
import re
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
MODULE = os.path.dirname(HERE)
ROOT = os.path.normpath(os.path.join(MODULE, "..", "..", ".."))
TABLES = os.path.join(MODULE, "translations")
ENGLISH = "en-US.json"

# The file names the application loads, one per interface language.
LOADED_NAMES = {
    "en-US.json", "zh-CN.json", "zh-TW.json", "de-DE.json", "es-ES.json",
    "fr-FR.json", "id-ID.json", "it-IT.json", "ja-JP.json", "ko-KR.json",
    "pt-PT.json", "ru-RU.json", "th-TH.json", "tr-TR.json", "ms-MS.json",
    "hi-HI.json", "nl-NL.json", "vi-VI.json", "pl-PL.json", "ar-AR.json",
}

PLACEHOLDER = re.compile(r"%(\d+)")
LETTER = re.compile(r"[^\W\d_]")
# Translator calls of the QML with one literal argument.
QML_CALL = re.compile(r"""\b(?:crvTr|Str|qsTr)\s*\(\s*(?:"((?:[^"\\\n]|\\.)*)"|'((?:[^'\\\n]|\\.)*)')\s*\)""")


def load_pairs(path):
    """The members of a table, in file order, keeping repeated keys."""
    with open(path, encoding="utf-8") as f:
        return json.load(f, object_pairs_hook=list)


def load_table(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def placeholders(text):
    return collections.Counter(PLACEHOLDER.findall(text))


def shipped_files():
    return sorted(os.path.basename(p) for p in glob.glob(os.path.join(TABLES, "*.json")))


def report(faults, limit=40):
    lines = faults[:limit]
    if len(faults) > limit:
        lines.append("... and %d more" % (len(faults) - limit))
    return "\n".join(lines)


class TranslationFilesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.english = load_table(os.path.join(TABLES, ENGLISH))
        with open(os.path.join(HERE, "untranslated_allowed.json"), encoding="utf-8") as f:
            allowed = json.load(f)
        cls.allowed_everywhere = set(allowed.pop("*"))
        cls.allowed = {name: set(words) for name, words in allowed.items()}
        cls.languages = [n for n in shipped_files() if n != ENGLISH]

    def test_there_are_tables_to_judge(self):
        # A moved folder must not leave the other checks judging nothing.
        self.assertGreater(len(self.english), 500)
        self.assertIn("de-DE.json", self.languages)

    def test_every_file_is_one_the_application_loads(self):
        # A misnamed table ships but is never shown.
        for name in shipped_files():
            self.assertIn(name, LOADED_NAMES)

    def test_every_file_is_an_object_of_texts_without_repeated_keys(self):
        for name in shipped_files():
            with self.subTest(file=name):
                pairs = load_pairs(os.path.join(TABLES, name))
                self.assertIsInstance(pairs, list, "top level is not an object")
                repeated = [k for k, c in collections.Counter(k for k, _ in pairs).items() if c > 1]
                self.assertFalse(bool(repeated), "keys written twice (one text is lost)")
                not_text = [k for k, v in pairs if not isinstance(v, str) or not v.strip()]
                self.assertFalse(bool(not_text), "values that are not a non-empty text")

    def test_every_english_key_is_translated(self):
        for name in self.languages:
            with self.subTest(file=name):
                table = load_table(os.path.join(TABLES, name))
                missing = [k for k in self.english if not isinstance(table.get(k), str) or not table[k].strip()]
                self.assertFalse(bool(missing), "%s lacks %d keys:\n%s" % (name, len(missing), report(missing)))

    def test_placeholders_match_the_english_text(self):
        for name in self.languages:
            with self.subTest(file=name):
                table = load_table(os.path.join(TABLES, name))
                faults = []
                for key, text in self.english.items():
                    if not isinstance(table.get(key), str):
                        continue
                    if placeholders(table[key]) != placeholders(text):
                        faults.append("%s: %r vs English %r" % (key, table[key], text))
                self.assertFalse(bool(faults), "%s:\n%s" % (name, report(faults)))

    def test_no_text_is_left_in_english(self):
        for name in self.languages:
            with self.subTest(file=name):
                table = load_table(os.path.join(TABLES, name))
                allowed = self.allowed_everywhere | self.allowed.get(name, set())
                left = []
                for key, text in self.english.items():
                    if table.get(key) != text or not LETTER.search(text) or text in allowed:
                        continue
                    left.append("%s: %r" % (key, text))
                self.assertFalse(bool(left), "%s leaves %d texts in English:\n%s" % (name, len(left), report(left)))

    def test_allowed_lists_name_only_known_files(self):
        for name in self.allowed:
            self.assertIn(name, LOADED_NAMES)

    def test_english_texts_the_qml_passes_as_keys_are_in_the_english_table(self):
        missing = collections.defaultdict(list)
        for path in sorted(glob.glob(os.path.join(ROOT, "src", "**", "*.qml"), recursive=True)):
            if "/test/" in path:
                continue
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for m in QML_CALL.finditer(text):
                key = m.group(1) if m.group(1) is not None else m.group(2)
                if key and key not in self.english:
                    line = text.count("\n", 0, m.start()) + 1
                    missing[key].append("%s:%d" % (os.path.relpath(path, ROOT), line))
        self.assertFalse(bool(missing), "texts the QML shows that no language is judged on:\n%s" % "\n".join("%s (%s)" % (k, ", ".join(v)) for k, v in sorted(missing.items())))


if __name__ == "__main__":
    unittest.main()
