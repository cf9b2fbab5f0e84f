/*
 * Carries out the history's writes on one background thread fed by two queues under one mutex.
 * Callers add jobs and wake the thread; loop takes one job at a time, events before records, and
 * run carries it out with the lock released. The store, the status and the summaries are used by
 * that thread alone, so news goes back to the callers as notes. After a failure, storing stays off
 * until a record that arrives past the back-off manages to reopen the file.
 */
#include "site/history_writer.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "protocol/record.h"
#include "store/history_time.h"

namespace {

constexpr std::chrono::seconds LONGEST_BACKOFF{60};

int64_t ms_of(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

std::string history_records_text(uint64_t n) {
  return std::to_string(n) + (n == 1 ? " record" : " records");
}

HistoryEvent history_gap_event(int64_t since_ms, int64_t until_ms, uint64_t lost) {
  HistoryEvent e;
  e.kind = history_event::HISTORY_GAP;
  e.at_ms = since_ms;
  e.end_ms = until_ms;
  e.value = std::to_string(lost);
  e.text = history_records_text(lost) + " not stored until " + utc_text(until_ms);
  return e;
}

std::string history_summary(const HistoryStatus& s) {
  std::string text = history_records_text(s.stored) + " stored";
  if (s.lost > 0)
    text += ", " + std::to_string(s.lost) + " lost while " +
            (s.disk_full ? std::string("the disk was full")
                         : std::string("the history could not be written"));
  return text;
}

HistoryWriter::HistoryWriter(const HistoryPolicy& policy, std::unique_ptr<HistoryStore> store,
                             std::vector<std::string> device_names)
    : policy_(policy), store_(std::move(store)) {
  for (auto& n : device_names) {
    devices_.emplace_back();
    devices_.back().name = std::move(n);
  }
  thread_ = std::thread([this] { loop(); });
  pthread_setname_np(thread_.native_handle(), "history");
}

HistoryWriter::~HistoryWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock, so the thread cannot miss it between testing its condition and going to
    // sleep. It leaves loop only once both queues are empty.
    ending_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

bool HistoryWriter::save(std::size_t device, unsigned data_id, Time now,
                         std::vector<unsigned char>& record) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queued_records_ >= RECORD_QUEUE) return false;
    Job job;
    job.kind = Job::Kind::record;
    job.device = device;
    job.data_id = data_id;
    job.now = now;
    // Moved only after the queue proved to have room, so a caller that gets false still holds its
    // bytes.
    job.record = std::move(record);
    records_.push_back(std::move(job));
    ++queued_records_;
  }
  wake_.notify_one();
  return true;
}

uint64_t HistoryWriter::event(HistoryEvent e, Time now) {
  uint64_t n = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (events_.size() >= EVENT_QUEUE) return 0;
    Job job;
    job.kind = Job::Kind::event;
    job.now = now;
    job.event = std::move(e);
    events_.push_back(std::move(job));
    // Numbers start at 1 and events_ is served in order, so event n is done once events_done_
    // reaches n. Calls draw from the same numbers.
    n = ++events_queued_;
  }
  wake_.notify_one();
  return n;
}

bool HistoryWriter::written(uint64_t n, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return done_.wait_for(lock, limit, [&] { return events_done_ >= n; });
}

void HistoryWriter::stop(Time now, uint64_t lost_before) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Job job;
    job.kind = Job::Kind::stop;
    job.now = now;
    job.lost_before = lost_before;
    // Not counted in queued_records_, so the end is accepted even when 64 records wait.
    records_.push_back(std::move(job));
  }
  wake_.notify_one();
}

bool HistoryWriter::idle(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return done_.wait_for(lock, limit, [&] { return !busy_ && events_.empty() && records_.empty(); });
}

void HistoryWriter::call(const std::function<void(HistoryStore*)>& work) {
  uint64_t n = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Job job;
    job.kind = Job::Kind::call;
    // Only a pointer is queued; `work` stays valid because this method blocks until the job is
    // done. Called from the writer's own thread, it would wait for itself.
    job.work = &work;
    events_.push_back(std::move(job));
    n = ++events_queued_;
  }
  wake_.notify_one();
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return events_done_ >= n; });
}

