/*
 * lpr_support.h - the LPR tests' fixture and their small printers.
 *
 * LprReceiver is the tests' one receiver of the RFC 1179 exchange on
 * loopback, run on a thread of its own: per connection it follows a
 * Behaviour (answer each step with one zero byte, or with other bytes, or
 * never; close in the middle of the data; or take a whole job of any
 * number of files) and records what the system sent.
 * LprTest is a fresh machine with a spool directory, KTX ports written to
 * the registry as an administrator leaves them, and helpers that print a
 * job through the monitor table as the spooler does.
 */
#ifndef KTX_TEST_LPR_SUPPORT_H
#define KTX_TEST_LPR_SUPPORT_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "machine.h"

using namespace std::string_literals;

/* One file of a whole job: its subcommand line and its bytes. */
struct LprFile {
    std::string subcommand; /* 0x02 or 0x03, size, space, name, 0x0A */
    std::string bytes;      /* the announced bytes */
    std::string end;        /* the byte after them (0x00) */
};

/* What one connection sent, as the receiver saw it. */
struct LprConnection {
    std::string command;     /* step 1: 0x02, queue, 0x0A */
    std::string subcommand;  /* step 3: 0x03, size, " dfA", number, host, 0x0A */
    std::string data;        /* step 5: the data file's bytes */
    std::string trailer;     /* step 6: what followed the announced bytes */
    bool complete = false;   /* the receiver got all it waited for */
    bool closedBySystem = false; /* the system closed before the receiver */
    std::vector<LprFile> files;  /* every file (a whole job only) */
    int peerPort = 0;            /* the system's local port */
};

/* How the receiver treats one connection.  An answer of nullopt means
 * "never answer": the receiver waits until the system closes. */
struct Behaviour {
    std::optional<std::string> answer2 = "\0"s; /* to the receive-job command */
    std::optional<std::string> answer4 = "\0"s; /* to the data-file subcommand */
    std::optional<std::string> answer7 = "\0"s; /* after the data and its zero */
    long closeAfterData = -1;   /* close after this many data bytes (-1: no) */
    /* Runs on the receiver's thread before it answers step 2, 4 or 7. */
    std::function<void(int step)> beforeAnswer;
    /* Asked while the receiver waits for the system: true drops the
     * connection at once, as a printer that times an idle connection out
     * (else the receiver gives up after 10 s of real time). */
    std::function<bool()> giveUp;
    /* A whole job: the command, then any number of data and control
     * files, each subcommand and each file answered with a zero byte but
     * answer number refuseAt (0 is the command's; 0 refuses none), which
     * is 0x01 and ends the job.  The receiver closes with a reset once
     * the system has closed, so that no connection lingers on a reserved
     * local port.  The step answers above are not used. */
    bool wholeJob = false;
    int refuseAt = 0;
};

/* WholeJob - the behaviour of a receiver of whole jobs. */
inline Behaviour WholeJob(int refuseAt = 0) {
    Behaviour b;
    b.wholeJob = true;
    b.refuseAt = refuseAt;
    return b;
}

class LprReceiver {
public:
    LprReceiver();
    ~LprReceiver();
    int Port() const { return port_; }
    /* Behaviours of the connections in the order they come, counted from
     * the receiver's first (a script given after some connections lists
     * those too); connections past the list get the default (a correct
     * printer). */
    void Script(std::vector<Behaviour> behaviours);
    std::vector<LprConnection> Connections();
    int Accepted();
    /* WaitConnections - until n connections are finished (real ms bound). */
    bool WaitConnections(size_t n, int timeoutMs = 10000);
    /* Jobs - the connections once n are finished (a test failure when
     * they are not within 10 s of real time). */
    std::vector<LprConnection> Jobs(size_t n);

private:
    void Run();
    void Serve(int fd, const Behaviour &b);
    void ServeWholeJob(int fd, const Behaviour &b, LprConnection &c);
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Behaviour> script_;
    std::vector<LprConnection> done_;
    int accepted_ = 0;
    std::thread thread_;
};

/* A TCP port on 127.0.0.1 where nothing listens. */
int ClosedPort();

/* A listener on 127.0.0.1 whose accept queue is full, so that a further
 * connect is never answered (backlog_peer.cpp). */
struct SilentListener {
    int port = 0;
    std::vector<int> fds;
};
SilentListener MakeSilentListener();
void CloseSilentListener(const SilentListener &listener);

/* WaitUntil - polls cond every millisecond for at most timeoutMs. */
bool WaitUntil(const std::function<bool()> &cond, int timeoutMs = 10000);

/* WaitHookRuns - until the blocking hook ran n more times (the delivery
 * is then blocked in a socket call). */
bool WaitHookRuns(int n, int timeoutMs = 10000);

/* The settings of one KTX port in the registry. */
struct PortSettings {
    std::string ip = "127.0.0.1";
    std::string addr;
    std::string portNo;      /* decimal text; set from a receiver */
    std::string queue = "lp";
    std::string timeOut = "60";
};

/* The text of the box that a failed connect shows. */
std::string ConnectMessage(const std::string &addr, const std::string &ip, const std::string &port);

class LprTest : public MachineTest {
protected:
    void SetUp() override;
    void TearDown() override;

    /* AddPort - a port key with these settings (before StartMonitor). */
    void AddPort(const std::string &name, const PortSettings &settings);
    /* StartJob - adds printer and job to the spooler, opens the port and
     * runs StartDocPort; the port handle. */
    HANDLE StartJob(const std::string &port, const std::string &printer, DWORD jobId,
                    const char *outputFile = nullptr);
    /* Write - WritePort of the bytes in blocks of the given size. */
    void Write(HANDLE port, const std::string &bytes, size_t block = 4096);
    /* Print - a whole job: StartJob, Write, EndDocPort, ClosePort; what
     * EndDocPort returned. */
    BOOL Print(const std::string &port, const std::string &bytes, const std::string &printer = "P1",
               DWORD jobId = 1);
    /* Boxes - texts of the message boxes shown, in order. */
    std::vector<std::string> Boxes();
    std::string SpoolDirHost() const { return Root + "/SPOOL"; }
    std::string JobNumberHost() const { return Root + "/SPOOL/KTXJOB.NUM"; }
    /* SpoolFiles - names of the .PRN files in the spool directory. */
    std::vector<std::string> SpoolFiles() const;
};

#endif /* KTX_TEST_LPR_SUPPORT_H */
