#!/usr/bin/python3
"""What the Windows smoke test reads from the Linux side (openpyxl, zipfile).

  smoke_check.py card WORKBOOK
      the card to study: sheet number, F8 presses from the first card,
      question number, answer, the next card's question number (tab-separated)
  smoke_check.py log LOGFILE QNO OK|NG [QNO OK|NG ...]
      the progress log holds exactly one line for each QNO, with its result
  smoke_check.py records DIR SHEET POSITION QNO
      the bookmark file's CURRENT row and the last-position file name the card
      shown last (POSITION in the deck, question number QNO) of SHEET
  smoke_check.py answer-log SAVED ORIGINAL SHEET QNO OK|NG
      the answer-log sheet of SAVED holds the record, and every other entry of
      the package is the original's, byte for byte
  smoke_check.py user-edit WORKBOOK
      changes a cell, as the user would in a spreadsheet program
  smoke_check.py history FILE QNO OK|NG [QNO OK|NG ...]
      the review history (SQLite, read by Python's own sqlite3 from a copy,
      so the running program's file is never opened here) holds exactly
      these reviews in this order, a memory state for each card reviewed,
      and passes PRAGMA integrity_check
  smoke_check.py resources EXE KEY=VALUE [KEY=VALUE ...]
      the Windows program or installer EXE carries an icon with the sizes
      Windows shows (16 to 256 pixels) and version information whose strings
      have the values given (read from the PE file's resource section)

Exits 1 with the reason on standard error when a check fails.
"""
import os
import re
import shutil
import sqlite3
import struct
import sys
import tempfile
import zipfile

import openpyxl

ANSWER_LOG = "回答シート"
KEYS = ["source_sheet", "question_no", "judge", "question", "answer", "subject",
        "mistakes", "consecutive_ok", "last_miss", "last_ok"]
TIMESTAMP = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$")
# What a save may rewrite besides the answer-log sheet: the workbook part and
# its relationships (a new sheet), the content types and the sheet list of
# the application properties. calcChain.xml may go when a formula is removed.
REWRITABLE = {"xl/workbook.xml", "xl/_rels/workbook.xml.rels", "[Content_Types].xml",
              "docProps/app.xml"}
DROPPABLE = {"xl/calcChain.xml"}


def fail(message):
    sys.stderr.write("smoke: FAILED: " + message + "\n")
    sys.exit(1)


def text(value):
    if value is None:
        return ""
    if isinstance(value, float) and value.is_integer():
        value = int(value)
    return str(value).strip()


def question_sheets(book):
    return [(i, ws) for i, ws in enumerate(book.worksheets)
            if ws.title != ANSWER_LOG and not ws.title.startswith("＜データ＞")]


def cards(ws):
    """The sheet's cards in order: (question_no, question, answer, question image)."""
    out = []
    ordinal = 0
    for row in ws.iter_rows(min_row=2, max_col=10, values_only=True):
        cells = [text(v) for v in row] + [""] * (10 - len(row))
        if not any(cells):
            continue
        ordinal += 1
        if not cells[1]:
            continue
        out.append((cells[0] or str(ordinal), cells[1], cells[2], cells[3]))
    return out


def find_card(book, qno_wanted=None, sheet_wanted=None):
    for index, ws in question_sheets(book):
        if sheet_wanted is not None and ws.title != sheet_wanted:
            continue
        for step, card in enumerate(cards(ws)):
            if qno_wanted is not None and card[0] == qno_wanted:
                return index, ws.title, step, card
    return None


def cmd_card(path):
    # A card whose answer xdotool can type (ASCII), that shows a picture and
    # is followed by another card (judged wrong next, so that the progress log
    # is rewritten): Japanese cannot be typed into Wine without an input method.
    book = openpyxl.load_workbook(path, read_only=True)
    fallback = None
    for index, ws in question_sheets(book):
        deck = cards(ws)
        for step, (qno, _question, answer, image) in enumerate(deck[:-1]):
            if not answer or not answer.isascii() or not answer.isprintable():
                continue
            line = f"{index}\t{step}\t{qno}\t{answer}\t{deck[step + 1][0]}"
            if image:
                print(line)
                return
            if fallback is None:
                fallback = line
    if fallback is None:
        fail(f"{path}: no card has an answer that can be typed in ASCII")
    print(fallback)