std::vector<HistoryNote> HistoryWriter::take_notes() {
  std::lock_guard<std::mutex> lock(mutex_);
  has_notes_.store(false, std::memory_order_release);
  return std::move(notes_);
}

void HistoryWriter::loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return ending_ || !events_.empty() || !records_.empty(); });
    if (events_.empty() && records_.empty()) return;  // ending, and all written
    std::deque<Job>& from = events_.empty() ? records_ : events_;
    Job job = std::move(from.front());
    from.pop_front();
    if (job.kind == Job::Kind::record) --queued_records_;
    busy_ = true;
    // Unlocked while the job runs, so that callers can queue meanwhile, and because note_line and
    // changed lock mutex_ themselves.
    lock.unlock();
    run(job);
    lock.lock();
    busy_ = false;
    if (job.kind == Job::Kind::event || job.kind == Job::Kind::call) ++events_done_;
    done_.notify_all();
  }
}

void HistoryWriter::run(Job& job) {
  // Nothing leaves this thread: whatever fails is a failure to store.
  std::string why;
  try {
    switch (job.kind) {
      case Job::Kind::record:
        store(job);
        break;
      case Job::Kind::event:
        add_event(std::move(job.event), job.now);
        break;
      case Job::Kind::call:
        (*job.work)(store_.get());
        break;
      case Job::Kind::stop: {
        for (Device& d : devices_) flush_summary(d);
        // A copy, because lost_before belongs in the text only: the recorder adds its own drops to
        // each snapshot. With 2 lost here and 3 there, the text says 5.
        HistoryStatus whole = status_;
        whole.lost += job.lost_before;
        HistoryEvent e;
        e.kind = history_event::TOOL_STOP;
        e.text = "stopped: " + history_summary(whole);
        add_event(e, job.now);
        break;
      }
    }
    return;
  } catch (const std::exception& e) {
    why = e.what();
  } catch (...) {
    why = "unknown failure";
  }
  if (job.kind == Job::Kind::call) return;  // the caller finds nothing
  failed(HistoryError(policy_.file + ": " + why), job.now);
}

void HistoryWriter::note_line(std::string line) {
  std::lock_guard<std::mutex> lock(mutex_);
  HistoryNote n;
  n.line = std::move(line);
  notes_.push_back(std::move(n));
  has_notes_.store(true, std::memory_order_release);
}

void HistoryWriter::changed() {
  std::lock_guard<std::mutex> lock(mutex_);
  HistoryNote n;
  n.status = true;
  n.snapshot = status_;
  notes_.push_back(std::move(n));
  has_notes_.store(true, std::memory_order_release);
}

void HistoryWriter::add_event(HistoryEvent e, Time now) {
  if (!status_.writing || !store_) return;  // the gap event covers what storing missed
  if (e.at_ms == 0) e.at_ms = ms_of(now);
  try {
    try {
      store_->add_event(e);
    } catch (const HistoryFileGone& gone) {
      note_line("history " + std::string(gone.what()) + "; " +
                (gone.deleted ? "made a new one" : "using the new one") + ", storing goes on");
      reopen();
      store_->add_event(e);
    }
  } catch (const HistoryError& err) {
    failed(err, now);
  }
}

void HistoryWriter::reopen() {
  // What was summed so far belongs to the old file.
  for (Device& d : devices_) {
    d.summary.clear();
    d.summarised_until = 0;
  }
  store_.reset();  // the old file closed before the path is opened again
  store_ = std::make_unique<HistoryStore>(policy_.file);
}

void HistoryWriter::store(Job& job) {
  const Time now = job.now;
  if (!status_.writing) {
    // Retries are driven by records, not by a timer. After a first failure at 12:00:00, a record
    // stamped before 12:00:01 is lost untried and the next one reopens the file. A time before
    // failed_at_ means the clock was set back, so storing is tried at once.
    if (now >= failed_at_ && now < retry_at_) {
      ++status_.lost;
      changed();
      return;
    }
    try {
      reopen();
    } catch (const HistoryError& e) {
      failed(e, now);
      ++status_.lost;
      changed();
      return;
    }
    resumed(now);
  }
  if (!save(job)) {
    ++status_.lost;
    changed();
    return;
  }
  ++status_.stored;
  summarise(devices_.at(job.device), ms_of(now), job.record);
  try {
    // Pruning follows the count of stored records, so a failure here stops storing but does not
    // make this record a lost one. With days at 90 the cutoff lies 2160 hours back.
    status_.pruned +=
        store_->prune(ms_of(now - std::chrono::hours(24) * policy_.days), policy_.max_bytes());
  } catch (const HistoryError& e) {
    failed(e, now);
  }
  changed();
}

