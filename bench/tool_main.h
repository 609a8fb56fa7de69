// The main of a benchmark binary that is also a small command-line tool (to
// make fixtures, or to run one operation as a whole process for the peer
// comparisons).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>

namespace rz::bench {

// `run_tool` returns non-zero when the arguments were a tool command it ran;
// otherwise Google Benchmark takes them. A tool that throws exits with 1.
inline int tool_main(int argc, char** argv, int (*run_tool)(int, char**)) {
    try {
        if (run_tool(argc, argv) != 0) return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace rz::bench
