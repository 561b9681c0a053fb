#include "output.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lmv4exp.h"
#include "progress.h"
#include "spool.h"
#include "status_words.h"

namespace lmvcli {

namespace {

// ---- Signals ---------------------------------------------------------------------

const int kCaught[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kCaughtCount = sizeof kCaught / sizeof kCaught[0];

// The file to remove, in storage of its own: the handler reads it without
// locks, so it is written only with the caught signals blocked.
char gRemovePath[PATH_MAX];
volatile sig_atomic_t gRemoveSet = 0;
void (*volatile gSignalHook)(int) = nullptr;

extern "C" void onInterrupt(int sig) {
    int savedErrno = errno;
    if (void (*hook)(int) = gSignalHook) hook(sig);
    if (gRemoveSet) unlink(gRemovePath);
    if (gProgressDrawn) {
        ssize_t ignored = write(STDERR_FILENO, "\n", 1);
        (void)ignored;
    }
    errno = savedErrno;
    signal(sig, SIG_DFL);
    raise(sig);
}

// Blocks the caught signals while it lives.
class SignalBlock {
public:
    SignalBlock() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : kCaught) sigaddset(&set, s);
        sigprocmask(SIG_BLOCK, &set, &saved_);
    }
    ~SignalBlock() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    SignalBlock(const SignalBlock &) = delete;
    SignalBlock &operator=(const SignalBlock &) = delete;

private:
    sigset_t saved_;
};

// ---- Paths -----------------------------------------------------------------------

std::string folderOf(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string nameOf(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char kTemporaryTail[] = ".lmvexport-XXXXXX";

// ".NAME.lmvexport-XXXXXX" beside path; a long NAME is shortened so that the
// whole stays within one file name.
std::string temporaryTemplate(const std::string &path) {
    std::string name = nameOf(path);
    const size_t room = NAME_MAX - 1 - (sizeof kTemporaryTail - 1);
    if (name.size() > room) name.resize(room);
    std::string folder = folderOf(path);
    return (folder == "/" ? std::string() : folder) + "/." + name + kTemporaryTail;
}

// The path that reopens descriptor fd, so that the export writes the very
// file created here and not whatever has since taken its name; the name
// itself where /proc is not mounted.
std::string descriptorPath(int fd, const std::string &fallback) {
    std::string p = "/proc/self/fd/" + std::to_string(fd);
    return access(p.c_str(), F_OK) == 0 ? p : fallback;
}

mode_t currentUmask() {
    mode_t m = umask(0);
    umask(m);
    return m;
}

// fsync that takes "this file cannot be flushed" (a pipe, a device) as done.
bool flush(int fd) { return fsync(fd) == 0 || errno == EINVAL || errno == EROFS; }

bool flushFolder(const std::string &folder) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = flush(fd);
    close(fd);
    return ok;
}

}  // namespace

bool sameFile(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string followLinks(const std::string &path) {
    std::string p = path;
    for (int hops = 0; hops < 40; ++hops) {  // the kernel's own limit on a chain
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        char buf[PATH_MAX];
        ssize_t n = readlink(p.c_str(), buf, sizeof buf - 1);
        if (n <= 0) return p;
        std::string to(buf, static_cast<size_t>(n));
        p = to[0] == '/' ? to : folderOf(p) + "/" + to;
    }
    return p;
}

// ---- OutputTarget ----------------------------------------------------------------

OutputTarget::~OutputTarget() { abandon(); }

bool OutputTarget::fail(unsigned status, const std::string &detail) {
    reportStatus(output_, status, detail);
    abandon();
    return false;
}

int OutputTarget::prepare(const std::string &output, bool sync, bool amended, bool seeks) {
    output_ = output == "-" ? "standard output" : output;
    sync_ = sync;
    seeks_ = seeks;
    if (output == "-") return prepareStdout(amended);
    target_ = followLinks(output);
    struct stat st;
    existed_ = lstat(target_.c_str(), &st) == 0;
    if (existed_ && !S_ISREG(st.st_mode)) {
        // A device or a FIFO takes the bytes as they come; a rename would
        // put a file in its place. A FIFO cannot take bytes written again:
        // it gets the whole export from a spool.
        if (seeks_ && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
            spoolToTarget_ = true;
            return prepareSpool();
        }
        way_ = Way::kInPlace;
        streams_ = true;
        exportPath_ = target_;
        return 0;
    }
    std::string name = temporaryTemplate(target_);
    int fd, err;
    {
        // The file is registered for removal before an interrupt can be
        // taken: one arriving between its creation and its registration
        // would leave it behind.
        SignalBlock block;
        fd = mkostemp(&name[0], O_CLOEXEC);  // O_CREAT | O_EXCL: never through a link
        err = errno;
        if (fd >= 0) removeOnSignal(name.c_str());
    }
    if (fd < 0) {
        // A folder the user may not create in, while the file itself may be
        // written (or is new): write in place, as a plain redirection would.
        if (!existed_ || err == EACCES || err == EPERM || err == EROFS) {
            way_ = Way::kInPlace;
            exportPath_ = target_;
            if (!existed_) removeOnSignal(target_.c_str());
            return 0;
        }
        reportStatus(output_, LMV_ERR_CREATE, std::string(": the temporary file ") + name + " cannot be made: " +
                                                  std::strerror(err));
        return 1;
    }
    fd_ = fd;
    temporary_ = name;
    way_ = Way::kTemporary;
    exportPath_ = descriptorPath(fd_, temporary_);
    if (existed_) {
        mode_ = st.st_mode & 07777;
        uid_ = st.st_uid;
        gid_ = st.st_gid;
    } else {
        mode_ = 0666 & ~currentUmask();
    }
    return 0;
}

int OutputTarget::prepareStdout(bool amended) {
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0) {
        reportStatus(output_, LMV_ERR_CREATE, std::string(": ") + std::strerror(errno));
        return 1;
    }
    // A pipe, a FIFO or a device has no offset to keep: the export streams
    // into it as it is written, unless the finished file is still to be
    // amended (a profile to embed) or written again at the end (a module's
    // patches), which only a spool allows.
    const bool streams = S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode);
    if (streams && !amended && !(seeks_ && lseek(STDOUT_FILENO, 0, SEEK_CUR) < 0)) {
        way_ = Way::kStdout;
        exportPath_ = descriptorPath(STDOUT_FILENO, "/dev/stdout");
        return 0;
    }
    // Anything else (a file, a socket) gets the export from a spool once it
    // is whole, written through descriptor 1 itself: at the offset the shell
    // left it at, at the end when it was opened to append, never truncated,
    // and nothing at all after a failure. The export cannot write there: it
    // opens its file by name and truncates it, and a file reopened through
    // /proc/self/fd has an offset of its own, which the shell never sees.
    return prepareSpool();
}

