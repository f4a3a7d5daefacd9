/*
 * raw_printer.h - the tests' printers of raw ports (the job's bytes alone
 * on one TCP connection, port 9100 on a real printer), on loopback.
 *
 * RawReceiver plays the printer on a thread of its own: per connection
 * it follows a RawBehaviour (read to the end and close; reset after some
 * bytes; answer something first; reset or stay open at the end) and
 * records what came.  P910nd serves each connection on a free loopback
 * port with Debian's p910nd, started as inetd starts it (the accepted
 * socket as its standard input and output), in a mount namespace of its
 * own whose /run/lock holds its lock file, writing each job to a file of
 * its own.
 */
#ifndef KTX_TEST_RAW_PRINTER_H
#define KTX_TEST_RAW_PRINTER_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/* How the receiver ends one connection. */
enum class RawEnd {
    Close, /* reads to the end of the job, then closes */
    Reset, /* reads to the end of the job, then resets the connection */
    Hold,  /* reads to the end of the job, then keeps the connection open
            * until Release (or its end) */
    Chatter, /* reads to the end of the job, then sends a status byte every
              * millisecond until Release (or its end), never closing */
};

struct RawBehaviour {
    long resetAfter = -1;  /* reset the connection once this many bytes came (-1 never) */
    /* Runs on the receiver's thread before that reset, once it has
     * stopped reading (the test lets the system block in a send). */
    std::function<void()> beforeReset;
    std::string answer;    /* sent back as soon as the connection is taken */
    RawEnd end = RawEnd::Close;
};

/* What one connection brought. */
struct RawConnection {
    std::string data;      /* every byte the system sent */
    bool ended = false;    /* the system ended its sending side */
    bool reset = false;    /* the system reset the connection */
};

class RawReceiver {
public:
    RawReceiver();
    ~RawReceiver();
    int Port() const { return port_; }
    /* Behaviours of the connections in the order they come; later ones
     * get the default (a correct printer). */
    void Script(std::vector<RawBehaviour> behaviours);
    /* Release - lets connections held open (RawEnd::Hold) close. */
    void Release();
    /* Jobs - the connections once n are finished (a test failure when
     * they are not within 10 s of real time). */
    std::vector<RawConnection> Jobs(size_t n);
    /* Connections - the finished connections now. */
    std::vector<RawConnection> Connections();
    int Accepted();

private:
    void Run();
    void Serve(int fd, const RawBehaviour &b, RawConnection &c);
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    bool released_ = false;
    std::vector<RawBehaviour> script_;
    std::vector<RawConnection> done_;
    int accepted_ = 0;
    std::thread thread_;
};

/* What p910nd did with one connection. */
struct P910ndJob {
    std::string output;      /* the file it wrote the job to */
    int exitStatus = -1;     /* its exit status, or -1 */
    int signal = 0;          /* the signal that ended it, or 0 */
    long long readBytes = -1;    /* its read bytes (rchar of /proc/PID/io), -1 unknown */
    long long writtenBytes = -1; /* its written bytes (wchar) */
};

class P910nd {
public:
    /* dir: where the job files go (job1.out, job2.out ...).  fileLimit:
     * the most bytes the first connection's p910nd may write to its job
     * file (RLIMIT_FSIZE): it is killed with SIGXFSZ at the first write
     * past it, as a printer that fails in the middle of a job, and the
     * connection is reset (-1: no limit).  Later connections have none. */
    explicit P910nd(const std::string &dir, long long fileLimit = -1);
    ~P910nd();
    /* Available - whether p910nd is installed and may be run in a mount
     * namespace of its own here; Why says what is missing. */
    static bool Available(std::string *why);
    int Port() const { return port_; }
    /* Jobs - once n connections were served and their p910nd ended
     * (within timeoutMs of real time; fewer when they did not). */
    std::vector<P910ndJob> Jobs(size_t n, int timeoutMs = 60000);

private:
    void Run();
    std::string dir_;
    long long fileLimit_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<P910ndJob> done_;
    std::thread thread_;
};

#endif /* KTX_TEST_RAW_PRINTER_H */
