/*
 * lpd_cmd.cpp - `ktxspool lpd`: the embedded LPR receiver as a process.
 *
 * Listens on 127.0.0.1 (a free port unless --port names one), says on
 * stdout where it listens, and reports every job it takes in a line of
 * its own until it is stopped by SIGINT or SIGTERM, or has served the
 * number of connections that --jobs asks for.
 */
#include "commands.h"
#include "lpd_server.h"
#include "options.h"
#include "safe_text.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace ktxspool {

namespace {

/* DescribeJob - one line (or a few) in a person's words. */
void DescribeJob(const LpdJob &job) {
    /* The queue, the file names and the errors quote what the sender sent. */
    std::string peer = TerminalText(job.peer), queue = TerminalText(job.queue), error = TerminalText(job.error);
    if (!job.accepted) {
        Say("lpd: %s: %s %s%s%s\n", peer.c_str(), queue.empty() ? "refused" : "refused queue",
            queue.c_str(), error.empty() ? "" : ": ", error.c_str());
    }
    for (const LpdFile &f : job.files) {
        Say("lpd: %s: %s %s for queue %s: %llu of %llu bytes%s%s\n", peer.c_str(),
            f.control ? "control file" : "data file", TerminalText(f.name).c_str(),
            TerminalText(f.queue).c_str(), f.received, f.announced,
            f.complete ? ", stored as " : " (incomplete, not kept)",
            f.complete ? TerminalText(f.path).c_str() : "");
    }
    if (job.accepted && job.files.empty())
        Say("lpd: %s: job for queue %s ended without a file%s%s\n", peer.c_str(), queue.c_str(),
            error.empty() ? "" : ": ", error.c_str());
    else if (job.accepted && !job.error.empty())
        Say("lpd: %s: %s\n", peer.c_str(), error.c_str());
    if (job.aborted) Say("lpd: %s: the sender aborted the job\n", peer.c_str());
    std::fflush(stdout);
}

/* What lpd was given. */
struct LpdCommandOptions {
    int port = 0;         /* --port; 0: a free one */
    std::string dir = ".";
    std::string queue;    /* "" takes any queue */
    std::string portFile; /* where the port is written */
    size_t jobs = 0;      /* connections to serve; 0: until a signal */
};

int RunLpd(const LpdCommandOptions &c) {
    const std::string &dir = c.dir, &portFile = c.portFile;
    const std::string &queue = c.queue;
    LpdOptions o;
    o.port = c.port;
    o.dir = dir;
    o.queue = queue;
    o.onJob = DescribeJob;
    ::mkdir(dir.c_str(), 0777);

    /* SIGINT and SIGTERM are taken by sigwait below, on this thread. */
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    LpdServer server;
    std::string error;
    if (!server.Start(o, &error)) {
        std::fprintf(stderr, "ktxspool lpd: cannot listen on 127.0.0.1:%d: %s\n", o.port,
                     error.c_str());
        return 1;
    }
    Say("lpd: listening on 127.0.0.1:%d, storing files in %s, %s\n", server.Port(), dir.c_str(),
        queue.empty() ? "any queue" : ("queue " + queue + " only").c_str());
    std::fflush(stdout);
    if (!portFile.empty()) {
        /* Written whole under a temporary name, so a reader never sees a
         * half-written number. */
        std::string tmp = portFile + ".tmp";
        std::ofstream(tmp) << server.Port() << "\n";
        std::rename(tmp.c_str(), portFile.c_str());
    }

    /* Serve until a signal comes or, with --jobs, until that many
     * connections have ended. */
    size_t want = c.jobs;
    for (;;) {
        timespec tick{0, 100 * 1000 * 1000};
        if (sigtimedwait(&stop, nullptr, &tick) > 0) break;
        if (want && server.Jobs().size() >= want) break;
    }
    server.Stop();
    Say("lpd: stopped after %zu connection(s)\n", server.Jobs().size());
    return 0;
}

} // namespace

RunFn DefineLpd(CLI::App &app, const GlobalOptions &) {
    auto o = std::make_shared<LpdCommandOptions>();
    CLI::App *c = app.add_subcommand(
        "lpd", "Run the LPR receiver (RFC 1179) on 127.0.0.1: each whole file a sender delivers is "
               "stored in DIR under the name it gave, one line per file is printed, until SIGINT "
               "or SIGTERM or until --jobs connections have ended. Uses no machine.");
    c->add_option("--port", o->port, "the TCP port to listen on (default 0: a free one)")
        ->type_name("N")->check(Number(0, 65535));
    c->add_option("--dir", o->dir, "where received files are stored (default .)")->type_name("D");
    c->add_option("--queue", o->queue, "take only this queue, refuse others (default any)")->type_name("Q");
    c->add_option("--port-file", o->portFile, "write the port listened on into this file")->type_name("F");
    c->add_option("--jobs", o->jobs, "stop after this many connections")
        ->type_name("N")->check(Number(1, 1000000));
    return [o] { return RunLpd(*o); };
}

} // namespace ktxspool
