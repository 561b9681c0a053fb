/*
 * Runs programs for the tests and turns what they leave behind into values a test can compare:
 * exit codes, captured text and pixel arrays. The direct runners fork, prepare the child, replace
 * it by execv and fold its wait status into one number, while the shell-based helpers go through
 * lmvtest::runCommand. The environment lists built here are meant for those direct runners, and
 * the preloaded library reads them when the tool starts. Images from PNM files, Pillow and
 * Ghostscript all end up as Pixels with interleaved samples, so that one comparison serves them
 * all. A failed decode is reported as empty Pixels, so a caller checks the width first.
 */
#include "toolutil.h"

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

using lmvtest::CommandResult;
using lmvtest::Pixels;
using lmvtest::shellQuote;

namespace lmvtool {

std::string toolPath() { return std::string(LMV_BIN_DIR) + "/lmvexport"; }

// The arguments reach the shell as they are, so a redirection written in them takes effect.
CommandResult runTool(const std::string &args) { return lmvtest::runCommand(shellQuote(toolPath()) + " " + args); }

// The parent gathers the terminal's output until reading fails, and then collects the exit status.
// Both output streams share the terminal, so everything lands in out and err stays empty.
CommandResult runInPty(const std::vector<std::string> &argv, const char *interruptAt,
                       const std::vector<std::string> &env) {
    CommandResult r;
    std::vector<char *> args;
    // These pointers lead into argv's own strings, which must stay unchanged until execv has run;
    // the null added below ends the list for it.
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        r.exitCode = kNoTerminal;
        return r;
    }
    if (pid == 0) {
        // putenv keeps the pointer instead of copying the text, which is fine here because env
        // lives until execv replaces the process.
        for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
        execv(args[0], args.data());
        // _exit skips the exit handlers and stdio buffers inherited from the test process, which
        // would otherwise run or be flushed twice.
        _exit(127);
    }
    char buf[4096];
    for (;;) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) {
            r.out.append(buf, static_cast<size_t>(n));
            // The search covers all output so far, so a text split between two reads is still
            // found. Clearing interruptAt afterwards makes sure the signal is sent once.
            if (interruptAt && r.out.find(interruptAt) != std::string::npos) {
                kill(pid, SIGINT);
                interruptAt = nullptr;
            }
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the child has closed the terminal
        }
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit with 3 gives 3; death by SIGINT (2) gives 130.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    return r;
}

