// An answer-log sheet held in memory: cells by (row, column), a cell with
// only a style counting as present, for the table logic without files.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "workbook/answer_log.h"

namespace rz::testing {

using workbook::LogCell;

// Every part of a cell in one line, for comparing cells in expectations.
inline std::string show(const LogCell& c) {
    return std::to_string(static_cast<int>(c.kind)) + "|" + c.text + "|" + c.raw + "|" +
           (c.style ? std::to_string(*c.style) : "-") + (c.has_formula ? "|f" : "");
}

inline LogCell text(std::string t) {
    LogCell c;
    c.kind = xlsx::CellKind::text;
    c.text = std::move(t);
    return c;
}
inline LogCell number(std::string lexical) {
    LogCell c;
    c.kind = xlsx::CellKind::number;
    c.text = lexical;
    c.raw = std::move(lexical);
    return c;
}
// A date as the reader shows it, with its serial as the lexical value.
inline LogCell date(std::string shown, std::string serial, std::uint32_t style = 1) {
    LogCell c;
    c.kind = xlsx::CellKind::date;
    c.text = std::move(shown);
    c.raw = std::move(serial);
    c.style = style;
    return c;
}
inline LogCell styled(LogCell c, std::uint32_t style) {
    c.style = style;
    return c;
}
inline LogCell style_only(std::uint32_t style) {
    LogCell c;
    c.style = style;
    return c;
}

class MemorySheet final : public workbook::LogSheet {
  public:
    std::map<std::pair<std::uint32_t, std::uint32_t>, LogCell> cells;
    int writes = 0;  // set_* and clear calls that reached the sheet

    // Puts a row of cells (row is 1-based; a default LogCell leaves the
    // column absent).
    void row(std::uint32_t r, const std::vector<LogCell>& values) {
        for (std::uint32_t c = 0; c < values.size(); ++c) {
            const LogCell& v = values[c];
            if (v.kind == xlsx::CellKind::empty && !v.style) continue;
            cells[{r, c}] = v;
        }
    }
    void keys(const std::vector<std::string>& ks) {
        std::vector<LogCell> v;
        for (const auto& k : ks) v.push_back(k.empty() ? LogCell{} : text(k));
        row(1, v);
    }
    std::string at(std::uint32_t r, std::uint32_t c) const {
        auto it = cells.find({r, c});
        return it == cells.end() ? std::string() : it->second.text;
    }

    std::uint32_t last_row() const override {
        return cells.empty() ? 0 : cells.rbegin()->first.first;
    }
    std::uint32_t last_column() const override {
        std::uint32_t n = 0;
        for (const auto& [rc, v] : cells) n = std::max(n, rc.second + 1);
        return n;
    }
    LogCell cell(std::uint32_t r, std::uint32_t c) const override {
        auto it = cells.find({r, c});
        return it == cells.end() ? LogCell{} : it->second;
    }
    std::vector<std::uint32_t> columns_in_row(std::uint32_t r) const override {
        std::vector<std::uint32_t> out;
        for (auto it = cells.lower_bound({r, 0}); it != cells.end() && it->first.first == r; ++it)
            out.push_back(it->first.second);
        return out;
    }
    void set_text(std::uint32_t r, std::uint32_t c, std::string_view t) override {
        ++writes;
        LogCell& v = cells[{r, c}];
        v.kind = xlsx::CellKind::text;
        v.text = std::string(t);
        v.raw.clear();
        v.has_formula = false;
    }
    void set_number(std::uint32_t r, std::uint32_t c, double value) override {
        ++writes;
        LogCell& v = cells[{r, c}];
        v.kind = xlsx::CellKind::number;
        v.text = std::to_string(static_cast<long long>(value));
        v.raw = v.text;
        v.has_formula = false;
    }
    void set_stored(std::uint32_t r, std::uint32_t c, const LogCell& value) override {
        ++writes;
        LogCell& v = cells[{r, c}];
        const auto style = v.style ? v.style : value.style;
        v = value;
        v.style = style;
        v.has_formula = false;
    }
    void clear(std::uint32_t r, std::uint32_t c) override {
        ++writes;
        auto it = cells.find({r, c});
        if (it == cells.end()) return;
        if (!it->second.style) {
            cells.erase(it);
            return;
        }
        it->second = style_only(*it->second.style);
    }
};

}  // namespace rz::testing
