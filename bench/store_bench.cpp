// The enrolment store: bulk enrolment of templates (batched transactions) into SQLite and
// PostgreSQL, loading stored templates into a prepared gallery, and identify end to end over the
// loaded store. Entries are jittered copies of 1,000 generated fingers, as in gallery_bench.
// SQLite files go to a temporary folder; PostgreSQL is a throwaway server started on first use
// (as in the tests, with fsync off). ORU_BENCH_POSTGRES, when set, names a database of another
// server for the bulk enrolment instead (each run adds identities of its own).
//
// The million-record cases take a few minutes and several GB: they run only when a filter names
// them (--benchmark_filter=Million).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/default_cases_main.h"
#include "bench/generated_fingers.h"
#include "store/enrolment_store.h"
#include "store/store_search.h"
#include "tests/store/postgres_server.h"

namespace {

namespace fs = std::filesystem;
using oru::bench::Point;

constexpr std::size_t kFingers = 1000;
constexpr std::size_t kBatch = 1000;

oru::store::Template JitteredTemplate(std::mt19937& random, const std::vector<Point>& finger) {
  const oru::bench::Template encoded = oru::bench::Jittered(random, finger);
  oru::store::Template feature{};
  std::copy(encoded.begin(), encoded.end(), feature.begin());
  return feature;
}

class Generator {
 public:
  explicit Generator(std::string prefix = "finger-")
      : prefix_(std::move(prefix)), random_(2026), fingers_(kFingers) {
    for (auto& finger : fingers_) {
      finger = oru::bench::RandomFinger(random_, 30 + static_cast<int>(random_() % 13));
    }
  }
  // `count` impressions of identities PREFIX + N, impression numbers from `first`.
  std::vector<oru::store::Impression> Batch(std::size_t count, int first) {
    std::vector<oru::store::Impression> batch;
    batch.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t finger = random_() % kFingers;
      batch.push_back({prefix_ + std::to_string(finger), 0, first + static_cast<int>(i),
                       JitteredTemplate(random_, fingers_[finger]), "bench"});
    }
    return batch;
  }
  oru::store::Template Probe() { return JitteredTemplate(random_, fingers_[0]); }

 private:
  std::string prefix_;
  std::mt19937 random_;
  std::vector<std::vector<Point>> fingers_;
};

class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "oru-store-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~Folder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

oru::store::testing::PostgresServer& Server() {
  static oru::store::testing::PostgresServer server;
  return server;
}

std::string NewStoreUrl(bool postgres, const Folder& folder, const std::string& name) {
  if (!postgres) return (folder.path() / (name + ".sqlite")).string();
  return Server().CreateDatabase();
}

// Enrols batches of 1,000 templates, one transaction each.
void BulkEnrol(benchmark::State& state, bool postgres) {
  Folder folder;
  static int runs = 0;
  const char* configured = std::getenv("ORU_BENCH_POSTGRES");
  const bool elsewhere = postgres && configured != nullptr && *configured != '\0';
  const auto store =
      oru::store::OpenStore(elsewhere ? configured : NewStoreUrl(postgres, folder, "bulk"));
  Generator generator("run-" + std::to_string(getpid()) + "-" + std::to_string(++runs) + "-");
  int next = 1;
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<oru::store::Impression> batch = generator.Batch(kBatch, next);
    next += static_cast<int>(kBatch);
    state.ResumeTiming();
    store->Enrol(batch);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kBatch));
}

void BM_SqliteBulkEnrol(benchmark::State& state) { BulkEnrol(state, false); }
void BM_PostgresBulkEnrol(benchmark::State& state) { BulkEnrol(state, true); }
BENCHMARK(BM_SqliteBulkEnrol)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PostgresBulkEnrol)->Unit(benchmark::kMillisecond)->UseRealTime();

long PeakResidentKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Fills a store with state.range(0) records, then loads it into a prepared gallery on every
// allowed CPU (timed) and reports the search of one probe over it, end to end, and memory.
void LoadAndIdentify(benchmark::State& state, bool postgres, const std::string& name) {
  const auto count = static_cast<std::size_t>(state.range(0));
  Folder folder;
  const std::string url = NewStoreUrl(postgres, folder, name);
  {
    const auto store = oru::store::OpenStore(url);
    Generator generator;
    for (std::size_t done = 0; done < count; done += 10 * kBatch) {
      store->Enrol(
          generator.Batch(std::min(10 * kBatch, count - done), static_cast<int>(done) + 1));
    }
  }
  Generator generator;
  const oru::store::Template probe = generator.Probe();
  const auto store = oru::store::OpenStore(url);
  double search_seconds = 0;
  const long resident_before = PeakResidentKilobytes();
  std::size_t searched = 0;
  for (auto _ : state) {
    const oru::store::StoreGallery gallery(*store, 0);
    state.PauseTiming();
    const auto start = std::chrono::steady_clock::now();
    const oru::store::IdentifyAnswer answer = gallery.Identify(
        std::span<const uint8_t, oru::kTemplateBytes>(probe.data(), oru::kTemplateBytes),
        {.top = 5});
    search_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    searched = answer.searched;
    benchmark::DoNotOptimize(answer.best_score);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
  state.counters["identify_s"] = search_seconds / static_cast<double>(state.iterations());
  state.counters["searched"] = static_cast<double>(searched);
  state.counters["prepared_entry_bytes"] = oru::match::Gallery::kEntryBytes;
  state.counters["key_bytes"] = sizeof(oru::store::RecordKey);
  state.counters["peak_rss_growth_kB"] =
      static_cast<double>(PeakResidentKilobytes() - resident_before);
  if (!postgres) {
    state.counters["file_bytes_per_record"] =
        static_cast<double>(fs::file_size(folder.path() / (name + ".sqlite"))) /
        static_cast<double>(count);
  }
}

void BM_SqliteLoadAndIdentify(benchmark::State& state) { LoadAndIdentify(state, false, "load"); }
void BM_PostgresLoadAndIdentify(benchmark::State& state) { LoadAndIdentify(state, true, "load"); }
BENCHMARK(BM_SqliteLoadAndIdentify)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PostgresLoadAndIdentify)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SqliteLoadAndIdentifyMillion(benchmark::State& state) {
  LoadAndIdentify(state, false, "million");
}
void BM_PostgresLoadAndIdentifyMillion(benchmark::State& state) {
  LoadAndIdentify(state, true, "million");
}
BENCHMARK(BM_SqliteLoadAndIdentifyMillion)
    ->Arg(1'000'000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_PostgresLoadAndIdentifyMillion)
    ->Arg(1'000'000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return oru::bench::RunDefaultCases(argc, argv); }
