#include "match/gallery.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>

#include "match/decode_template.h"
#include "match/neighbourhoods.h"
#include "match/rank_keys.h"

#if defined(__linux__)
#include <sched.h>
#endif

namespace oru::match {

namespace {

// A pool is never larger, so that a search's room for waiting entries, made for the most helpers,
// has a fixed size.
constexpr unsigned kMaxThreads = 256;

constexpr std::align_val_t kEntryAlignment{alignof(SecondTemplate)};
static_assert(std::is_trivially_destructible_v<SecondTemplate>,
              "a chunk is freed without ending its entries' lifetimes");

// Data that one thread writes while others read apart from it sits on a line of its own.
constexpr std::size_t kCacheLine = 64;

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

uint64_t RankKeyOf(const RankedEntry& entry) {
  return RankKey(entry.score, static_cast<std::size_t>(entry.index));
}

bool RanksBefore(const RankedEntry& a, const RankedEntry& b) { return RankKeyOf(a) > RankKeyOf(b); }

}  // namespace

unsigned AllowedCpuCount() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(CPU_COUNT(&set), 1);
#endif
  return std::max(std::thread::hardware_concurrency(), 1u);
}

// Work split into blocks that the calling thread and helping workers claim in turn.
struct Gallery::Job {
  virtual ~Job() = default;
  virtual void Block(std::size_t block) = 0;
  // Work that can only start once every block is done; each thread comes here after its last
  // block.
  virtual void AfterBlocks() {}

  void Work() {
    // Helpers are woken before the caller has decoded the probe, so that waking them overlaps
    // the decoding; then every thread builds parts of the probe's index, and all score once the
    // last part is built.
    while (!ready.load(std::memory_order_acquire)) {
      if (!BuildProbeIndex()) std::this_thread::yield();
    }
    for (;;) {
      const std::size_t block = next.fetch_add(1, std::memory_order_relaxed);
      if (block >= blocks) break;
      Block(block);
    }
    AfterBlocks();
  }

  // Set before the threads start and only read while they work.
  std::size_t blocks = 0;
  // A search's probe, decoded by the caller; whoever comes builds its minutiae's grids, one
  // minutia at a time, then once all are built the index, a run of rows at a time.
  MatcherContext* building = nullptr;
  ReferenceGrids* grids = nullptr;
  int index_parts = 0;
  const MatcherContext* probe = nullptr;  // set by Gallery::Run for searches
  // What the threads watch and take from lives on lines of its own, so that taking a block does
  // not evict what every thread reads for each block, nor the caller's own stack.
  alignas(kCacheLine) std::atomic<bool> ready{true};
  std::atomic<bool> decoded{false};
  alignas(kCacheLine) std::atomic<std::size_t> next{0};
  alignas(kCacheLine) std::atomic<int> next_grid{0};
  std::atomic<int> next_index_part{0};
  alignas(kCacheLine) std::atomic<int> grids_built{0};
  std::atomic<int> index_parts_built{0};
  // Workers that took one of the job's tickets and have left it; the job ends once all have.
  alignas(kCacheLine) std::atomic<unsigned> finished{0};

 private:
  // Builds one piece of the probe's index; false when none is left to take now.
  bool BuildProbeIndex() {
    if (!decoded.load(std::memory_order_acquire)) return false;
    const int minutiae = building->reference.count;
    if (next_grid.load(std::memory_order_relaxed) < minutiae) {
      const int minutia = next_grid.fetch_add(1, std::memory_order_relaxed);
      if (minutia < minutiae) {
        BuildGrid(building->reference, building->columns, minutia, (*grids)[minutia]);
        grids_built.fetch_add(1, std::memory_order_acq_rel);
        return true;
      }
    }
    if (grids_built.load(std::memory_order_acquire) < minutiae) return false;
    if (next_index_part.load(std::memory_order_relaxed) >= index_parts) return false;
    const int part = next_index_part.fetch_add(1, std::memory_order_relaxed);
    if (part >= index_parts) return false;
    IndexGrids(*grids, minutiae, part * kIndexRows / index_parts,
               (part + 1) * kIndexRows / index_parts, building->index);
    if (index_parts_built.fetch_add(1, std::memory_order_acq_rel) + 1 == index_parts) {
      building->prepared = true;
      ready.store(true, std::memory_order_release);
    }
    return true;
  }
};

