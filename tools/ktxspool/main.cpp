/*
 * main.cpp - ktxspool, the spooler simulator: the command line and the
 * dispatch.
 *
 *   ktxspool [GLOBAL OPTIONS] COMMAND [OPTIONS] [ARGUMENTS]
 *
 * The command line is read by CLI11: the global options below, which
 * every command takes before or after its word, and one subcommand per
 * command, which its own file defines (commands.h).  A usage error names
 * the option or argument at fault and shows that command's usage, on
 * stderr, with exit status 2; --help (or `help COMMAND`) shows the help
 * on stdout.
 */
#include "commands.h"
#include "options.h"

#include <cstdio>
#include <map>

namespace ktxspool {

namespace {

constexpr const char *kVersion = "ktxspool 1.0 (spooler simulator of the ktxmon port monitor)";

constexpr const char *kDescription =
    "The print spooler of a simulated Windows 95 machine, kept in a directory: it loads the port "
    "monitor module as the spooler does and prints, lists, adds, configures and deletes its "
    "ports. The machine directory is --machine, else $KTX_MACHINE, else ./ktxmachine; one "
    "command uses a machine at a time (another waits for it, or with --no-wait refuses). "
    "`ktxspool COMMAND --help` shows a command's options.";

/* Complain - a usage error of cmd (the program itself when no command
 * was read): what is wrong, then the command's usage; returns 2. */
int Complain(const CLI::App &cmd, const std::string &what) {
    std::string who = cmd.get_parent() ? "ktxspool " + cmd.get_name() : "ktxspool";
    std::fprintf(stderr, "%s: %s\nusage: %s\n", who.c_str(), what.c_str(), Synopsis(cmd, 7).c_str());
    if (cmd.get_parent())
        std::fprintf(stderr, "(`ktxspool %s --help` for more)\n", cmd.get_name().c_str());
    else
        std::fprintf(stderr, "(`ktxspool --help` for more)\n");
    return 2;
}

/* ListsRows - whether the command's output is the rows it was asked
 * for (ports, discover), which -q keeps: it drops only their progress. */
bool ListsRows(const std::string &command) { return command == "ports" || command == "discover"; }

/* Commands - every command that app defines, in order. */
std::vector<const CLI::App *> Commands(const CLI::App &app) {
    return app.get_subcommands([](const CLI::App *) { return true; });
}

/* ProgramHelp - every command with its synopsis and what it does. */
std::string ProgramHelp(const CLI::App &app) {
    std::string text = CommandHelp(app) + "\ncommands:\n";
    for (const CLI::App *c : Commands(app)) text += "  " + Synopsis(*c, 2) + "\n";
    return text;
}

/* HelpOf - a command's help, and the global options it takes too. */
std::string HelpOf(const CLI::App &app, const CLI::App &cmd) {
    std::string globals;
    for (const CLI::Option *o : app.get_options()) {
        if (o == app.get_help_ptr() || o->get_name() == "--version") continue;
        std::string name = o->get_snames().empty() ? o->get_name(false, false) : "-" + o->get_snames()[0];
        globals += " [" + name + (o->get_type_size() && !o->get_type_name().empty() ? " " + o->get_type_name() : "") + "]";
    }
    return CommandHelp(cmd) + "\nglobal options, before or after the command word (`ktxspool --help`):\n " +
           globals + "\n";
}

/* Message - CLI11's complaint, in the program's words where they differ;
 * top says whether no command had been read yet. */
std::string Message(const CLI::ParseError &e, bool top) {
    std::string what = e.what();
    const std::string extra = "The following argument was not expected: ";
    const std::string extras = "The following arguments were not expected: ";
    for (const std::string &lead : {extra, extras}) {
        if (what.rfind(lead, 0) != 0) continue;
        std::string arg = what.substr(lead.size());
        if (arg.size() > 1 && arg[0] == '-') return "unknown option " + arg;
        return (top ? "unknown command " : "unexpected argument ") + arg;
    }
    /* "--port: 1 required N missing": the option without its value. */
    size_t colon = what.find(": 1 required ");
    if (colon != std::string::npos && what.size() > 8 && what.compare(what.size() - 8, 8, " missing") == 0)
        return what.substr(0, colon) + " needs a value (" +
               what.substr(colon + 13, what.size() - 8 - colon - 13) + ")";
    return what;
}

} // namespace

} // namespace ktxspool

