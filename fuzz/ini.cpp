// Fuzz target for the settings-file format: any bytes parse, the typed readers
// never fail, and the rewritten form reads back to the same document.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/ini.h"
#include "config/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto doc = rz::config::IniDocument::parse(text);

    rz::config::Settings s = rz::config::read_settings(doc);
    (void)s;
    for (const auto& section : doc.sections()) {
        for (const auto& e : section.entries) {
            (void)doc.get_bool(section.name, e.key, false);
            (void)doc.get_int(section.name, e.key, 0);
            (void)doc.get_float(section.name, e.key, 0.0);
        }
    }

    doc.set("ui", "window_width", "1000");
    const std::string written = doc.write();
    auto again = rz::config::IniDocument::parse(written);
    if (again.sections() != doc.sections() || !again.problems().empty()) std::abort();
    if (again.write() != written) std::abort();
    return 0;
}