// Worker threads kept for the gallery's life. A job posts tickets; each worker that takes one
// helps until the job's blocks are gone. Tickets are taken without a lock, so that the workers
// watching for the next search join it at once instead of queueing on a mutex. The caller works
// too, withdraws the tickets nobody took and returns once every worker that took one has left,
// so jobs can live on the caller's stack.
class Gallery::Workers {
 public:
  explicit Workers(unsigned count) : tickets_(static_cast<std::size_t>(count) * 4) {
    try {
      for (unsigned slot = 1; slot <= count; ++slot)
        threads_.emplace_back([this, slot] { Loop(slot); });
    } catch (const std::exception&) {
      // Fewer helpers than asked (no thread or no memory for one): searches still run, on the
      // threads that started.
    }
  }

  ~Workers() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  unsigned Count() const { return static_cast<unsigned>(threads_.size()); }

  // Runs `job` on the calling thread and up to `helpers` workers; `prepare` runs on the calling
  // thread once the workers are woken, and must leave job.ready set or job.decoded set with the
  // index parts to build.
  template <typename Prepare>
  void Run(Job& job, unsigned helpers, Prepare&& prepare) {
    unsigned posted = 0;
    bool sleepers = false;
    {
      // Posting is serialised with other posts and with workers going to sleep; taking is not.
      const std::lock_guard lock(mutex_);
      for (std::atomic<Job*>& ticket : tickets_) {
        if (posted == helpers) break;
        if (ticket.load(std::memory_order_relaxed) != nullptr) continue;
        ticket.store(&job, std::memory_order_release);
        ++posted;
      }
      // Counted once all are posted, since the watching workers read the count; a ticket taken
      // before may leave it below zero for a moment.
      open_tickets_.fetch_add(static_cast<int>(posted), std::memory_order_release);
      sleepers = sleepers_ > 0;
    }
    if (sleepers) wake_.notify_all();
    prepare();
    job.Work();
    unsigned withdrawn = 0;
    for (std::atomic<Job*>& ticket : tickets_) {
      Job* expected = &job;
      if (ticket.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) {
        open_tickets_.fetch_sub(1, std::memory_order_relaxed);
        ++withdrawn;
      }
    }
    // The workers that took a ticket finish their last blocks about now.
    const unsigned taken = posted - withdrawn;
    const auto done = [&job, taken] {
      return job.finished.load(std::memory_order_acquire) == taken;
    };
    if (WatchFor(done)) return;
    std::unique_lock lock(mutex_);
    waiting_callers_.fetch_add(1, std::memory_order_seq_cst);
    idle_.wait(lock, done);
    waiting_callers_.fetch_sub(1, std::memory_order_relaxed);
  }

 private:
  void Loop(unsigned slot) {
    for (;;) {
      Job* job = TakeTicket(slot);
      if (job == nullptr) {
        if (WatchFor([this] { return open_tickets_.load(std::memory_order_relaxed) > 0; })) {
          continue;
        }
        std::unique_lock lock(mutex_);
        ++sleepers_;
        wake_.wait(lock, [this] {
          return stopping_ || open_tickets_.load(std::memory_order_relaxed) > 0;
        });
        --sleepers_;
        if (stopping_) return;
        continue;
      }
      job->Work();
      // The job may end as soon as this is seen; only the workers' own members are used after.
      // Either this sees a caller that waits, or that caller sees the count before it waits.
      job->finished.fetch_add(1, std::memory_order_seq_cst);
      if (waiting_callers_.load(std::memory_order_seq_cst) > 0) {
        { const std::lock_guard lock(mutex_); }
        idle_.notify_all();
      }
    }
  }

