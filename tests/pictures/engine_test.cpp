// The engine's rules on their own: thread counts, bands, bands whose thread
// cannot start, and the progress sequences RunRows reports.
#include "pictures/engine.h"

#include <atomic>
#include <thread>
#include <vector>

#include "hostbind/host_api.h"
#include "tests/support/host_test.h"

namespace pictures {
namespace {

using host::Owned;

TEST(FilterEngine, ThreadCountFollowsRowsHintAndProcessors) {
  const struct {
    int32_t rows, hint, autoThreads, processors, threads;
  } cases[] = {
      {15, 8, 2, 8, 1},  // under 16 rows: the calling thread
      {16, 8, 2, 8, 8},   {100, 1, 2, 8, 1},   {100, 20, 2, 1, 8},  // hints above 8 give 8
      {100, -5, 2, 4, 4}, {100, -1, 2, 16, 8},                      // negative: the machine
      {100, 0, 2, 1, 1},  {100, 0, 2, 4, 2},   {100, 0, 3, 4, 3},   // automatic
      {100, 7, 2, 1, 7},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ThreadCount(c.rows, c.hint, c.autoThreads, c.processors), c.threads)
        << c.rows << " rows, hint " << c.hint << ", auto " << c.autoThreads << ", " << c.processors
        << " processors";
}

TEST(FilterEngine, BandsSplitRowsEquallyWithTheRemainderLast) {
  const RowRange expected[] = {{0, 33, nullptr}, {33, 66, nullptr}, {66, 100, nullptr}};
  for (int32_t k = 0; k < 3; ++k) {
    const RowRange band = Band(k, 3, 100, nullptr);
    EXPECT_EQ(band.first, expected[k].first);
    EXPECT_EQ(band.end, expected[k].end);
  }
}

// A job whose worker counts how often each row was processed, and on which
// thread each row ran.
struct CountingJob {
  JobHead head;
  std::atomic<int>* counts;
  std::thread::id* threads;
};

uint32_t PICTURES_THREAD_CALL CountRows(void* argument) {
  const RowRange& range = *static_cast<RowRange*>(argument);
  auto& job = JobOf<CountingJob>(range);
  for (int32_t row = range.first; row < range.end; ++row) {
    job.counts[row].fetch_add(1);
    job.threads[row] = std::this_thread::get_id();
    CountRowDone(*range.job);
  }
  return 0;
}

// A row width that makes a job of 16 rows or more large enough for threads.
constexpr int32_t kWideRows = 1 << 20;

class EngineTest : public host::HostTest {
 protected:
  void SetUp() override {
    // This program's own copy of the binding resolves through the test's host.
    hostbind::SetResolver([](const char* name) { return host::Host::Current().Resolve(name); });
  }
  void TearDown() override {
    SetWorkerStartLimitForTesting(-1);
    hostbind::SetResolver(nullptr);
    HostTest::TearDown();
  }

  // Runs CountRows over rows rows of width pixels; every row must be done
  // exactly once. Gives the thread of each row.
  std::vector<std::thread::id> RunAndCheck(int32_t rows, int32_t hint, Ref handler = nullptr,
                                           int32_t width = kWideRows) {
    std::vector<std::atomic<int>> counts(rows > 0 ? rows : 1);
    std::vector<std::thread::id> threads(counts.size());
    CountingJob job{};
    job.head.width = width;
    job.head.rows = rows;
    job.head.hint = hint;
    job.head.progressHandler = handler;
    job.counts = counts.data();
    job.threads = threads.data();
    RunRows(&job.head, CountRows, 2);
    for (int32_t row = 0; row < rows; ++row) {
      EXPECT_EQ(counts[row].load(), 1) << "row " << row;
    }
    EXPECT_EQ(RowsDone(job.head), rows > 0 ? rows : 0);
    return threads;
  }

  std::vector<std::pair<int32_t, int32_t>> Calls(Ref recorder) {
    std::vector<std::pair<int32_t, int32_t>> calls;
    for (const host::ProgressCall& call : host.ProgressCalls(recorder))
      calls.emplace_back(call.value, call.total);
    return calls;
  }
};

TEST_F(EngineTest, BandsWhoseThreadCannotStartRunOnTheCallingThread) {
  for (int32_t limit : {0, 1, 3}) {
    SCOPED_TRACE(limit);
    SetWorkerStartLimitForTesting(limit);
    RunAndCheck(1000, 8);
    RunAndCheck(17, 5);
  }
}

TEST_F(EngineTest, SmallJobsRunTheirBandsHereAndReportAsAThreadedRun) {
  const auto here = std::this_thread::get_id();
  Owned recorder{host.NewProgressRecorder()};
  // 1000 rows of 4000 pixels: just under the size that gets threads.
  for (const std::thread::id& id : RunAndCheck(1000, 4, recorder.get(), 4000)) EXPECT_EQ(id, here);
  using Calls = std::vector<std::pair<int32_t, int32_t>>;
  EXPECT_EQ(this->Calls(recorder.get()), (Calls{{1000, 1000}}));
}

TEST_F(EngineTest, WithoutAHandlerTheCallingThreadTakesTheLastBand) {
  const auto here = std::this_thread::get_id();
  const auto threads = RunAndCheck(1000, 4);  // bands of 250 rows
  EXPECT_EQ(threads[999], here);
  EXPECT_EQ(threads[750], here);
  EXPECT_NE(threads[0], here);
  // With a handler, every band has its thread and this one reports.
  Owned recorder{host.NewProgressRecorder()};
  for (const std::thread::id& id : RunAndCheck(1000, 4, recorder.get())) EXPECT_NE(id, here);
}

TEST_F(EngineTest, SingleThreadProgressComesInChunksOf100Rows) {
  Owned recorder{host.NewProgressRecorder()};
  RunAndCheck(250, 1, recorder.get());
  using Calls = std::vector<std::pair<int32_t, int32_t>>;
  EXPECT_EQ(this->Calls(recorder.get()), (Calls{{100, 250}, {200, 250}, {250, 250}, {250, 250}}));

  Owned empty{host.NewProgressRecorder()};
  RunAndCheck(0, 1, empty.get());
  EXPECT_EQ(this->Calls(empty.get()), (Calls{{0, 0}}));
}

TEST_F(EngineTest, ThreadedProgressEndsWithAllRowsOnce) {
  Owned recorder{host.NewProgressRecorder()};
  RunAndCheck(3000, 4, recorder.get());
  const auto calls = Calls(recorder.get());
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), std::make_pair(3000, 3000));
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].second, 3000);
    EXPECT_LE(calls[i].first, 3000);
    if (i > 0) {
      EXPECT_GE(calls[i].first, calls[i - 1].first);
    }
  }
  // A handler without OnProgress, or none, is not reported to.
  Owned block{host::New("MemoryBlock", "Constructor(bytes as Integer)", 4)};
  RunAndCheck(3000, 4, block.get());
  RunAndCheck(50, 1, block.get());
}

}  // namespace
}  // namespace pictures