bool HistoryWriter::save(Job& job) {
  const std::string& name = devices_.at(job.device).name;
  const auto write = [&] {
    store_->save(name, job.data_id, ms_of(job.now), job.record.data(),
                 static_cast<unsigned>(job.record.size()));
  };
  try {
    try {
      write();
    } catch (const HistoryFileGone& gone) {
      note_line("history " + std::string(gone.what()) + "; " +
                (gone.deleted ? "made a new one" : "using the new one") + ", storing goes on");
      reopen();
      write();
    }
  } catch (const HistoryError& e) {
    failed(e, job.now);
    return false;
  }
  return true;
}

void HistoryWriter::failed(const HistoryError& e, Time now) {
  const std::string why = e.what();
  const bool first = status_.writing;
  // The waits run 1, 2, 4, 8, 16, 32 and then 60 s, as 64 is capped. A failure after storing has
  // resumed starts at 1 again.
  backoff_ = first ? std::chrono::seconds(1) : std::min(backoff_ * 2, LONGEST_BACKOFF);
  retry_at_ = now + backoff_;
  status_.error = why;
  // Later failures only move the retry time and the error text, so failed_at_ and lost_at_failure_
  // keep marking where the gap began.
  if (!first) return;
  status_.writing = false;
  status_.disk_full = why.find("full") != std::string::npos;
  failed_at_ = now;
  // Taken before store counts the failing record, so the gap includes it: 5 lost here and 8 when
  // storing resumes give a gap of 3.
  lost_at_failure_ = status_.lost;
  note_line("history " + why +
            "; polling goes on, storing is tried again (after 1 s, then up to every " +
            std::to_string(LONGEST_BACKOFF.count()) + " s)");
  changed();
}

void HistoryWriter::resumed(Time now) {
  // Set before the gap event is added, since add_event drops events while writing is false.
  status_.writing = true;
  status_.error.clear();
  const uint64_t lost = status_.lost - lost_at_failure_;
  note_line("history " + policy_.file + ": storing again; " + history_records_text(lost) +
            " lost since " + local_text(ms_of(failed_at_)));
  add_event(history_gap_event(ms_of(failed_at_), ms_of(now), lost), now);
}

// A summary a device's ten minutes: written when its first record of the
// next ten minutes is stored (or at the end). One that cannot be written is
// left out: the records are there, and a reader falls back to them.
void HistoryWriter::summarise(Device& d, int64_t at_ms, const std::vector<unsigned char>& record) {
  // Rounds down for times before the epoch too. With a span of 600000 ms, 599999 falls in span 0
  // and -1 in span -1, where plain division would put both in 0.
  const int64_t span = at_ms >= 0 ? at_ms / SUMMARY_SPAN_MS : (at_ms + 1) / SUMMARY_SPAN_MS - 1;
  if (!d.summary.empty() && span != d.summary_span) flush_summary(d);
  d.summary_span = span;
  ravo36k_419_Data_t rec;
  // Copied, since the bytes of a vector may not be read through the struct type directly. The
  // record must hold at least sizeof rec bytes.
  std::memcpy(&rec, record.data(), sizeof rec);
  d.summary.add(at_ms, rec);
}

void HistoryWriter::flush_summary(Device& d) {
  if (d.summary.empty() || !store_) return;
  HistorySummary m = d.summary.take(d.name);
  // Ties this summary to the last record of the one before. The link is cut first and set again
  // only when the write succeeds, so after a summary that was left out the next one carries 0.
  m.after_ms = d.summarised_until;
  d.summarised_until = 0;
  if (!status_.writing) return;
  try {
    store_->add_summary(m);
    d.summarised_until = m.last_ms;
  } catch (const HistoryError&) {
    // the next record's save says what is wrong, and heals it
  }
}
