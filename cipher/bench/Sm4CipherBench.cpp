// Throughput of Sm4Cipher against OpenSSL's SM4-ECB used directly (one context, one update per
// buffer), and the ratio of the two per buffer size. The cipher copies a prepared context per call
// and pads the last block; on frame-sized buffers that should cost next to nothing.
#include "BenchFilter.h"
#include "Sm4Cipher.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

const unsigned char kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
// A 16 KiB frame, and the print filter's 409600-byte job block.
const int64_t kSizes[] = {16384, 409600};

Bytes randomBytes(int64_t n) {
    std::mt19937 gen(42);
    Bytes out(static_cast<size_t>(n));
    for (auto& b : out) {
        b = static_cast<unsigned char>(gen());
    }
    return out;
}

Bytes encrypted(const Sm4Cipher& cipher, const Bytes& plain) {
    int64_t size = 0;
    cipher.encrypt(plain.data(), static_cast<int64_t>(plain.size()), nullptr, &size);
    Bytes out(static_cast<size_t>(size));
    cipher.encrypt(plain.data(), static_cast<int64_t>(plain.size()), out.data(), &size);
    return out;
}

void Sm4CipherEncrypt(benchmark::State& state) {
    const int64_t len = state.range(0);
    const Sm4Cipher cipher(kKey);
    const Bytes in = randomBytes(len);
    Bytes out(static_cast<size_t>(len + Sm4Cipher::kBlockSize));
    int64_t outLen = 0;
    for (auto _ : state) {
        cipher.encrypt(in.data(), len, out.data(), &outLen);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * len);
}

void Sm4CipherDecrypt(benchmark::State& state) {
    const int64_t len = state.range(0);
    const Sm4Cipher cipher(kKey);
    const Bytes in = encrypted(cipher, randomBytes(len));
    Bytes out(in.size());
    int64_t outLen = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            cipher.decrypt(in.data(), static_cast<int64_t>(in.size()), out.data(), &outLen));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * len);
}

struct CtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

void rawEvp(benchmark::State& state, int encrypting) {
    const int len = static_cast<int>(state.range(0));
    std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> sm4(EVP_CIPHER_fetch(nullptr, "SM4-ECB", nullptr),
                                                                &EVP_CIPHER_free);
    std::unique_ptr<EVP_CIPHER_CTX, CtxDeleter> ctx(EVP_CIPHER_CTX_new());
    if (!sm4 || !ctx || EVP_CipherInit_ex2(ctx.get(), sm4.get(), kKey, nullptr, encrypting, nullptr) != 1) {
        state.SkipWithError("SM4-ECB is not available from OpenSSL");
        return;
    }
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    const Bytes in = randomBytes(len);
    Bytes out(static_cast<size_t>(len));
    int written = 0;
    for (auto _ : state) {
        EVP_CipherUpdate(ctx.get(), out.data(), &written, in.data(), len);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * len);
}

void RawEvpEncrypt(benchmark::State& state) {
    rawEvp(state, 1);
}
void RawEvpDecrypt(benchmark::State& state) {
    rawEvp(state, 0);
}

// The ratio uses the fastest CPU time of ten repetitions: other work on the machine only slows a run
// down, so the fastest one is the closest to the cipher's own cost.
double fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int64_t size : kSizes) {
        b->Arg(size);
    }
    b->MinTime(0.2)->Repetitions(10)->ComputeStatistics("min", fastest)->DisplayAggregatesOnly(true);
}

BENCHMARK(Sm4CipherEncrypt)->Apply(sizes);
BENCHMARK(RawEvpEncrypt)->Apply(sizes);
BENCHMARK(Sm4CipherDecrypt)->Apply(sizes);
BENCHMARK(RawEvpDecrypt)->Apply(sizes);

// Prints as usual and keeps each benchmark's fastest time per buffer for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min" && !run.error_occurred) {
                fastest_[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Throughput of ours over raw, i.e. raw time per buffer over ours; "-" when either did not run
    // (a filter that leaves one out), never a figure that was not measured.
    std::string ratio(const std::string& ours, const std::string& raw) const {
        const auto o = fastest_.find(ours);
        const auto r = fastest_.find(raw);
        if (o == fastest_.end() || r == fastest_.end() || o->second <= 0) {
            return "-";
        }
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", r->second / o->second);
        return text;
    }

private:
    std::map<std::string, double> fastest_;
};

} // namespace

int main(int argc, char** argv) {
    // A command line it cannot use, a filter that selects nothing included.
    if (const int status = initializeBenchmarks(&argc, argv); status >= 0) {
        return status;
    }
    RatioReporter reporter(isatty(fileno(stdout)) ? benchmark::ConsoleReporter::OO_Defaults
                                                  : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nthroughput ours/raw OpenSSL (1.00 = no overhead)\n%10s %10s %10s\n", "bytes", "encrypt",
                "decrypt");
    for (int64_t size : kSizes) {
        const std::string arg = "/" + std::to_string(size);
        std::printf("%10lld %10s %10s\n", static_cast<long long>(size),
                    reporter.ratio("Sm4CipherEncrypt" + arg, "RawEvpEncrypt" + arg).c_str(),
                    reporter.ratio("Sm4CipherDecrypt" + arg, "RawEvpDecrypt" + arg).c_str());
    }
    return 0;
}
