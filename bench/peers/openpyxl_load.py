# Reads the first sheet with openpyxl in read-only mode and visits every row.
import sys

import openpyxl

wb = openpyxl.load_workbook(sys.argv[1], read_only=True, data_only=True)
print(sum(1 for _ in wb.worksheets[0].iter_rows(values_only=True)))