// The spool is on the disk (an export can be larger than memory), in memory
// only where no temporary file can be made.
int OutputTarget::prepareSpool() {
    std::string why;
    fd_ = unlinkedTemporaryFile(&why);
    if (fd_ < 0) fd_ = memfd_create("lmvexport-stdout", MFD_CLOEXEC);
    if (fd_ < 0) {
        reportStatus(output_, LMV_ERR_CREATE, ": " + why);
        return 1;
    }
    way_ = Way::kStdoutSpooled;
    exportPath_ = descriptorName(fd_);
    return 0;
}

bool OutputTarget::commit() {
    switch (way_) {
    case Way::kNone: return false;
    case Way::kStdout:
        if (sync_ && !flush(STDOUT_FILENO)) return fail(LMV_ERR_WRITE, std::string(": flushing: ") + std::strerror(errno));
        way_ = Way::kNone;
        return true;
    case Way::kStdoutSpooled: {
        int to = STDOUT_FILENO;
        if (spoolToTarget_) {
            to = open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (to < 0) return fail(LMV_ERR_CREATE, std::string(": ") + std::strerror(errno));
        }
        const bool copied = copyOut(fd_, to);
        const int err = errno;
        if (spoolToTarget_) close(to);
        if (!copied) return fail(LMV_ERR_WRITE, std::string(": ") + std::strerror(err));
        if (sync_ && !spoolToTarget_ && !flush(STDOUT_FILENO))
            return fail(LMV_ERR_WRITE, std::string(": flushing: ") + std::strerror(errno));
        close(fd_);
        fd_ = -1;
        way_ = Way::kNone;
        return true;
    }
    case Way::kInPlace: {
        if (sync_) {
            struct stat st;
            if (stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                int fd = open(target_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
                bool ok = fd >= 0 && flush(fd);
                if (fd >= 0) close(fd);
                if (!ok || !flushFolder(folderOf(target_)))
                    return fail(LMV_ERR_WRITE, std::string(": flushing to the device: ") + std::strerror(errno));
            }
        }
        removeOnSignal(nullptr);
        way_ = Way::kNone;
        return true;
    }
    case Way::kTemporary: break;
    }
    // The replaced file's owner (where the user may give it) and its
    // permission bits; set now, as a read-only mode would have kept the
    // export from opening its file.
    if (existed_ && (uid_ != geteuid() || gid_ != getegid())) {
        int ignored = fchown(fd_, uid_, gid_);
        (void)ignored;
    }
    if (fchmod(fd_, mode_) != 0)
        return fail(LMV_ERR_CREATE, std::string(": setting the mode of ") + temporary_ + ": " + std::strerror(errno));
    if (sync_ && !flush(fd_))
        return fail(LMV_ERR_WRITE, std::string(": flushing to the device: ") + std::strerror(errno));
    {
        SignalBlock block;  // an interrupt now finds either the old file or the new one whole
        if (rename(temporary_.c_str(), target_.c_str()) != 0) {
            int err = errno;
            return fail(LMV_ERR_CREATE, std::string(": the finished export cannot be renamed to ") + target_ + ": " +
                                            std::strerror(err));
        }
        removeOnSignal(nullptr);
    }
    temporary_.clear();
    close(fd_);
    fd_ = -1;
    way_ = Way::kNone;
    if (sync_ && !flushFolder(folderOf(target_))) {
        reportStatus(output_, LMV_ERR_WRITE, std::string(": flushing the folder to the device: ") + std::strerror(errno));
        return false;
    }
    return true;
}

bool OutputTarget::amend(const std::function<bool(int fd)> &step) {
    bool ok = true;
    switch (way_) {
    case Way::kTemporary:
    case Way::kStdoutSpooled: ok = step(fd_); break;
    case Way::kInPlace: {
        const int fd = open(target_.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ok = step(fd);
        if (fd >= 0) close(fd);
        break;
    }
    default: break;
    }
    if (!ok) abandon();
    return ok;
}

void OutputTarget::abandon() {
    switch (way_) {
    case Way::kTemporary: unlink(temporary_.c_str()); break;
    case Way::kInPlace: {
        struct stat st;
        if (!existed_ && lstat(target_.c_str(), &st) == 0) unlink(target_.c_str());
        break;
    }
    default: break;
    }
    removeOnSignal(nullptr);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    temporary_.clear();
    way_ = Way::kNone;
}

// ---- InterruptGuard --------------------------------------------------------------

void removeOnSignal(const char *path) {
    SignalBlock block;
    gRemoveSet = 0;
    if (path && std::strlen(path) < sizeof gRemovePath) {
        std::strcpy(gRemovePath, path);
        gRemoveSet = 1;
    }
}

void setSignalHook(void (*hook)(int sig)) { gSignalHook = hook; }

InterruptGuard::InterruptGuard() {
    static_assert(kCaughtCount + 1 == kSignals, "one saved action per signal");
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (int s : kCaught) sigaddset(&action.sa_mask, s);
    for (int i = 0; i < kCaughtCount; ++i) {
        sigaction(kCaught[i], nullptr, &saved_[i]);
        if (saved_[i].sa_handler != SIG_IGN) sigaction(kCaught[i], &action, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &saved_[kCaughtCount]);
}

InterruptGuard::~InterruptGuard() {
    for (int i = 0; i < kCaughtCount; ++i) sigaction(kCaught[i], &saved_[i], nullptr);
    sigaction(SIGXFSZ, &saved_[kCaughtCount], nullptr);
}

}  // namespace lmvcli
