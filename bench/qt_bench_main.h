// The main of a window benchmark: a QApplication (offscreen unless a display
// or platform is given), then Google Benchmark.
#pragma once

#include <benchmark/benchmark.h>

#include <QApplication>

namespace rz::bench {

inline int qt_bench_main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace rz::bench
