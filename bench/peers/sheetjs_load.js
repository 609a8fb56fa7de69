// Reads the first sheet with SheetJS and visits every row.
const XLSX = require("xlsx");
const wb = XLSX.readFile(process.argv[2], { dense: true });
const rows = XLSX.utils.sheet_to_json(wb.Sheets[wb.SheetNames[0]], { header: 1, defval: "" });
console.log(rows.length);
