// Included first by scripts/check-paths in every file clang-query parses:
// clang 14 lacks the builtin that libstdc++ 12's std::source_location needs,
// and a file that does not parse would hide its conversions.
#pragma once
#include <source_location>
#if !__has_builtin(__builtin_source_location)
namespace std {
struct source_location {
    static constexpr source_location current() noexcept { return {}; }
    constexpr unsigned line() const noexcept { return 0; }
    constexpr unsigned column() const noexcept { return 0; }
    constexpr const char* file_name() const noexcept { return ""; }
    constexpr const char* function_name() const noexcept { return ""; }
};
}  // namespace std
#endif