def cmd_log(path, *pairs):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        fail(f"no progress log {path}: {e}")
    try:
        lines = data.decode("utf-8").split("\n")
    except UnicodeDecodeError:
        fail(f"{path} is not UTF-8")
    if data.startswith(b"\xef\xbb\xbf"):
        fail(f"{path} begins with a byte-order mark")
    if not data.endswith(b"\n") or b"\r" in data:
        fail(f"{path}: every line must end with a single line feed: {data!r}")
    for qno, result in zip(pairs[::2], pairs[1::2]):
        mine = [line.split("\t") for line in lines if line.split("\t")[1:2] == [qno]]
        if len(mine) != 1:
            fail(f"{path}: expected one line for {qno}, found {len(mine)}: {data.decode()!r}")
        fields = mine[0]
        if len(fields) != 4 or not TIMESTAMP.match(fields[0]) or fields[2] != result or not fields[3]:
            fail(f"{path}: the line for {qno} should be <time>\\t{qno}\\t{result}\\t<digest>: {fields!r}")
        print(f"progress log: {fields!r}")


def read_csv(path):
    import csv
    try:
        with open(path, encoding="utf-8", newline="") as f:
            return list(csv.reader(f))
    except (OSError, UnicodeDecodeError) as e:
        fail(f"cannot read {path}: {e}")


def cmd_records(folder, sheet, position, qno):
    shiori = read_csv(folder + "/RodevEzoreShiori.dat")
    current = [r for r in shiori if r[:1] == ["CURRENT"]]
    if len(current) != 1 or current[0][2:4] != [sheet, position]:
        fail(f"RodevEzoreShiori.dat should hold CURRENT,<workbook>,{sheet},{position} "
             f"(the card shown last): {shiori!r}")
    last = [r for r in read_csv(folder + "/RodevEzoreLastPosition.dat") if r[1:2] == [sheet]]
    if len(last) != 1 or last[0][2] != qno or not TIMESTAMP.match(last[0][3]):
        fail(f"RodevEzoreLastPosition.dat should hold <workbook>,{sheet},{qno},<time>: {last!r}")
    print(f"records: position {position}, last shown {qno}")


def sheet_part(path, name):
    """The package entry of the sheet called name (through the workbook's relationships)."""
    with zipfile.ZipFile(path) as z:
        import xml.etree.ElementTree as ET
        ns = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
              "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
              "p": "http://schemas.openxmlformats.org/package/2006/relationships"}
        wb = ET.fromstring(z.read("xl/workbook.xml"))
        rels = ET.fromstring(z.read("xl/_rels/workbook.xml.rels"))
        targets = {r.get("Id"): r.get("Target") for r in rels.findall("p:Relationship", ns)}
        for s in wb.find("m:sheets", ns).findall("m:sheet", ns):
            if s.get("name") == name:
                target = targets[s.get("{%s}id" % ns["r"])]
                return target.lstrip("/") if target.startswith("/") else "xl/" + target
    return None


def raw_entry(path, info):
    """The stored (compressed) bytes of an entry, as they lie in the file."""
    with open(path, "rb") as f:
        f.seek(info.header_offset)
        header = f.read(30)
        if header[:4] != b"PK\x03\x04":
            fail(f"{path}: {info.filename}: no local header")
        name_len, extra_len = struct.unpack("<HH", header[26:30])
        f.seek(info.header_offset + 30 + name_len + extra_len)
        return f.read(info.compress_size)


