/*
 * sim.cpp - machine reset: the registry of per-area reset routines and
 * the machine's root directory; the program's stop after a fatal fault.
 */
#include "sim_machine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

namespace sim {

bool WriteWholeFile(const std::string &path, const std::string &bytes, std::string *error) {
    const std::string tmp = path + ".tmp";
    auto fail = [&](const std::string &what, int fd) {
        int e = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        if (error) *error = "cannot write " + what + ": " + std::strerror(e);
        return false;
    };
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(tmp, -1);
    for (size_t at = 0; at < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return fail(tmp, fd);
        }
        at += (size_t)n;
    }
    if (::fsync(fd) != 0) return fail(tmp, fd);
    if (::close(fd) != 0) return fail(tmp, -1);
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(path, -1);
    /* The rename itself is on the disk once the directory is. */
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

static std::mutex ResetLock;             /* guards the two below */
static std::vector<ResetFn> *ResetFns;   /* built on first use */
static std::string Root;                 /* drive C:, set by ResetMachine */

void RegisterReset(ResetFn fn) {
    std::lock_guard<std::mutex> g(ResetLock);
    if (!ResetFns) ResetFns = new std::vector<ResetFn>;
    ResetFns->push_back(fn);
}

void ResetMachine(const std::string &root) {
    std::vector<ResetFn> fns;
    {
        std::lock_guard<std::mutex> g(ResetLock);
        Root = root;
        if (ResetFns) fns = *ResetFns;
    }
    std::filesystem::create_directories(root);
    for (ResetFn fn : fns) fn();
}

const std::string &MachineRoot() { return Root; }

static std::atomic<StopFn> StopHook{nullptr}; /* set by SetStopHook */

void SetStopHook(StopFn fn) { StopHook = fn; }

void StopProgram() {
    std::fflush(stderr);
    StopFn fn = StopHook.exchange(nullptr);
    if (fn) fn();
    std::abort();
}

} // namespace sim
