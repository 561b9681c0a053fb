#include "batch.h"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include "export_one.h"
#include "lmv4exp.h"
#include "output.h"
#include "progress.h"
#include "status_words.h"

namespace lmvcli {

namespace {

// A job's state in the table the workers share with the runner.
enum JobState : uint8_t { kPending = 0, kTaken = 1, kExported = 2, kFailed = 3 };

constexpr int kMaxWorkers = 1024;

// Rows done of the file a worker exports, and its total, as the export's
// progress callback gives them (0 of 0 between files).
struct Rows {
    std::atomic<uint32_t> done;
    std::atomic<uint32_t> total;
};

// Shared between the runner and its workers (an anonymous shared mapping).
struct Board {
    std::atomic<long> next;      // the next job to take
    std::atomic<long> finished;  // jobs exported or failed
    std::atomic<int> stop;       // --fail-fast saw a failure, or an interrupt
    Rows rows[kMaxWorkers];
    std::atomic<uint8_t> state[1];
};
static_assert(std::atomic<long>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free &&
                  std::atomic<uint8_t>::is_always_lock_free,
              "the board is shared between processes");

// The workers, for the interrupt handler: it stops them and waits until each
// has removed its temporary file, then the runner dies of the same signal.
pid_t gWorkers[kMaxWorkers];
volatile sig_atomic_t gWorkerCount = 0;

extern "C" void stopWorkers(int sig) {
    for (int i = 0; i < gWorkerCount; ++i) {
        if (gWorkers[i] > 0) kill(gWorkers[i], sig);
    }
    for (int i = 0; i < gWorkerCount; ++i) {
        if (gWorkers[i] > 0) {
            while (waitpid(gWorkers[i], nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
}

// A file with this many rows or more shows its rows beside the files.
constexpr uint32_t kLargeFileRows = 1024;

// The files' progress bar on standard error: "[####......]  12/2000 files",
// and "  1200/6144 rows" while a large file is being exported (the one
// furthest from its end, when several are).
class FileBar {
public:
    FileBar(bool shown, long total) : shown_(shown), total_(total) { clock_gettime(CLOCK_MONOTONIC, &start_); }
    void draw(long done, uint32_t rowsDone = 0, uint32_t rowsTotal = 0) {
        if (!shown_) return;
        const int width = 30;
        int filled = total_ > 0 ? static_cast<int>(done * width / total_) : width;
        char cells[width + 1];
        for (int i = 0; i < width; ++i) cells[i] = i < filled ? '#' : '.';
        cells[width] = '\0';
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        double s = static_cast<double>(now.tv_sec - start_.tv_sec) + (now.tv_nsec - start_.tv_nsec) / 1e9;
        gProgressDrawn = 1;  // before the line appears, as for the rows' bar
        char rows[48] = "";
        if (rowsTotal >= kLargeFileRows)
            std::snprintf(rows, sizeof rows, "  %u/%u rows", rowsDone < rowsTotal ? rowsDone : rowsTotal, rowsTotal);
        std::fprintf(stderr, "\r[%s] %3ld%%  %ld/%ld files%s  %.1f s \033[K", cells, total_ ? done * 100 / total_ : 100,
                     done, total_, rows, s);
        std::fflush(stderr);
        drawn_ = true;
    }
    // Ends the bar's line before other text.
    void breakLine() {
        if (drawn_) std::fputc('\n', stderr);
        drawn_ = false;
        gProgressDrawn = 0;
    }
    bool shown() const { return shown_; }
    // Puts the messages of exports run in this process below the bar.
    static void beforeReport() {
        if (current_) current_->breakLine();
    }
    static FileBar *current_;

    // In-process exports: the rows of the current file, drawn at most every
    // tenth of a second. The export's total counts its finishing steps too
    // (LMV_PROGRESS_EXTRA_ROWS), which the bar leaves out. Only a line that
    // showed rows starts the tenth a large file's rows wait for: the reports
    // of a small file (its time going on) are drawn as often, but cannot hold
    // back the rows of the large file after it.
    long filesDone = 0;
    static void onRows(uint16_t part, uint16_t whole, uintptr_t user) {
        auto *bar = reinterpret_cast<FileBar *>(user);
        if (whole <= LMV_PROGRESS_EXTRA_ROWS) return;
        const uint32_t rows = static_cast<uint32_t>(whole - LMV_PROGRESS_EXTRA_ROWS);
        const bool large = rows >= kLargeFileRows;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (millisecondsBetween(large ? bar->lastRowsDraw_ : bar->lastDraw_, now) < 100) return;
        bar->lastDraw_ = now;
        if (large) bar->lastRowsDraw_ = now;
        bar->draw(bar->filesDone, part, rows);
    }

private:
    bool shown_;
    long total_;
    bool drawn_ = false;
    struct timespec start_ {};
    struct timespec lastDraw_ {};      // the last line drawn on a report
    struct timespec lastRowsDraw_ {};  // the last one that showed rows

    static long millisecondsBetween(const struct timespec &a, const struct timespec &b) {
        return (b.tv_sec - a.tv_sec) * 1000 + (b.tv_nsec - a.tv_nsec) / 1000000;
    }
};

FileBar *FileBar::current_ = nullptr;

std::vector<Job> planJobs(const Options &opt, int *exitCode) {
    std::vector<Job> jobs;
    std::map<std::string, std::string> byOutput;  // output -> the input that gives it
    for (const std::string &in : opt.inputs) {
        Job job;
        job.openPath = in;
        job.inputName = in;
        job.output = batchOutputName(opt.outputDir, in, opt.ext);
        job.rowBar = false;
        auto seen = byOutput.emplace(job.output, in);
        if (!seen.second) {
            *exitCode = usageError(in + " and " + seen.first->second + " would both be exported to " + job.output);
            return {};
        }
        if (sameFile(in, job.output)) {
            *exitCode = usageError("the output of " + in + " is the input file: " + job.output);
            return {};
        }
        jobs.push_back(job);
    }
    return jobs;
}

// What became of the inputs; every input is counted once.
struct Tally {
    long exported = 0;
    long failed = 0;
    long skipped = 0;  // never exported: --fail-fast stopped first
};

void summarise(const Options &opt, const Tally &t) {
    if (opt.quiet && t.failed == 0 && t.skipped == 0) return;
    std::string skipped = t.skipped ? ", " + groupedCount(t.skipped) + " skipped" : std::string();
    std::fprintf(stderr, "%s: %s exported, %s failed%s\n", kProgram, groupedCount(t.exported).c_str(),
                 groupedCount(t.failed).c_str(), skipped.c_str());
}

// Exports jobs one after another in this process, counting into *t (whose
// counts the bar continues); stops at a failure with --fail-fast.
void exportInProcess(const Options &opt, const std::vector<Job> &jobs, FileBar *bar, Tally *t) {
    FileBar::current_ = bar;
    setBeforeReport(FileBar::beforeReport);
    for (Job job : jobs) {
        bar->filesDone = t->exported + t->failed;
        bar->draw(bar->filesDone);
        if (bar->shown()) {
            job.rowsProgress = FileBar::onRows;
            job.rowsUser = reinterpret_cast<uintptr_t>(bar);
        }
        int code = exportOne(opt, job);
        (code == kExitOk ? t->exported : t->failed)++;
        if (code != kExitOk && opt.failFast) break;
    }
    setBeforeReport(nullptr);
    FileBar::current_ = nullptr;
}

// The end of every batch: the bar complete, the summary, the exit status.
int conclude(const Options &opt, long inputs, Tally t, FileBar *bar) {
    t.skipped = inputs - t.exported - t.failed;
    bar->draw(t.exported + t.failed);
    bar->breakLine();
    summarise(opt, t);
    return t.failed || t.skipped ? kExitFailed : kExitOk;
}

int runInProcess(const Options &opt, const std::vector<Job> &jobs, FileBar *bar) {
    Tally t;
    exportInProcess(opt, jobs, bar, &t);
    return conclude(opt, static_cast<long>(jobs.size()), t, bar);
}

// A worker's rows, for the runner's bar.
void onWorkerRows(uint16_t part, uint16_t whole, uintptr_t user) {
    auto *rows = reinterpret_cast<Rows *>(user);
    rows->done.store(part);
    rows->total.store(whole > LMV_PROGRESS_EXTRA_ROWS ? static_cast<uint32_t>(whole - LMV_PROGRESS_EXTRA_ROWS) : 0u);
}

// A worker: takes the next job from the board until none is left.
[[noreturn]] void work(const Options &opt, const std::vector<Job> &jobs, Board *board, int worker, bool rowsWanted) {
    Rows *rows = &board->rows[worker];
    for (;;) {
        if (board->stop.load()) break;
        long i = board->next.fetch_add(1);
        if (i >= static_cast<long>(jobs.size())) break;
        board->state[i].store(kTaken);
        Job job = jobs[static_cast<size_t>(i)];
        if (rowsWanted) {
            job.rowsProgress = onWorkerRows;
            job.rowsUser = reinterpret_cast<uintptr_t>(rows);
        }
        int code = exportOne(opt, job);
        rows->total.store(0);
        rows->done.store(0);
        board->state[i].store(code == kExitOk ? kExported : kFailed);
        board->finished.fetch_add(1);
        if (code != kExitOk && opt.failFast) board->stop.store(1);
    }
    std::fflush(nullptr);
    _exit(0);
}

// Forks up to opt.jobs workers (no more than there are jobs), each with
// standard error into messages[1] where that pipe is open; returns the
// workers asked for. A fork that fails ends the starting with a line.
int startWorkers(const Options &opt, const std::vector<Job> &jobs, Board *board, const int messages[2], bool rows) {
    const int n = opt.jobs < static_cast<int>(jobs.size()) ? opt.jobs : static_cast<int>(jobs.size());
    std::fflush(nullptr);
    setSignalHook(stopWorkers);
    for (int w = 0; w < n; ++w) {
        sigset_t all, saved;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &saved);  // the handler sees a worker only once it is recorded
        pid_t pid = fork();
        if (pid == 0) {
            setSignalHook(nullptr);
            gWorkerCount = 0;
            sigprocmask(SIG_SETMASK, &saved, nullptr);
            if (messages[1] >= 0) {
                dup2(messages[1], STDERR_FILENO);
                close(messages[0]);
                close(messages[1]);
            }
            work(opt, jobs, board, w, rows);
        }
        if (pid > 0) gWorkers[gWorkerCount++] = pid;
        sigprocmask(SIG_SETMASK, &saved, nullptr);
        if (pid < 0) {
            if (w == 0)
                std::fprintf(stderr, "%s: no worker can be started (%s): the files are exported in this process\n",
                             kProgram, std::strerror(errno));
            else
                std::fprintf(stderr, "%s: worker %d cannot be started: %s\n", kProgram, w + 1, std::strerror(errno));
            break;
        }
    }
    return n;
}

// The rows of the large file furthest from its end among the first n
// workers' (0 of 0 when none is large).
void furthestLargeFile(const Board *board, int n, uint32_t *rowsDone, uint32_t *rowsTotal) {
    *rowsDone = *rowsTotal = 0;
    for (int w = 0; w < n; ++w) {
        const uint32_t t = board->rows[w].total.load(), d = board->rows[w].done.load();
        if (t >= kLargeFileRows && (*rowsTotal == 0 || t - d > *rowsTotal - *rowsDone)) {
            *rowsTotal = t;
            *rowsDone = d < t ? d : t;
        }
    }
}

// Until every worker has ended (its end of the pipe closed): the bar drawn
// every twentieth of a second, the workers' messages put below it as whole
// lines as they come.
void showWhileWorking(const Board *board, int n, int messages, FileBar *bar) {
    std::string pending;
    for (;;) {
        uint32_t rowsDone, rowsTotal;
        furthestLargeFile(board, n, &rowsDone, &rowsTotal);
        bar->draw(board->finished.load(), rowsDone, rowsTotal);
        struct pollfd p {messages, POLLIN, 0};
        int r = poll(&p, 1, 50);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) continue;
        char buf[4096];
        ssize_t got = read(messages, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // every worker has ended
        pending.append(buf, static_cast<size_t>(got));
        size_t end = pending.rfind('\n');
        if (end == std::string::npos) continue;
        bar->breakLine();
        std::fwrite(pending.data(), 1, end + 1, stderr);
        pending.erase(0, end + 1);
    }
    if (!pending.empty()) {
        bar->breakLine();
        std::fputs(pending.c_str(), stderr);
    }
}

// Waits for every worker, and takes the interrupt handler back.
void reapWorkers() {
    for (int i = 0; i < gWorkerCount; ++i) {
        int status = 0;
        while (waitpid(gWorkers[i], &status, 0) < 0 && errno == EINTR) {
        }
        gWorkers[i] = 0;  // reaped: its number may be another process's now
    }
    setSignalHook(nullptr);
    gWorkerCount = 0;
}

// The board's verdicts counted into *t; a job taken but never finished
// (its worker killed or crashed) is a failure with a line of its own, and
// the jobs no worker took go to *untaken.
void tallyBoard(const Board *board, const std::vector<Job> &jobs, FileBar *bar, Tally *t, std::vector<Job> *untaken) {
    for (size_t i = 0; i < jobs.size(); ++i) {
        uint8_t s = board->state[i].load();
        if (s == kExported) {
            ++t->exported;
        } else if (s == kFailed) {
            ++t->failed;
        } else if (s == kTaken) {
            bar->breakLine();
            std::fprintf(stderr, "%s: %s: the worker exporting it ended before the export did\n", kProgram,
                         jobs[i].inputName.c_str());
            ++t->failed;
        } else {
            untaken->push_back(jobs[i]);
        }
    }
}

int runInWorkers(const Options &opt, const std::vector<Job> &jobs, FileBar *bar) {
    const size_t bytes = sizeof(Board) + jobs.size();
    void *mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) {
        std::fprintf(stderr, "%s: no memory to share with the workers (%s): the files are exported in this process\n",
                     kProgram, std::strerror(errno));
        return runInProcess(opt, jobs, bar);
    }
    Board *board = static_cast<Board *>(mem);  // zero-filled: every job pending

    // The workers' messages come through one pipe, so that they can be put
    // below the bar as whole lines (a line is one write, well within the
    // size a pipe takes whole).
    int messages[2] = {-1, -1};
    if (bar->shown() && pipe(messages) != 0) messages[0] = messages[1] = -1;
    const int n = startWorkers(opt, jobs, board, messages, bar->shown());
    if (messages[1] >= 0) close(messages[1]);
    if (gWorkerCount > 0 && messages[0] >= 0) showWhileWorking(board, n, messages[0], bar);
    if (messages[0] >= 0) close(messages[0]);
    reapWorkers();

    Tally t;
    std::vector<Job> untaken;
    tallyBoard(board, jobs, bar, &t, &untaken);
    const bool stopped = board->stop.load() != 0;
    munmap(mem, bytes);
    // Jobs no worker took, though nothing asked to stop: no worker could
    // start, or every one ended early. They are exported here.
    if (!stopped) exportInProcess(opt, untaken, bar, &t);
    return conclude(opt, static_cast<long>(jobs.size()), t, bar);
}

}  // namespace

std::string batchOutputName(const std::string &dir, const std::string &input, const std::string &ext) {
    size_t slash = input.find_last_not_of('/');
    std::string name = slash == std::string::npos ? input : input.substr(0, slash + 1);
    size_t cut = name.rfind('/');
    if (cut != std::string::npos) name.erase(0, cut + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    std::string folder = dir;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return (folder == "/" ? std::string() : folder) + "/" + name + "." + ext;
}

std::string groupedCount(long n) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return n < 0 ? "-" + out : out;
}

int runBatch(const Options &opt) {
    int exitCode = kExitOk;
    std::vector<Job> jobs = planJobs(opt, &exitCode);
    if (exitCode != kExitOk) return exitCode;
    FileBar bar(!opt.quiet && isatty(STDERR_FILENO), static_cast<long>(jobs.size()));
    if (opt.jobs <= 1 || jobs.size() <= 1) return runInProcess(opt, jobs, &bar);
    return runInWorkers(opt, jobs, &bar);
}

}  // namespace lmvcli
