/*
 * commands.h - the commands of ktxspool, the spooler simulator.
 *
 * main.cpp builds the command line (CLI11): the global options, then one
 * subcommand per command, which each command file defines with its own
 * options (Define...).  A Define function adds the subcommand to the
 * application, binds each option to storage of its own and returns the
 * routine that runs the command once the whole line has been read.  An
 * option is one add_option or add_flag line in its command's Define, its
 * value checked there (options.h: Number, OneOf, ReadableFile), e.g.
 *   c->add_option("--protocol", o->protocol, "lpr, raw or ipp")
 *       ->type_name("lpr|raw|ipp")->check(OneOf({"lpr", "raw", "ipp"}));
 *
 * Each command returns the process exit code: 0 when it did what was
 * asked, 1 when the job or the command failed, 2 for a usage error.
 */
#ifndef KTXSPOOL_COMMANDS_H
#define KTXSPOOL_COMMANDS_H

#include <functional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace ktxspool {

/* Options that every command takes, before or after the command word. */
struct GlobalOptions {
    std::string machine;   /* --machine DIR: the machine's state */
    std::string uiScript;  /* --ui-script FILE: answers to the system's boxes */
    std::string module;    /* --module FILE: the module to load */
    bool quiet = false;    /* -q: nothing but errors (and the rows of ports and discover) */
    bool verbose = false;  /* -v: the platform calls the system makes, on stderr */
    bool noWait = false;   /* --no-wait: refuse a machine another command holds */
};

/* RunFn - runs a command whose command line has been read. */
using RunFn = std::function<int()>;

RunFn DefineInit(CLI::App &app, const GlobalOptions &g);
RunFn DefinePorts(CLI::App &app, const GlobalOptions &g);
RunFn DefineDelete(CLI::App &app, const GlobalOptions &g);
RunFn DefineConnect(CLI::App &app, const GlobalOptions &g);
RunFn DefineDisconnect(CLI::App &app, const GlobalOptions &g);
RunFn DefinePrint(CLI::App &app, const GlobalOptions &g);
RunFn DefineLpd(CLI::App &app, const GlobalOptions &g);
RunFn DefineDiscover(CLI::App &app, const GlobalOptions &g);
/* Port administration through AddPort and ConfigurePort (admin_cmd.cpp). */
RunFn DefineAdd(CLI::App &app, const GlobalOptions &g);
RunFn DefineConfigure(CLI::App &app, const GlobalOptions &g);

/* SetLockWait - whether opening a machine waits for a machine that
 * another ktxspool holds (the default) or refuses it (--no-wait). */
void SetLockWait(bool wait);

/* SetWatchCalls - -v: from the module's load on (LoadModule), every
 * platform call that the system makes is named on stderr, in order, each
 * thread's by its number, a run of the same call counted
 * ("[1] WriteFile x2560"). */
void SetWatchCalls(bool watch);

/* WatchEntry - with -v, the entry point of the module that is called
 * next, on a line of its own among the calls. */
void WatchEntry(const char *name);

/* EndWatchCalls - says the last run of calls and stops watching. */
void EndWatchCalls();

} // namespace ktxspool

#endif /* KTXSPOOL_COMMANDS_H */
