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
// in place. OUTPUT "-" is standard output.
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

    // Decides how OUTPUT is written and prepares it. On failure prints its
    // line and returns the exit status 1; 0 when the export can run. With
    // seeks (a module that writes bytes again at the end), an output that
    // cannot seek (a pipe, a FIFO) gets the export from an in-memory spool
    // once it is whole, so it receives the bytes a file would.
    int prepare(const std::string &output, bool sync, bool seeks = false);

    // The path to hand LMVIexport.
    const std::string &exportPath() const { return exportPath_; }

    // After LMVIexport returned 0, before commit: runs step on a descriptor
    // of the finished file open for reading and writing (the ICC profile
    // goes in there). A stream that is already on its way (a pipe) cannot
    // be amended and is left as it is. When step fails, abandons the export
    // and returns false.
    bool amend(const std::function<bool(int fd)> &step);

    // After LMVIexport returned 0: flushes when --sync asks for it and puts
    // the result in place. Prints its line on failure and returns false.
    bool commit();

    // After a failure: removes the temporary file, or the file an export in
    // place created. A file that was there before is left alone.
    void abandon();

private:
    // How the export writes: into a temporary sibling renamed at the end, in
    // place, to standard output as it goes, or to a spool copied out at the
    // end; kNone once committed or abandoned.
    enum class Way { kNone, kTemporary, kInPlace, kStdout, kStdoutSpooled };

    int prepareStdout();
    int prepareSpool();
    // Copies the spool whole to descriptor to.
    bool copySpool(int to);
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