def cmd_answer_log(saved, original, sheet, qno, result):
    try:
        book = openpyxl.load_workbook(saved)
    except Exception as e:  # noqa: BLE001 - any failure to read is the finding
        fail(f"openpyxl cannot read the saved workbook {saved}: {e}")
    before = openpyxl.load_workbook(original, read_only=True)
    expected_sheets = [ws.title for ws in before.worksheets]
    if ANSWER_LOG not in expected_sheets:
        expected_sheets.append(ANSWER_LOG)
    if book.sheetnames != expected_sheets:
        fail(f"sheets after the save {book.sheetnames}, expected {expected_sheets}")
    found = find_card(before, qno_wanted=qno, sheet_wanted=sheet)
    if found is None:
        fail(f"no card {qno} in the sheet {sheet} of {original}")
    _, _, _, (_, question, answer, _) = found

    ws = book[ANSWER_LOG]
    keys = [ws.cell(row=1, column=c).value for c in range(1, 11)]
    if keys != KEYS:
        fail(f"{ANSWER_LOG} row 1 is {keys}, expected {KEYS}")
    records = [[ws.cell(row=r, column=c).value for c in range(1, 11)]
               for r in range(3, ws.max_row + 1)]
    mine = [r for r in records if r[0] == sheet and r[1] == qno]
    if len(mine) != 1:
        fail(f"{ANSWER_LOG}: expected one record for {sheet} {qno}, found {records!r}")
    r = mine[0]
    ok = result == "OK"
    want_judge, want_mistakes, want_run = ("○", 0, 1) if ok else ("×", 1, 0)
    stamp, empty = (r[9], r[8]) if ok else (r[8], r[9])
    if (r[2] != want_judge or text(r[3]) != question or text(r[4]) != answer
            or r[6] != want_mistakes or r[7] != want_run or empty is not None
            or not isinstance(stamp, str) or not TIMESTAMP.match(stamp)):
        fail(f"{ANSWER_LOG}: the record for {sheet} {qno} is {r!r}")
    print(f"answer log: {r!r}")

    # The package: every entry but the answer-log sheet and the parts a new
    # sheet touches is the original's, with the same stored bytes and CRC.
    log_part = sheet_part(saved, ANSWER_LOG)
    old_log_part = sheet_part(original, ANSWER_LOG)
    with zipfile.ZipFile(original) as zo, zipfile.ZipFile(saved) as zs:
        old = {i.filename: i for i in zo.infolist()}
        new = {i.filename: i for i in zs.infolist()}
        if len(old) != len(zo.infolist()) or len(new) != len(zs.infolist()):
            fail("a package names one entry twice")
        changeable = REWRITABLE | {log_part, old_log_part}
        for name, info in old.items():
            if name in changeable:
                continue
            if name not in new:
                if name in DROPPABLE:
                    continue
                fail(f"the save dropped the entry {name}")
            other = new[name]
            if (other.CRC != info.CRC or other.compress_type != info.compress_type
                    or other.file_size != info.file_size
                    or raw_entry(saved, other) != raw_entry(original, info)):
                fail(f"the save changed the entry {name}, which it must copy byte for byte")
        extra = set(new) - set(old) - {log_part}
        if extra:
            fail(f"the save added entries {sorted(extra)}")
        kept = [n for n in zo.namelist() if n in new]
        if [n for n in zs.namelist() if n in old] != kept:
            fail("the save reordered the workbook's entries")
        if zs.testzip() is not None:
            fail(f"{saved}: an entry fails its CRC")
        copied = len([n for n in kept if n not in changeable])
        print(f"package: {copied} entries copied byte for byte, "
              f"{len(new) - copied} rewritten or added ({log_part})")


def cmd_user_edit(path):
    book = openpyxl.load_workbook(path)
    ws = question_sheets(book)[0][1]
    ws.cell(row=1, column=12).value = "利用者のメモ"
    book.save(path)


RT_ICON, RT_GROUP_ICON, RT_VERSION = 3, 14, 16


