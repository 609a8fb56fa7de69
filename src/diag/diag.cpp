/*
 * Passes failure texts to one process-wide sink, an atomic function pointer that set_sink may swap
 * while other threads report.
 */
#include "diag/diag.h"

#include <array>
#include <atomic>
#include <exception>
#include <string>

namespace rz::diag {

namespace {

std::atomic<Sink> g_sink{nullptr};

// Indexed by the numeric value of Layer, so the order must follow the enum.
constexpr std::array<std::string_view, kLayerCount> kNames = {
    "fileio", "text", "config", "xlsx", "workbook", "records", "study", "ui", "app"};

}  // namespace

std::string_view layer_name(Layer layer) noexcept {
    const auto i = static_cast<std::size_t>(layer);
    return i < kNames.size() ? kNames[i] : std::string_view("unknown");
}

void set_sink(Sink sink) noexcept {
    g_sink.store(sink, std::memory_order_release);
}

void report(Layer layer, std::string_view message) noexcept {
    // Loaded once into a local, so a set_sink(nullptr) between test and call cannot lead to a null
    // call.
    if (const Sink sink = g_sink.load(std::memory_order_acquire)) sink(layer, message);
}

void swallowed(Layer layer, std::string_view where) noexcept {
    const Sink sink = g_sink.load(std::memory_order_acquire);
    if (sink == nullptr) return;
    try {
        std::string message(where);
        message += ": ";
        try {
            // Rethrown only to read its text: "disk full" caught while "saving" becomes "saving:
            // disk full".
            if (const std::exception_ptr current = std::current_exception()) {
                std::rethrow_exception(current);
            }
            message += "no exception";
        } catch (const std::exception& e) {
            message += e.what();
        } catch (...) {
            message += "unknown exception";
        }
        sink(layer, message);
    } catch (...) {
        // Out of memory for the text: the report is lost, nothing else.
        sink(layer, where);
    }
}

}  // namespace rz::diag