// Output goes to files and not to pipes, so the child can't block on a full pipe while the parent
// merely polls for its end. If fork fails, the result is returned as it was constructed.
CommandResult spawnTool(const Spawn &spawn) {
    CommandResult r;
    lmvtest::ScratchDir dir;
    const std::string outPath = spawn.stdoutPath.empty() ? dir.file("out") : spawn.stdoutPath;
    const std::string errPath = dir.file("err");
    std::vector<std::string> argv{spawn.program.empty() ? toolPath() : spawn.program};
    argv.insert(argv.end(), spawn.args.begin(), spawn.args.end());
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
        for (const std::string &e : spawn.env) putenv(const_cast<char *>(e.c_str()));
        // An ignored signal stays ignored across execv, whereas a handler would be reset, so the
        // setting reaches the program.
        for (int s : spawn.ignored) signal(s, SIG_IGN);
        if (spawn.fileSizeLimit >= 0) {
            // The limit holds for each regular file the child writes, the captured out and err
            // included.
            struct rlimit lim {static_cast<rlim_t>(spawn.fileSizeLimit), static_cast<rlim_t>(spawn.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &lim);
        }
        // All three files are opened before the user changes below, since the other user may have
        // no right to open them.
        int in = open(spawn.stdinPath.empty() ? "/dev/null" : spawn.stdinPath.c_str(), O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        // The group has to change first: once setuid has given up the superuser's rights, setgid
        // would be refused. Codes 125, 126 and 127 tell a failed user change, open and execv
        // apart.
        if (spawn.user >= 0 && (setgid(static_cast<gid_t>(spawn.user)) != 0 || setuid(static_cast<uid_t>(spawn.user)) != 0))
            _exit(125);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        // WNOHANG returns at once, so the time limit can be checked between polls, about every 2
        // ms.
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Only whole seconds are compared: started at 10.9 with a limit of 60, the run is killed
        // from 70.0 on, after 59.1 s.
        if (now.tv_sec - start.tv_sec >= spawn.timeLimitSeconds) {
            kill(pid, SIGKILL);
            // Waiting again after the kill reaps the child, so no zombie is left. The output files
            // are not read on this path, so out and err stay empty.
            waitpid(pid, &status, 0);
            r.exitCode = kTimedOut;
            return r;
        }
        usleep(2000);
    }
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    if (spawn.stdoutPath.empty()) {
        std::vector<uint8_t> o = lmvtest::readFile(outPath);
        r.out.assign(o.begin(), o.end());
    }
    std::vector<uint8_t> e = lmvtest::readFile(errPath);
    r.err.assign(e.begin(), e.end());
    return r;
}

// The folder must not exist yet, though its parent must: mkdir fails on an existing one and the
// result is then empty.
std::string copyToolInto(const std::string &folder) {
    const std::string bin = folder + "/bin", lib = folder + "/lib";
    if (mkdir(folder.c_str(), 0755) != 0 || mkdir(bin.c_str(), 0755) != 0 || mkdir(lib.c_str(), 0755) != 0)
        return std::string();
    // The libraries beside the tool's own folder: every .so the build made
    // (the driver, the source library and its codecs, the modules, qxapi32).
    const std::string builtLib = std::string(LMV_BIN_DIR) + "/../lib";
    // The && chain makes any failed step fail the whole command. The capital X adds the execute
    // right to folders and to files that already have it, so plain data files don't become
    // executable.
    std::string script = "cp " + shellQuote(toolPath()) + " " + shellQuote(bin) + " && cp " +
                         shellQuote(builtLib) + "/*.so " + shellQuote(lib) + " && chmod -R a+rX " +
                         shellQuote(folder);
    if (lmvtest::runCommand(script).exitCode != 0) return std::string();
    return bin + "/lmvexport";
}

std::vector<std::string> faultEnv(const std::string &spec, const std::string &countFile) {
    // The sanitizer runtime accepts a library preloaded before it.
    const char *asan = std::getenv("ASAN_OPTIONS");
    // The caller's own sanitizer options are kept in front and the extra one is joined to them
    // with a colon.
    std::vector<std::string> env{std::string("LD_PRELOAD=") + LMV_TOOL_FAULTS,
                                 std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
    if (!spec.empty()) env.push_back("LMV_TOOL_FAULT=" + spec);
    if (!countFile.empty()) env.push_back("LMV_TOOL_FAULT_COUNT=" + countFile);
    return env;
}

std::vector<std::string> pacedEnv() {
    // 100 microseconds a row: a 4096-row export lasts at least 0.4 s from
    // its first progress report, a 32-row one 3 ms.
    std::vector<std::string> env = faultEnv(std::string());
    env.push_back("LMV_TOOL_ROW_PACE=100");
    return env;
}

// False when the file is missing or holds fewer than two numbers. The counts are written by an
// exit handler, so a run killed by a signal leaves none.
bool readFaultCounts(const std::string &countFile, long *writes, long *allocs) {
    std::ifstream in(countFile);
    return static_cast<bool>(in >> *writes >> *allocs);
}

// A folder that can't be opened gives the same empty list as an empty one. The sort is needed
// because readdir promises no order.
std::vector<std::string> listFolder(const std::string &path) {
    std::vector<std::string> names;
    if (DIR *d = opendir(path.c_str())) {
        while (struct dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A 16 x 8 RGB picture gets the 12-byte header "P6", "16 8", "255" and then 384 sample bytes. Any
// channel count other than 3 is labelled P5, so callers pass 1 or 3.
void writePnm(const std::string &path, const Pixels &px) {
    std::string head = (px.channels == 3 ? "P6\n" : "P5\n") + std::to_string(px.width) + " " +
                       std::to_string(px.height) + "\n255\n";
    std::vector<uint8_t> bytes(head.begin(), head.end());
    bytes.insert(bytes.end(), px.data.begin(), px.data.end());
    lmvtest::writeFile(path, bytes);
}

Pixels readPnm(const std::string &path) {
    Pixels px;
    std::vector<uint8_t> b = lmvtest::readFile(path);
    size_t pos = 0;
    // Skips white space and # comments, then returns the next word, leaving pos on the byte that
    // ended it. At the end of the data the word is empty, which atoi turns into 0 and the checks
    // below reject.
    auto token = [&]() {
        std::string t;
        while (pos < b.size()) {
            if (b[pos] == '#') {
                while (pos < b.size() && b[pos] != '\n') ++pos;
            } else if (isspace(b[pos])) {
                ++pos;
            } else {
                break;
            }
        }
        while (pos < b.size() && !isspace(b[pos])) t += static_cast<char>(b[pos++]);
        return t;
    };
    std::string magic = token();
    int channels = magic == "P6" ? 3 : magic == "P5" ? 1 : magic == "P7" ? 0 : -1;
    if (channels <= 0) return px;
    // Declarators are initialised from left to right, so the three calls take width, height and
    // maxval in file order.
    int w = std::atoi(token().c_str()), h = std::atoi(token().c_str()), maxval = std::atoi(token().c_str());
    // Skipping more than one byte would be wrong, because a first sample of 10 or 32 looks like
    // white space.
    ++pos;  // the single white-space byte before the samples
    size_t need = static_cast<size_t>(w) * h * channels;
    // Surplus bytes after the samples are accepted and dropped; too few give empty Pixels.
    if (maxval != 255 || w <= 0 || h <= 0 || b.size() < pos + need) return px;
    px.width = w;
    px.height = h;
    px.channels = channels;
    px.data.assign(b.begin() + static_cast<long>(pos), b.begin() + static_cast<long>(pos + need));
    return px;
}

// The samples travel through a raw file, while the script's printed line carries the sizes needed
// to interpret them. The mode printed is the one before conversion; the band count is the one
// after it.
Pixels pillowDecode(const std::string &path, const std::string &mode, std::string *fileMode) {
    lmvtest::ScratchDir dir;
    std::string raw = dir.file("pixels.raw");
    // Raw samples after a line "mode width height channels".
    std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "im = Image.open(sys.argv[1])\n"
        "m = im.mode\n"
        "c = im.convert(sys.argv[3])\n"
        "open(sys.argv[2], 'wb').write(c.tobytes())\n"
        "print(m, c.size[0], c.size[1], len(c.getbands()))\n";
    std::string py = dir.file("decode.py");
    lmvtest::writeFile(py, script);
    CommandResult r = lmvtest::runCommand(shellQuote(LMV_PYTHON) + " " + shellQuote(py) + " " + shellQuote(path) +
                                          " " + shellQuote(raw) + " " + shellQuote(mode));
    Pixels px;
    if (r.exitCode != 0) return px;
    std::istringstream line(r.out);
    std::string m;
    int w = 0, h = 0, c = 0;
    line >> m >> w >> h >> c;
    if (fileMode) *fileMode = m;
    px.data = lmvtest::readFile(raw);
    // For 16 x 8 in CMYK this expects 512 bytes. By now fileMode is already set, even if the sizes
    // disagree.
    if (px.data.size() != static_cast<size_t>(w) * h * c) return Pixels();
    px.width = w;
    px.height = h;
    px.channels = c;
    return px;
}

// At 75 dpi a bounding box 72 points wide comes out 75 pixels wide.
Pixels ghostscriptRender(const std::string &epsPath) {
    lmvtest::ScratchDir dir;
    std::string out = dir.file("render.ppm");
    CommandResult r = lmvtest::runCommand(shellQuote(LMV_GS) +
                                          " -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -r75 -sDEVICE=ppmraw -o " +
                                          shellQuote(out) + " " + shellQuote(epsPath));
    if (r.exitCode != 0) return Pixels();
    return readPnm(out);
}

// Nothing is clipped here, so the rectangle must lie inside px.
Pixels crop(const Pixels &px, int left, int top, int w, int h) {
    Pixels c;
    c.width = w;
    c.height = h;
    c.channels = px.channels;
    for (int y = top; y < top + h; ++y) {
        for (int x = left; x < left + w; ++x) {
            for (int k = 0; k < px.channels; ++k) c.data.push_back(px.at(x, y, k));
        }
    }
    return c;
}

// Sample pairs 10/13 and 200/190 give 10, and 0 means identical pictures. Since -1 is below any
// tolerance, a test for "at most N" must also rule it out.
int maxDifference(const Pixels &a, const Pixels &b) {
    if (a.width != b.width || a.height != b.height || a.channels != b.channels || a.data.size() != b.data.size())
        return -1;
    int worst = 0;
    for (size_t i = 0; i < a.data.size(); ++i) {
        int d = std::abs(static_cast<int>(a.data[i]) - static_cast<int>(b.data[i]));
        if (d > worst) worst = d;
    }
    return worst;
}

}  // namespace lmvtool
