// Streams the first sheet with ExcelJS's streaming reader and visits every row.
const ExcelJS = require("exceljs");
(async () => {
  const reader = new ExcelJS.stream.xlsx.WorkbookReader(process.argv[2], {
    sharedStrings: "cache",
    worksheets: "emit",
    styles: "ignore",
    hyperlinks: "ignore",
    entries: "emit",
  });
  let rows = 0;
  for await (const sheet of reader) {
    for await (const row of sheet) {
      if (row.values.length > 0) rows++;
    }
    break;
  }
  console.log(rows);
})();
