// The deck key that files the bookmark and last-position records of one
// workbook sheet: absolute workbook path, "||", sheet name.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace rz::records {

// Text of the absolute, lexically normalised workbook path (a relative path is
// taken against the working directory), trimmed.
std::string workbook_path_text(const std::filesystem::path& excel_path);

// workbook_path_text(excel_path) + "||" + the trimmed sheet name. Both parts are
// trimmed because the record files are read back trimmed: a sheet named with a
// blank at its end must find its own records again.
std::string deck_key(const std::filesystem::path& excel_path, std::string_view sheet_name);

// The key of already-known path text and sheet name (both taken as they are).
std::string join_deck_key(std::string_view path_text, std::string_view sheet_name);

}  // namespace rz::records
