#pragma once
// The command line of a Google Benchmark program, checked whole before any benchmark runs: besides
// the flags the library knows, the benchmarks that --benchmark_filter selects are counted first, so
// that a filter that is no regular expression, or that selects nothing, is refused as a command line
// the program cannot use rather than giving an empty run.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

// Counts the benchmarks of a run and declines it: nothing is measured.
class BenchmarkCounter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return false; }
    void ReportRuns(const std::vector<Run>&) override {}
};

// In place of benchmark::Initialize. Returns -1 when the benchmarks are to run; otherwise the exit
// status, 2, after saying on standard error what is wrong. --help prints the usage and exits 0.
inline int initializeBenchmarks(int* argc, char** argv) {
    // The count goes without the flags that write (--benchmark_out would make its file, and
    // --benchmark_list_tests print the list, before the filter is known to be usable); the whole
    // command line is read again once it is.
    std::vector<char*> counting;
    for (int i = 0; i < *argc; ++i) {
        const std::string argument = argv[i];
        if (i > 0 && (argument.rfind("--benchmark_out", 0) == 0 || argument.rfind("--benchmark_list_tests", 0) == 0)) {
            continue;
        }
        counting.push_back(argv[i]);
    }
    int countingArgc = static_cast<int>(counting.size());
    counting.push_back(nullptr);
    benchmark::Initialize(&countingArgc, counting.data());
    if (benchmark::ReportUnrecognizedArguments(countingArgc, counting.data())) {
        return 2;
    }
    BenchmarkCounter counter;
    const std::string filter = benchmark::GetBenchmarkFilter();
    if (benchmark::RunSpecifiedBenchmarks(&counter, filter) == 0) {
        std::fprintf(stderr,
                     "--benchmark_filter=%s selects no benchmark: it is not a regular expression, or matches "
                     "none of the names --benchmark_list_tests shows\n",
                     filter.c_str());
        return 2;
    }
    benchmark::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(*argc, argv)) {
        return 2;
    }
    return -1;
}
