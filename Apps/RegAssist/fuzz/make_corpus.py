#!/usr/bin/env python3
"""Writes the seed corpus of regedit4_fuzz: REGEDIT4 files with every value type, line
continuations, comments and CRLF line ends, and near-valid files whose lines each break
one rule (the export fixture of the tests is one more seed). The files go to
corpus/regedit4_fuzz beside this script."""
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))

SEEDS = {
    "all_types": "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Kovane\\Fuzz]\n"
                 "@=\"default\"\n\"Text\"=\"a \\\"quoted\\\" \\\\ text\"\n"
                 "\"Word\"=dword:0000002a\n\"Bytes\"=hex:01,02,ff\n"
                 "\"List\"=hex(7):61,00,62,00,00,00\n\"Strings\"=multi_sz:\"one\",\"two\"\n"
                 "\"NoStrings\"=multi_sz:\n",
    "continuations": "REGEDIT4\r\n[HKEY_CURRENT_USER\\A\\B]\r\n\"Long\"=hex:00,01,02,\\\r\n"
                     "      03,04,05,\\\n      06\n\"List\"=multi_sz:\"x\",\n  \"y\"\n",
    "comments_and_blanks": "regedit4 ; header\n\n; a comment\n\t [HKEY_USERS\\.Default] ; key\n"
                           "  \"v\"=dword:1 ; trailing\n\n[HKEY_CLASSES_ROOT\\\\x\\\\]\n@=hex:\n",
    "cp1252_text": b"REGEDIT4\n[HKEY_LOCAL_MACHINE\\Caf\xe9]\n\"Na\xefve\"=\"\x80\x9f\xff\"\n",
    "bad_lines": "REGEDIT4\n[HKEY_NOWHERE\\X]\n\"a\"=1\n[HKEY_LOCAL_MACHINE\\X\n\"b\"\n"
                 "[HKEY_LOCAL_MACHINE\\A\\\\B]\n\"c\"=dword:1\n[HKEY_LOCAL_MACHINE\\Ok]\n"
                 "\"d\"=hex:100\n\"e\"=hex:0g\n\"f\"=dword:xyz\n\"g\"=strange:1\n\"h\"=\"open\n"
                 "\"i\"=\"s\" extra\n\"j\"=hex(7):\n\"k\"=multi_sz:\"a\" \"b\"\n\"l\"=hex:01,\n"
                 "[HKEY_LOCAL_MACHINE\\Next]\n",
    "list_runs_into_key": "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"l\"=multi_sz:\"a\",\n"
                          "[HKEY_LOCAL_MACHINE\\B]\n\"m\"=dword:2\n",
    "nul_in_line": b"REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"n\"=\"a\x00b\"\n\"o\"=dword:3\n",
    "long_line": "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"p\"=\"" + "x" * 16400 + "\"\n\"q\"=dword:4\n",
    "no_header": "REGEDIT5\n[HKEY_LOCAL_MACHINE\\A]\n",
    "header_only": "REGEDIT4",
    "trailing_backslash": "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"r\"=hex:01,\\",
}

out = os.path.join(HERE, "corpus", "regedit4_fuzz")
os.makedirs(out, exist_ok=True)
for name, text in SEEDS.items():
    data = text if isinstance(text, bytes) else text.encode("latin-1")
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
shutil.copyfile(os.path.join(HERE, "..", "tests", "fixtures", "export_tree.reg"),
                os.path.join(out, "export_tree"))
