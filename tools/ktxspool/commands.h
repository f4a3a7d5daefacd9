/*
 * commands.h - the commands of ktxspool, the spooler simulator.
 *
 * main.cpp reads the global options and hands the rest of the command
 * line to one of these.  Each returns the process exit code: 0 when it
 * did what was asked, 1 when the job or the command failed, 2 for a usage
 * error.
 */
#ifndef KTXSPOOL_COMMANDS_H
#define KTXSPOOL_COMMANDS_H

#include <string>
#include <vector>

namespace ktxspool {

/* Options that come before the command. */
struct GlobalOptions {
    std::string machine;   /* --machine DIR: the machine's state */
    std::string uiScript;  /* --ui-script FILE: answers to the system's boxes */
    std::string module;    /* --module FILE: the module to load */
    bool quiet = false;    /* -q: no progress line */
    bool noWait = false;   /* --no-wait: refuse a machine another command holds */
};

using Args = std::vector<std::string>;

int RunLpd(const Args &args);
int RunInit(const GlobalOptions &g, const Args &args);
int RunPorts(const GlobalOptions &g, const Args &args);
int RunPrint(const GlobalOptions &g, const Args &args);
int RunDelete(const GlobalOptions &g, const Args &args);
int RunConnect(const GlobalOptions &g, const Args &args);
int RunDisconnect(const GlobalOptions &g, const Args &args);
int RunDiscover(const GlobalOptions &g, const Args &args);
/* Port administration through AddPort and ConfigurePort (admin_cmd.cpp). */
int RunAdd(const GlobalOptions &g, const Args &args);
int RunConfigure(const GlobalOptions &g, const Args &args);

/* SetLockWait - whether opening a machine waits for a machine that
 * another ktxspool holds (the default) or refuses it (--no-wait). */
void SetLockWait(bool wait);

/* Usage - prints the usage text to stderr; returns 2. */
int Usage(const char *complaint = nullptr);

/* TakeOption - removes "--name VALUE" (or "--name=VALUE") from args;
 * returns whether it was there.  A missing value is a usage error,
 * reported through *bad. */
bool TakeOption(Args &args, const std::string &name, std::string *value, bool *bad);
/* TakeFlag - removes "--name"; returns whether it was there. */
bool TakeFlag(Args &args, const std::string &name);

} // namespace ktxspool

#endif /* KTXSPOOL_COMMANDS_H */
