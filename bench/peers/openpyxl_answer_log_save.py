#!/usr/bin/python3
"""The same F3 save done with openpyxl: load the workbook with its formatting,
update question NO of 問題集 in the answer-log sheet as the program does, save.

  openpyxl_answer_log_save.py FILE NO OK
"""
import datetime
import sys

import openpyxl


def main():
    path, no, ok = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
    wb = openpyxl.load_workbook(path)
    ws = wb["回答シート"]
    now = datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S")
    for row in ws.iter_rows(min_row=3):
        if str(row[0].value).strip() == "問題集" and str(row[1].value).strip() == no:
            row[2].value = "○" if ok else "×"
            row[3].value, row[4].value, row[5].value = "問題文（保存）", "解答（保存）", "民法"
            if ok:
                row[7].value = int(row[7].value or 0) + 1
                row[9].value = now
            else:
                row[6].value = int(row[6].value or 0) + 1
                row[7].value = 0
                row[8].value = now
            break
    else:
        raise SystemExit("record not found: " + no)
    wb.save(path)


if __name__ == "__main__":
    main()