  // A posted job whose ticket this thread took, or null when none is open. Tickets are posted
  // from the first slot on and each worker looks from its own slot on, so that workers joining
  // one search do not contend for the same ticket.
  Job* TakeTicket(unsigned slot) {
    if (open_tickets_.load(std::memory_order_acquire) <= 0) return nullptr;
    const std::size_t first = (slot - 1) % tickets_.size();
    for (std::size_t k = 0; k < tickets_.size(); ++k) {
      std::atomic<Job*>& ticket = tickets_[(first + k) % tickets_.size()];
      Job* job = ticket.load(std::memory_order_acquire);
      if (job != nullptr &&
          ticket.compare_exchange_strong(job, nullptr, std::memory_order_acq_rel)) {
        open_tickets_.fetch_sub(1, std::memory_order_relaxed);
        return job;
      }
    }
    return nullptr;
  }

  // Whether `seen` comes true within a short while, watched without sleeping. Searches tend to
  // follow one another, so a worker out of work watches for tickets before it sleeps and the next
  // search finds it awake; a search's caller watches for its helpers to leave.
  template <typename Condition>
  static bool WatchFor(Condition&& seen) {
    const auto until = std::chrono::steady_clock::now() + kWatchBeforeSleeping;
    do {
      for (int spin = 0; spin < kSpinsBetweenClockReads; ++spin) {
        if (seen()) return true;
        CpuRelax();
      }
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

  static constexpr auto kWatchBeforeSleeping = std::chrono::microseconds(200);
  static constexpr int kSpinsBetweenClockReads = 64;

  // Posted tickets: a slot holds the job it admits one worker to, null when free.
  std::vector<std::atomic<Job*>> tickets_;
  std::atomic<int> open_tickets_{0};
  std::atomic<int> waiting_callers_{0};
  std::mutex mutex_;  // guards posting, sleepers_ and stopping_
  std::condition_variable wake_;
  std::condition_variable idle_;
  int sleepers_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// A search over every entry, each scored in its block, in order, so that the best entries found
// bound the scores of those after them. Near the end of a search that several threads share, an
// entry that passes the quick screen waits instead, and once every block is done the waiting
// entries are scored in full, highest quick score first: the longest scores come first, so the
// threads finish together rather than behind one that took a long score last.
struct Gallery::SearchJob : Job {
  // The highest score that cannot matter for entry `index` (0: every score matters).
  virtual uint16_t NotAbove(std::size_t index) const = 0;
  virtual void Visit(std::size_t index, uint16_t score) = 0;

  void Block(std::size_t block) final {
    const std::size_t first = block * kBlockEntries;
    const std::size_t end = std::min(first + kBlockEntries, gallery->count_);
    const SecondTemplate* entries = gallery->EntriesFrom(first);
    const PreparedReference reference = ViewOf(*probe);
    for (std::size_t index = first; index < end; ++index) {
      const SecondTemplate& entry = entries[index - first];
      if (entry.minutiae.count == 0) {
        Visit(index, 0);
        continue;
      }
      if (block < wait_from) {
        Visit(index, ScreenedScore(reference, ViewOf(entry), max_rotation, NotAbove(index)));
        continue;
      }
      const uint16_t quick =
          QuickScreenScore(reference, ViewOf(entry), max_rotation, NotAbove(index));
      if (quick < kQuickScreenScore) {
        Visit(index, quick);
        continue;
      }
      // The room holds every entry of the blocks from wait_from on.
      waiting[waiting_count.fetch_add(1, std::memory_order_relaxed)] = RankKey(quick, index);
    }
    // The thread that ends the last block orders the waiting entries for all.
    if (blocks_done.fetch_add(1, std::memory_order_acq_rel) + 1 == blocks) {
      const auto ordered = waiting.first(waiting_count.load(std::memory_order_relaxed));
      std::sort(ordered.begin(), ordered.end(), std::greater<>());
      waiting_ordered.store(true, std::memory_order_release);
    }
  }

  void AfterBlocks() final {
    if (blocks == 0) return;  // an unusable probe or an empty gallery: nothing waits
    while (!waiting_ordered.load(std::memory_order_acquire)) CpuRelax();
    const std::size_t count = waiting_count.load(std::memory_order_relaxed);
    const PreparedReference reference = ViewOf(*probe);
    for (;;) {
      const std::size_t k = next_waiting.fetch_add(1, std::memory_order_relaxed);
      if (k >= count) return;
      const std::size_t index = IndexOfKey(waiting[k]);
      Visit(index, ScreenedFullScore(reference, ViewOf(*gallery->EntriesFrom(index)), max_rotation,
                                     NotAbove(index)));
    }
  }

  const Gallery* gallery = nullptr;
  uint16_t max_rotation = 0;
  std::span<uint64_t> waiting;  // set by Gallery::Run
  std::size_t wait_from = 0;    // the first block whose entries may wait
  alignas(kCacheLine) std::atomic<std::size_t> waiting_count{0};
  alignas(kCacheLine) std::atomic<std::size_t> blocks_done{0};
  std::atomic<bool> waiting_ordered{false};
  alignas(kCacheLine) std::atomic<std::size_t> next_waiting{0};
};

// A search's prepared probe (about 105 KB), with room for its minutiae's grids (about 108 KB)
// while threads build its index together, and for the entries that wait for a full score.
struct Gallery::ProbeBuffer {
  MatcherContext context;
  ReferenceGrids grids;
  // Room for every entry that may wait, with the most helpers a pool has.
  std::array<uint64_t, kMaxThreads * kWaitingBlocksPerHelper * kBlockEntries> waiting;
};

// Probe buffers: one per search running at once, made the first time that many searches overlap
// and reused after. The first is made with the gallery.
class Gallery::ProbeBuffers {
 public:
  ProbeBuffers() {
    owned_.push_back(std::make_unique<ProbeBuffer>());
    free_.reserve(1);
    free_.push_back(owned_.back().get());
  }

  // A free buffer; when none is free and no new one can be made, waits for one.
  ProbeBuffer& Take() {
    std::unique_lock lock(mutex_);
    if (free_.empty()) {
      try {
        auto buffer = std::make_unique<ProbeBuffer>();
        free_.reserve(owned_.size() + 1);  // so that Give never allocates
        owned_.push_back(std::move(buffer));
        return *owned_.back();
      } catch (const std::bad_alloc&) {
        returned_.wait(lock, [this] { return !free_.empty(); });
      }
    }
    ProbeBuffer& buffer = *free_.back();
    free_.pop_back();
    return buffer;
  }

  void Give(ProbeBuffer& buffer) {
    {
      const std::lock_guard lock(mutex_);
      free_.push_back(&buffer);
    }
    returned_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<std::unique_ptr<ProbeBuffer>> owned_;
  std::vector<ProbeBuffer*> free_;
};

void Gallery::ChunkFree::operator()(SecondTemplate* chunk) const {
  ::operator delete(chunk, kEntryAlignment);
}

Gallery::Gallery() : probes_(std::make_unique<ProbeBuffers>()) {}

Gallery::~Gallery() = default;

std::size_t Gallery::Count() const {
  const std::shared_lock lock(entries_mutex_);
  return count_;
}

int64_t Gallery::Add(std::span<const uint8_t> templates, std::size_t count, unsigned threads) {
  if (count > 0 && templates.size() < (count - 1) * kTemplateBufferBytes + kTemplateBytes) {
    return -2;
  }
  const std::unique_lock lock(entries_mutex_);
  const std::size_t first = count_;
  const std::size_t chunks_before = chunks_.size();
  const std::size_t needed = (first + count + kChunkEntries - 1) / kChunkEntries;
  try {
    if (workers_ == nullptr) {
      const unsigned helpers = std::min(AllowedCpuCount(), kMaxThreads) - 1;
      workers_ = std::make_unique<Workers>(helpers);
    }
    chunks_.reserve(needed);
    while (chunks_.size() < needed) {
      std::unique_ptr<SecondTemplate[], ChunkFree> chunk(static_cast<SecondTemplate*>(
          ::operator new(kChunkEntries * sizeof(SecondTemplate), kEntryAlignment)));
      chunks_.push_back(std::move(chunk));
    }
  } catch (const std::bad_alloc&) {
    chunks_.resize(chunks_before);
    return -1;
  }

  // Preparing is independent per entry: spread it over the workers in blocks of entries.
  struct PrepareJob final : Job {
    Gallery* gallery;
    const uint8_t* templates;
    std::size_t first, count;
    void Block(std::size_t block) override {
      const std::size_t begin = block * kBlockEntries;
      const std::size_t end = std::min(begin + kBlockEntries, count);
      for (std::size_t k = begin; k < end; ++k) {
        const std::size_t index = first + k;
        SecondTemplate& entry =
            *new (&gallery->chunks_[index / kChunkEntries][index % kChunkEntries]) SecondTemplate;
        const std::span<const uint8_t, kTemplateBytes> feature(templates + k * kTemplateBufferBytes,
                                                               kTemplateBytes);
        // An unusable template stays an entry of no minutiae.
        if (IsUsableTemplate(feature)) PrepareSecond(feature, entry);
      }
    }
  } job;
  job.gallery = this;
  job.templates = templates.data();
  job.first = first;
  job.count = count;
  job.blocks = (count + kBlockEntries - 1) / kBlockEntries;
  workers_->Run(job, Helpers(threads), [] {});
  count_ = first + count;
  return static_cast<int64_t>(first);
}

unsigned Gallery::Helpers(unsigned threads) const {
  if (workers_ == nullptr) return 0;
  return threads == 0 ? workers_->Count() : std::min(threads - 1, workers_->Count());
}

bool Gallery::Run(std::span<const uint8_t, kTemplateBytes> probe, uint16_t max_rotation,
                  unsigned threads, SearchJob& job) const {
  ProbeBuffer& buffer = probes_->Take();
  struct Returner {
    ProbeBuffers& buffers;
    ProbeBuffer& buffer;
    ~Returner() { buffers.Give(buffer); }
  } returner{*probes_, buffer};
  MatcherContext& context = buffer.context;
  job.probe = &context;
  job.gallery = this;
  job.max_rotation = max_rotation;
  job.waiting = buffer.waiting;
  job.blocks = (count_ + kBlockEntries - 1) / kBlockEntries;
  const unsigned helpers = Helpers(threads);
  if (helpers == 0 || job.blocks <= 1) {
    job.wait_from = job.blocks;  // one thread: nothing waits
    if (!PrepareReference(context, probe)) return false;
    job.Work();
    return true;
  }
  job.wait_from = job.blocks - std::min(job.blocks, std::size_t{helpers} * kWaitingBlocksPerHelper);
  bool usable = false;
  job.ready.store(false, std::memory_order_relaxed);
  job.building = &context;
  job.grids = &buffer.grids;
  job.index_parts = static_cast<int>(std::min<unsigned>(helpers + 1, kIndexRows));
  workers_->Run(job, helpers, [&] {
    usable = PrepareReferenceButIndex(context, probe);
    if (usable) {
      job.decoded.store(true, std::memory_order_release);
    } else {
      job.blocks = 0;
      job.ready.store(true, std::memory_order_release);
    }
  });
  return usable;
}

SearchResult Gallery::Search(std::span<const uint8_t, kTemplateBytes> probe, int16_t level,
                             uint16_t max_rotation, unsigned threads) const {
  const std::shared_lock lock(entries_mutex_);
  struct BestJob final : SearchJob {
    // The best entry so far as a rank key (0 before any entry scores): an entry ranks above it
    // with a higher score, or an equal one and a lower index.
    alignas(kCacheLine) std::atomic<uint64_t> best{0};
    uint16_t NotAbove(std::size_t index) const override {
      return ScoreNotAbove(best.load(std::memory_order_relaxed), index);
    }
    void Visit(std::size_t index, uint16_t score) override {
      if (score == 0) return;
      const uint64_t key = RankKey(score, index);
      uint64_t seen = best.load(std::memory_order_relaxed);
      while (key > seen && !best.compare_exchange_weak(seen, key, std::memory_order_relaxed)) {
      }
    }
  } job;
  SearchResult result;
  if (!Run(probe, max_rotation, threads, job)) return result;
  const uint64_t best = job.best.load(std::memory_order_relaxed);
  if (best != 0) result = {static_cast<int64_t>(IndexOfKey(best)), ScoreOfKey(best)};
  if (result.best_score < LevelThreshold(level)) result.index = -1;
  return result;
}

std::size_t Gallery::SearchTop(std::span<const uint8_t, kTemplateBytes> probe,
                               uint16_t max_rotation, unsigned threads,
                               std::span<RankedEntry> out) const {
  const std::shared_lock lock(entries_mutex_);
  // The output is a heap of the best so far, its worst entry on top; an entry that cannot enter
  // it is turned away without the lock.
  struct TopJob final : SearchJob {
    std::span<RankedEntry> heap;
    std::size_t size = 0;
    std::mutex mutex;
    alignas(kCacheLine) std::atomic<uint64_t> entry_key{0};  // a key must exceed this to enter
    // Once the heap is full, an entry must beat its worst entry to enter.
    uint16_t NotAbove(std::size_t index) const override {
      return ScoreNotAbove(entry_key.load(std::memory_order_relaxed), index);
    }
    void Visit(std::size_t index, uint16_t score) override {
      const RankedEntry entry{static_cast<int64_t>(index), score};
      const uint64_t key = RankKey(score, index);
      if (key <= entry_key.load(std::memory_order_relaxed)) return;
      const std::lock_guard hold(mutex);
      if (size < heap.size()) {
        heap[size++] = entry;
        const auto filled = heap.first(size);
        std::push_heap(filled.begin(), filled.end(), RanksBefore);
      } else if (RanksBefore(entry, heap.front())) {
        std::pop_heap(heap.begin(), heap.end(), RanksBefore);
        heap.back() = entry;
        std::push_heap(heap.begin(), heap.end(), RanksBefore);
      }
      if (size == heap.size()) {
        entry_key.store(RankKeyOf(heap.front()), std::memory_order_relaxed);
      }
    }
  } job;
  job.heap = out.first(std::min(out.size(), count_));
  if (job.heap.empty() || !Run(probe, max_rotation, threads, job)) return 0;
  const auto ranked = job.heap.first(job.size);
  std::sort(ranked.begin(), ranked.end(), RanksBefore);
  return job.size;
}

int64_t Gallery::Scores(std::span<const uint8_t, kTemplateBytes> probe, uint16_t max_rotation,
                        unsigned threads, std::span<uint16_t> out) const {
  const std::shared_lock lock(entries_mutex_);
  if (out.size() < count_) return kOutputTooShort;
  out = out.first(count_);
  std::fill(out.begin(), out.end(), uint16_t{0});
  struct ScoresJob final : SearchJob {
    std::span<uint16_t> out;
    uint16_t NotAbove(std::size_t) const override { return 0; }
    void Visit(std::size_t index, uint16_t score) override { out[index] = score; }
  } job;
  job.out = out;
  return Run(probe, max_rotation, threads, job) ? static_cast<int64_t>(count_) : kUnusableProbe;
}

}  // namespace oru::match