int main(int argc, char **argv) {
    using namespace ktxspool;
    CLI::App app{kDescription, "ktxspool"};
    GlobalOptions g;
    bool version = false;
    /* The global options; the commands pass the ones they do not know on
     * to here (fallthrough), so they may come after the command word. */
    app.fallthrough();
    app.require_subcommand(0, 1);
    app.add_option("--machine", g.machine, "the machine directory (default $KTX_MACHINE, else ./ktxmachine)")
        ->type_name("DIR")
        ->check(CLI::Validator(
            [](std::string &v) { return v.empty() ? std::string("the machine directory is not empty text") : std::string(); },
            "", "NotEmpty"));
    app.add_option("--ui-script", g.uiScript, "answer the system's dialogs and message boxes from this file")
        ->type_name("FILE")
        ->check(ReadableFile());
    app.add_option("--module", g.module, "the monitor module to load (default $KTX_MODULE, else the build's)")
        ->type_name("FILE");
    app.add_flag("--no-wait", g.noWait, "refuse a machine that another ktxspool uses, instead of waiting");
    app.add_flag("-q,--quiet", g.quiet, "print nothing but errors (ports and discover: their rows, no progress)");
    app.add_flag("-v,--verbose", g.verbose, "name each platform call the system makes, on stderr");
    app.add_flag("--version", version, "the program's version");

    std::map<const CLI::App *, RunFn> commands;
    auto define = [&](RunFn (*fn)(CLI::App &, const GlobalOptions &)) {
        size_t before = Commands(app).size();
        RunFn run = fn(app, g);
        commands[Commands(app).at(before)] = run;
    };
    define(DefineInit);
    define(DefinePorts);
    define(DefineDelete);
    define(DefineConnect);
    define(DefineDisconnect);
    define(DefinePrint);
    define(DefineLpd);
    define(DefineDiscover);
    define(DefineAdd);
    define(DefineConfigure);
    std::string helpTopic;
    CLI::App *help = app.add_subcommand("help", "show the help of the program, or of one command");
    help->add_option("COMMAND", helpTopic, "the command");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        std::vector<CLI::App *> chosen = app.get_subcommands();
        std::fputs(chosen.empty() ? ProgramHelp(app).c_str() : HelpOf(app, *chosen[0]).c_str(), stdout);
        return 0;
    } catch (const CLI::ParseError &e) {
        std::vector<CLI::App *> chosen = app.get_subcommands();
        CLI::App &cmd = chosen.empty() ? app : *chosen[0];
        /* An unknown option is the fault, not the argument it stood for
         * (CLI11 checks the arguments' count first). */
        for (const std::string &arg : app.remaining(true))
            if (arg.size() > 1 && arg[0] == '-') return Complain(cmd, "unknown option " + arg);
        return Complain(cmd, Message(e, chosen.empty()));
    }
    if (version) {
        std::printf("%s\n", kVersion);
        return 0;
    }
    std::vector<CLI::App *> chosen = app.get_subcommands();
    if (chosen.empty()) return Complain(app, "no command");
    if (chosen[0] == help) {
        if (helpTopic.empty()) {
            std::fputs(ProgramHelp(app).c_str(), stdout);
            return 0;
        }
        for (auto &[cmd, run] : commands)
            if (cmd->get_name() == helpTopic) {
                std::fputs(HelpOf(app, *cmd).c_str(), stdout);
                return 0;
            }
        return Complain(*help, "no command is called " + helpTopic);
    }
    SetLockWait(!g.noWait);
    SetQuiet(g.quiet && !ListsRows(chosen[0]->get_name()));
    SetWatchCalls(g.verbose);
    int status = commands.at(chosen[0])();
    EndWatchCalls();
    return status;
}
