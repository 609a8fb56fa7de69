#!/usr/bin/env python3
"""The README's question-sheet table describes the demo deck as built: its
columns A to J, in order, carry the demo deck's header texts."""
import re
import sys

import openpyxl

readme, deck = sys.argv[1], sys.argv[2]
text = open(readme, encoding="utf-8").read()
section = text.split("## Your own deck", 1)[1].split("\n## ", 1)[0]
rows = re.findall(r"^\| ([A-J]) \| ([^|]+?) \|", section, re.M)
columns = [c for c, _ in rows]
if columns != list("ABCDEFGHIJ"):
    sys.exit(f"FAIL: README table lists columns {columns}, expected A to J")
documented = [h for _, h in rows]

book = openpyxl.load_workbook(deck, read_only=True)
for sheet in book.worksheets:
    header = [c for c in next(sheet.iter_rows(min_row=1, max_row=1, values_only=True))][:10]
    if header != documented:
        sys.exit(f"FAIL: sheet {sheet.title} has header {header}, README documents {documented}")
print(f"README documents the header of {len(book.worksheets)} demo sheets")
