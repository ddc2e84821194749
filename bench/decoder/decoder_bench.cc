// The chunk commands' base64 decoder against GLib's, on what one chunk carries: 2 MiB of bytes,
// 2.67 MiB of base64 text. Throughput is counted in input (base64) bytes.
//
//   quarn-bench-decoder [--benchmark_* options] [--input-mib=N]
#include <benchmark/benchmark.h>
#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/glib_ptr.h"
#include "downloads/base64.h"

namespace {

std::size_t g_decoded_size = 2 * 1024 * 1024;

// Random bytes, encoded by GLib: what the page's btoa sends (standard alphabet, '=' padding).
const std::string& input() {
  static const std::string text = [] {
    std::mt19937_64 random(20261231);
    std::vector<std::uint8_t> bytes(g_decoded_size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    const base::GCharPtr encoded(g_base64_encode(bytes.data(), bytes.size()));
    return std::string(encoded.get());
  }();
  return text;
}

void BM_decode_base64(benchmark::State& state) {
  const std::string& text = input();
  for (auto _ : state) {
    auto decoded = quarn::decode_base64(text);
    if (!decoded || decoded->size() != g_decoded_size) {
      state.SkipWithError("decode_base64 failed");
      return;
    }
    benchmark::DoNotOptimize(decoded->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_g_base64_decode(benchmark::State& state) {
  const std::string& text = input();
  for (auto _ : state) {
    gsize length = 0;
    const base::GMallocPtr<guchar> decoded(g_base64_decode(text.c_str(), &length));
    if (length != g_decoded_size) {
      state.SkipWithError("g_base64_decode failed");
      return;
    }
    benchmark::DoNotOptimize(decoded.get());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_decode_base64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_g_base64_decode)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Our own option first, so Google Benchmark never sees it.
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    constexpr char kInput[] = "--input-mib=";
    if (i > 0 && std::strncmp(argv[i], kInput, sizeof kInput - 1) == 0) {
      const double mib = std::atof(argv[i] + sizeof kInput - 1);
      if (mib <= 0) {
        std::fprintf(stderr, "bad %s\n", argv[i]);
        return 2;
      }
      g_decoded_size = static_cast<std::size_t>(mib * 1024 * 1024);
      continue;
    }
    rest.push_back(argv[i]);
  }
  int rest_count = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(rest_count, rest.data())) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