def pe_resources(path):
    """{type: {name: [data bytes of each language]}} of a PE file's resource section."""
    data = open(path, "rb").read()
    if data[:2] != b"MZ":
        fail(f"{path} is not a Windows program")
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        fail(f"{path} has no PE header")
    sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    rsrc_rva, rsrc_size = struct.unpack_from("<II", data, directories + 2 * 8)
    if not rsrc_size:
        fail(f"{path} has no resources")
    table = optional + optional_size
    for i in range(sections):
        _name, vsize, va, raw_size, raw = struct.unpack_from("<8sIIII", data, table + 40 * i)
        if va <= rsrc_rva < va + max(vsize, raw_size):
            base = raw + rsrc_rva - va
            break
    else:
        fail(f"{path}: no section holds the resources")

    def entries(offset):
        named, ids = struct.unpack_from("<12xHH", data, base + offset)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + offset + 16 + 8 * i)
            if name & 0x80000000:
                length = struct.unpack_from("<H", data, base + (name & 0x7FFFFFFF))[0]
                start = base + (name & 0x7FFFFFFF) + 2
                name = data[start:start + 2 * length].decode("utf-16-le")
            yield name, target

    out = {}
    for kind, t in entries(0):
        for name, n in entries(t & 0x7FFFFFFF):
            for _lang, leaf in entries(n & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", data, base + leaf)
                start = base + rva - rsrc_rva
                out.setdefault(kind, {}).setdefault(name, []).append(data[start:start + size])
    return out


def version_strings(block):
    """The strings of a VS_VERSIONINFO resource's StringFileInfo tables."""
    strings = {}

    def walk(offset, end, depth):
        while offset + 6 <= end:
            length, value_length, kind = struct.unpack_from("<HHH", block, offset)
            if length == 0:
                break
            key_end = offset + 6
            while block[key_end:key_end + 2] != b"\0\0":
                key_end += 2
            key = block[offset + 6:key_end].decode("utf-16-le")
            value = (key_end + 2 + 3) & ~3
            if depth == 3 and kind == 1:
                strings[key] = block[value:value + 2 * value_length].decode("utf-16-le").rstrip("\0")
            elif depth == 0:
                walk((value + value_length + 3) & ~3, offset + length, 1)
            elif key == "StringFileInfo" or depth == 2:
                walk(value, offset + length, depth + 1)
            offset = (offset + length + 3) & ~3

    walk(0, len(block), 0)
    return strings


def cmd_resources(path, *expected):
    resources = pe_resources(path)
    groups = resources.get(RT_GROUP_ICON, {})
    if not groups or not resources.get(RT_ICON):
        fail(f"{path} carries no icon")
    sizes = set()
    for group in next(iter(groups.values())):
        count = struct.unpack_from("<H", group, 4)[0]
        for i in range(count):
            width = group[6 + 14 * i]
            sizes.add(width or 256)
    if not {16, 32, 48, 256} <= sizes:
        fail(f"{path}: the icon has the sizes {sorted(sizes)}, not 16, 32, 48 and 256")
    versions = resources.get(RT_VERSION, {})
    if not versions:
        fail(f"{path} carries no version information")
    strings = version_strings(next(iter(versions.values()))[0])
    for pair in expected:
        key, value = pair.split("=", 1)
        if strings.get(key) != value:
            fail(f"{path}: the version information's {key} is {strings.get(key)!r}, not {value!r} "
                 f"(all of it: {strings!r})")
    print(f"resources of {path}: icon sizes {sorted(sizes)}, version {strings!r}")


def cmd_history(path, *pairs):
    if not os.path.isfile(path):
        beside = sorted(os.listdir(os.path.dirname(path))) if os.path.isdir(os.path.dirname(path)) else []
        fail(f"no review history {path} (beside it: {beside})")
    expected = [(pairs[i], pairs[i + 1] == "OK") for i in range(0, len(pairs), 2)]
    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, "history.sqlite3")
        shutil.copyfile(path, copy)
        # Committed reviews may still be in the log only: it is copied too.
        if os.path.isfile(path + "-wal"):
            shutil.copyfile(path + "-wal", copy + "-wal")
        db = sqlite3.connect(copy)
        try:
            check = db.execute("PRAGMA integrity_check").fetchall()
            if check != [("ok",)]:
                fail(f"{path}: integrity_check says {check!r}")
            reviews = [(qno, bool(ok)) for qno, ok in
                       db.execute("SELECT question_no, is_ok FROM reviews ORDER BY id")]
            states = dict(db.execute("SELECT question_no, reviews FROM cards"))
        finally:
            db.close()
    if reviews != expected:
        fail(f"{path}: the reviews are {reviews!r}, not {expected!r}")
    counts = {}
    for qno, _ in expected:
        counts[qno] = counts.get(qno, 0) + 1
    if states != counts:
        fail(f"{path}: the cards' review counts are {states!r}, not {counts!r}")
    print(f"history {path}: {len(reviews)} review(s) {reviews!r}, integrity ok")


def main(argv):
    commands = {"card": (cmd_card, 1), "log": (cmd_log, 3), "records": (cmd_records, 4),
                "answer-log": (cmd_answer_log, 5), "user-edit": (cmd_user_edit, 1),
                "resources": (cmd_resources, 1), "history": (cmd_history, 3)}
    count = len(argv) - 2
    open_ended = ("log", "resources", "history")
    if (len(argv) < 2 or argv[1] not in commands or count < commands[argv[1]][1]
            or (argv[1] not in open_ended and count != commands[argv[1]][1])
            or (argv[1] in ("log", "history") and count % 2 != 1)):
        sys.stderr.write(__doc__)
        return 2
    commands[argv[1]][0](*argv[2:])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
