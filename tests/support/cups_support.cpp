/*
 * cups_support.cpp - finding the CUPS test server of tools/cups-setup.sh
 * and reading its queue through the CUPS clients.
 */
#include "cups_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

extern char **environ;

namespace {

/* The ipptool request of the queue's jobs, beside this file. */
const char *const kGetJobsTest = KTX_SOURCE_DIR "/tests/support/cups_get_jobs.test";

/* Answers - whether something accepts a TCP connection on 127.0.0.1:port. */
bool Answers(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = fd >= 0 && connect(fd, (sockaddr *)&a, sizeof a) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

/* StateValues - the KEY=VALUE lines of the script's env file. */
std::map<std::string, std::string> StateValues() {
    const char *state = std::getenv("KTX_CUPS_STATE");
    std::ifstream in(std::string(state && *state ? state : "/tmp/ktx-cups") + "/env");
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line))
        if (size_t eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    return values;
}

/* SplitCsv - one line of ipptool -c: fields split at commas, a field in
 * double quotes taken whole (a doubled quote inside it is one quote). */
std::vector<std::string> SplitCsv(const std::string &line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); i++) {
        char c = line[i];
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            fields.back() += '"';
            i++;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

/* NameInControlFile - the job-name that cupsd keeps in a job's control
 * file (spool/cNNNNN, the job's IPP attributes as on the wire, RFC 8010
 * 3.1.4: a value tag, a 2-byte name length, the name, a 2-byte value
 * length, the value); "" when there is none. */
std::string NameInControlFile(const CupsServer &cups, int jobId) {
    char name[32];
    std::snprintf(name, sizeof name, "/c%05d", jobId);
    std::ifstream in(cups.spool + name, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static const std::string key("\x00\x08job-name", 10);
    size_t at = bytes.find(key);
    /* the tag before it: nameWithoutLanguage (0x42) or textWithoutLanguage (0x41) */
    if (at == std::string::npos || at == 0 || (bytes[at - 1] != 0x42 && bytes[at - 1] != 0x41)) return "";
    at += key.size();
    if (bytes.size() - at < 2) return "";
    size_t len = ((size_t)(unsigned char)bytes[at] << 8) | (unsigned char)bytes[at + 1];
    at += 2;
    return bytes.size() - at < len ? "" : bytes.substr(at, len);
}

} // namespace

std::string CupsServer::QueueUri() const {
    return "ipp://127.0.0.1:" + std::to_string(port) + "/printers/" + queue;
}

std::string CupsServer::DataFile(int jobId, int document) const {
    char name[32];
    std::snprintf(name, sizeof name, "/d%05d-%03d", jobId, document);
    return spool + name;
}

std::string FindCupsServer(CupsServer *cups) {
    std::map<std::string, std::string> state = StateValues();
    auto value = [&](const char *key) {
        const char *v = std::getenv(key);
        return v && *v ? std::string(v) : state[key];
    };
    *cups = CupsServer();
    cups->port = std::atoi(value("KTX_CUPS_PORT").c_str());
    cups->lpdPort = std::atoi(value("KTX_CUPS_LPD_PORT").c_str());
    cups->server = value("KTX_CUPS_SERVER");
    if (cups->server.empty() && cups->port > 0) cups->server = "127.0.0.1:" + std::to_string(cups->port);
    cups->spool = value("KTX_CUPS_SPOOL");
    cups->queue = value("KTX_CUPS_QUEUE");
    if (cups->queue.empty()) cups->queue = "KTXRAW";

    const char *how = ": run `sudo tools/cups-setup.sh start` (or set KTX_CUPS_PORT, KTX_CUPS_LPD_PORT "
                      "and KTX_CUPS_SPOOL to its lines)";
    if (cups->port <= 0 || !Answers(cups->port))
        return std::string("no CUPS test server (cupsd) answers on loopback") + how;
    if (cups->lpdPort <= 0 || !Answers(cups->lpdPort))
        return std::string("the CUPS test server's cups-lpd does not answer on loopback") + how;
    if (cups->spool.empty()) return std::string("the CUPS test server's spool is not known") + how;
    /* cupsd keeps its spool to root and its group lp */
    if (access(cups->spool.c_str(), R_OK | X_OK) != 0)
        return "the CUPS test server's spool " + cups->spool + " cannot be read: run the tests as root";
    return "";
}

CommandResult RunCommand(const std::vector<std::string> &argv, int limitSeconds) {
    CommandResult r;
    int out[2], in[2];
    if (argv.empty() || pipe2(out, O_CLOEXEC) || pipe2(in, O_CLOEXEC)) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(in[1]);
    close(out[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limitSeconds);
    for (;;) {
        pollfd p{out[0], POLLIN, 0};
        if (std::chrono::steady_clock::now() > deadline) {
            if (pid > 0) kill(pid, SIGKILL);
            r.output += "\n[killed after " + std::to_string(limitSeconds) + " s]";
            break;
        }
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[4096];
        ssize_t k = read(out[0], buf, sizeof buf);
        if (k <= 0) break;
        r.output.append(buf, (size_t)k);
    }
    close(out[0]);
    if (pid > 0) {
        int st = 0;
        waitpid(pid, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    return r;
}

std::vector<CupsJob> CupsJobs(const CupsServer &cups, const std::string &which) {
    CommandResult r = RunCommand({"ipptool", "-c", "-d", "which=" + which, cups.QueueUri(), kGetJobsTest});
    std::vector<CupsJob> jobs;
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f = SplitCsv(line);
        /* the header line and ipptool's messages have no number first */
        if (f.size() < 5 || f[0].empty() || f[0].find_first_not_of("0123456789") != std::string::npos) continue;
        CupsJob job;
        job.id = std::atoi(f[0].c_str());
        job.state = f[1];
        job.kOctets = std::atol(f[2].c_str());
        job.user = f[3];
        for (size_t i = 4; i < f.size(); i++) job.name += (i > 4 ? "," : "") + f[i];
        /* cupsd answers Get-Jobs for a finished job whose attributes it
         * has put away (within a second of its end) without the name; it
         * is in the job's control file */
        if (job.name.empty()) job.name = NameInControlFile(cups, job.id);
        jobs.push_back(job);
    }
    return jobs;
}

std::vector<int> LpstatJobs(const CupsServer &cups, const std::string &which) {
    CommandResult r = RunCommand({"lpstat", "-h", cups.server, "-W", which, "-o", cups.queue});
    std::vector<int> ids;
    std::istringstream in(r.output);
    std::string line, prefix = cups.queue + "-";
    /* "KTXRAW-12   user   1024   date" */
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0) ids.push_back(std::atoi(line.c_str() + prefix.size()));
    return ids;
}

int WaitForCupsJob(const CupsServer &cups, const std::string &name, int waitMs, CupsJob *job) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        *job = CupsJob();
        for (const CupsJob &j : CupsJobs(cups, "all"))
            if (j.name == name) *job = j;
        if (job->state == "completed" || job->state == "canceled" || job->state == "aborted") return 1;
        if (std::chrono::steady_clock::now() >= end) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void PurgeCupsJob(const CupsServer &cups, int jobId) {
    /* A job still waiting (held, say) is cancelled first; cupsd refuses
     * the cancel of a job that is done, whose data files are this test's
     * own to remove (the history goes with the server's limit on jobs
     * kept). */
    RunCommand({"cancel", "-h", cups.server, std::to_string(jobId)});
    for (int document = 1;; document++) {
        std::string path = cups.DataFile(jobId, document);
        if (access(path.c_str(), F_OK) != 0 || unlink(path.c_str()) != 0) break;
    }
}
