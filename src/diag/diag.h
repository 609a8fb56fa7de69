// Failures the program swallows on purpose (record keeping that shows nothing,
// a command that leaves the previous state) are reported here, so that a
// developer can see them; the user sees nothing more than before.
//
// The core layers have no window toolkit: they report to a sink that the
// program installs at start (the window's logging categories). Without a sink
// every report is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace rz::diag {

// The layer that swallowed the failure; each has a logging category of its own.
enum class Layer : std::uint8_t { fileio, text, config, xlsx, workbook, records, study, ui, app };
inline constexpr std::size_t kLayerCount = 9;

// "fileio", "text", ...: the last part of the layer's category name.
std::string_view layer_name(Layer layer) noexcept;

// Receives one line per swallowed failure. Called from any thread (the record
// writer reports from its own), so it must be thread-safe; it must not throw.
using Sink = void (*)(Layer layer, std::string_view message) noexcept;

// Installs `sink` (nullptr: reports are dropped). Safe to call at any time.
void set_sink(Sink sink) noexcept;

// Reports the exception being handled: call it from inside the catch handler
// that swallows it, once per failure. `where` names what failed in a few
// words; the report is "{where}: {what()}", or "{where}: unknown exception"
// for an exception that is no std::exception. Never throws.
void swallowed(Layer layer, std::string_view where) noexcept;

// Reports a failure that arrived as text (a reason already taken from the
// exception, such as a record write's outcome). Never throws.
void report(Layer layer, std::string_view message) noexcept;

}  // namespace rz::diag
