// The output side of an export: which file LMVIexport writes, and how its
// result reaches OUTPUT.
//
// OUTPUT is replaced atomically: the export writes a new temporary sibling
// ".NAME.lmvexport-XXXXXX" of the file OUTPUT names (created exclusively,
// never through a link), and only an export that returned 0 is renamed over
// NAME, with NAME's permission bits. A failed or interrupted export removes
// the temporary file and leaves NAME as it was; after SIGKILL or a crash at
// most the temporary file remains. When OUTPUT is a symbolic link, the file
// it points to is replaced. Where no sibling can be made (the folder is not
// writable) or a rename means nothing (a device, a FIFO), the export writes
// in place. OUTPUT "-" is standard output: a pipe, a FIFO or a device gets
// the export as it is written; a file (or a socket) gets it whole from a
// spool, through descriptor 1 at its own offset.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <string>

namespace lmvcli {

// Whether two paths name one file: exporting onto the input would truncate
// the image before it is read.
bool sameFile(const std::string &a, const std::string &b);

// The file path names once every symbolic link on its last component is
// followed (a dangling link gives the file it would create).
std::string followLinks(const std::string &path);

class OutputTarget {
public:
    OutputTarget() = default;
    ~OutputTarget();  // abandons what was not committed
    OutputTarget(const OutputTarget &) = delete;
    OutputTarget &operator=(const OutputTarget &) = delete;

    // Decides how OUTPUT is written and prepares it; amended: the finished
    // file will be amended (a profile embedded), so standard output is
    // spooled even where it could stream; seeks: the module writes bytes
    // again at the end, so an output that cannot seek (a pipe, a FIFO) gets
    // the export from a spool once it is whole, the bytes a file would get.
    // On failure prints its line and returns the exit status 1; 0 when the
    // export can run.
    int prepare(const std::string &output, bool sync, bool amended = false, bool seeks = false);

    // The export writes OUTPUT's own file in place: it is emptied when the
    // export opens it, so what can fail before any pixel is checked first.
    bool writesInPlace() const { return way_ == Way::kInPlace; }

    // The path to hand LMVIexport.
    const std::string &exportPath() const { return exportPath_; }

    // After LMVIexport returned 0, before commit: runs step on a descriptor
    // of the finished file open for reading and writing (the ICC profile
    // goes in there). A stream that is already on its way (a pipe, a FIFO
    // or a device written as it goes) cannot be amended and is left as it
    // is: canAmend() tells beforehand. When step fails, abandons the export
    // and returns false.
    bool amend(const std::function<bool(int fd)> &step);
    bool canAmend() const {
        return way_ == Way::kTemporary || way_ == Way::kStdoutSpooled || (way_ == Way::kInPlace && !streams_);
    }

    // After LMVIexport returned 0: flushes when --sync asks for it and puts
    // the result in place. Prints its line on failure and returns false.
    bool commit();

    // After a failure: removes the temporary file, or the file an export in
    // place created. A file that was there before is left alone.
    void abandon();

private:
    // How the export writes: into a temporary sibling renamed at the end, in
    // place, to standard output as it goes, or to a spool copied to standard
    // output at the end; kNone once committed or abandoned.
    enum class Way { kNone, kTemporary, kInPlace, kStdout, kStdoutSpooled };

    int prepareStdout(bool amended);
    int prepareSpool();
    bool fail(unsigned status, const std::string &detail);

    Way way_ = Way::kNone;
    std::string output_;      // as the user gave it, for messages
    std::string target_;      // the file replaced or written
    std::string temporary_;   // the sibling the export writes (kTemporary)
    std::string exportPath_;  // what LMVIexport opens
    int fd_ = -1;             // the temporary file or the spool, held open
    bool sync_ = false;
    bool seeks_ = false;
    bool spoolToTarget_ = false;  // kStdoutSpooled copies into target_, not standard output
    bool existed_ = false;  // target_ was there before
    bool streams_ = false;  // target_ is a device or a FIFO (kInPlace)
    mode_t mode_ = 0;  // the permission bits the result gets
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

// The signals that interrupt an export (SIGINT, SIGTERM, SIGHUP) remove the
// file registered with removeOnSignal, end a drawn progress line, and end
// the process by the same signal, so the shell sees the usual status. A
// signal ignored when the guard is made stays ignored (nohup, background
// jobs). SIGXFSZ is ignored while the guard lives, so that a write over the
// file-size limit fails (4004) and the clean-up runs.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard &) = delete;
    InterruptGuard &operator=(const InterruptGuard &) = delete;

private:
    static constexpr int kSignals = 4;
    struct sigaction saved_[kSignals];
};

// The file the interrupt handler removes; null for none. Copied, so the
// caller's string may go.
void removeOnSignal(const char *path);

// An extra action for the handler, run before it removes the file (the
// batch runner stops its workers there). Must be async-signal-safe.
void setSignalHook(void (*hook)(int sig));

}  // namespace lmvcli
