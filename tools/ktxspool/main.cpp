/*
 * main.cpp - ktxspool, the spooler simulator: options and dispatch.
 *
 *   ktxspool [--machine DIR] [--ui-script FILE] [--module FILE] [-q] COMMAND ...
 *
 * Commands: init, ports, print, delete, connect, disconnect, lpd, discover,
 * add, configure (see Usage below and docs/ktxspool.md).
 */
#include "commands.h"

#include <cstdio>
#include <cstring>

namespace ktxspool {

int Usage(const char *complaint) {
    if (complaint) std::fprintf(stderr, "ktxspool: %s\n", complaint);
    std::fprintf(stderr,
        "usage: ktxspool [--machine DIR] [--ui-script FILE] [--module FILE] [--no-wait] [-q]\n"
        "                COMMAND\n"
        "  init --printer HOST[:PORT] [--queue Q] [--port KTX1] [--timeout S]\n"
        "       [--computer-name NAME] [--description TEXT]\n"
        "       [--control-file 0|1] [--reserved-port 0|1]\n"
        "                         set up the machine and one LPR port in its registry\n"
        "  ports [--settings] [--step] [--again SECONDS]...\n"
        "                         list the ports as EnumPorts gives them to the spooler\n"
        "                         (--settings: with the LPR ports' printer settings;\n"
        "                         --again: move the clock on and list again,\n"
        "                         --step: after Enter on standard input)\n"
        "  delete PORT            delete a port (DeletePort)\n"
        "  connect LOCAL REMOTE   connect the network printer REMOTE on LOCAL (e.g. LPT2)\n"
        "  disconnect LOCAL       end that connection\n"
        "  print [--lpd DIR] [--printer-name NAME] [--block N] [--doc NAME]\n"
        "        [--output FILE] [--job-id N] [--delete-after N] PORT FILE...\n"
        "                         print the files as one job each through PORT\n"
        "  lpd [--port N] [--dir D] [--queue Q] [--port-file F] [--jobs N]\n"
        "                         run the LPR receiver on 127.0.0.1\n"
        "  discover [--pick] [--to ADDR:PORT] [--real-broadcast]\n"
        "                         find printers with the browse dialog's SNMP broadcast\n"
        "                         (to 127.0.0.1:161 unless --to or, in a network namespace\n"
        "                         of your own, --real-broadcast); --pick: choose in the terminal\n"
        "  add                    add an LPR port: the port name and settings dialogs\n"
        "  configure PORT         the settings dialog of PORT\n"
        "  add, configure [--to ADDR:PORT] [--real-broadcast]\n"
        "                         where Browse's broadcast goes, as for discover\n"
        "The machine directory defaults to $KTX_MACHINE, else ./ktxmachine.  One command\n"
        "uses a machine at a time: another waits for it, or with --no-wait refuses.\n");
    return 2;
}

bool TakeOption(Args &args, const std::string &name, std::string *value, bool *bad) {
    for (size_t i = 0; i < args.size(); i++) {
        if (args[i] == "--") return false;
        if (args[i] == name) {
            if (i + 1 >= args.size()) {
                *bad = true;
                args.erase(args.begin() + i);
                return false;
            }
            *value = args[i + 1];
            args.erase(args.begin() + i, args.begin() + i + 2);
            return true;
        }
        if (args[i].rfind(name + "=", 0) == 0) {
            *value = args[i].substr(name.size() + 1);
            args.erase(args.begin() + i);
            return true;
        }
    }
    return false;
}

bool TakeFlag(Args &args, const std::string &name) {
    for (size_t i = 0; i < args.size(); i++) {
        if (args[i] == "--") return false;
        if (args[i] == name) {
            args.erase(args.begin() + i);
            return true;
        }
    }
    return false;
}

} // namespace ktxspool

int main(int argc, char **argv) {
    using namespace ktxspool;
    GlobalOptions g;
    int i = 1;
    /* Global options come before the command. */
    for (; i < argc && argv[i][0] == '-'; i++) {
        std::string a = argv[i];
        auto value = [&](std::string *out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        if (a == "--machine") {
            if (!value(&g.machine)) return Usage("--machine needs a directory");
        } else if (a == "--ui-script") {
            if (!value(&g.uiScript)) return Usage("--ui-script needs a file");
        } else if (a == "--module") {
            if (!value(&g.module)) return Usage("--module needs a file");
        } else if (a == "--no-wait") {
            g.noWait = true;
        } else if (a == "-q" || a == "--quiet") {
            g.quiet = true;
        } else if (a == "-h" || a == "--help") {
            Usage();
            return 0;
        } else {
            return Usage(("unknown option " + a).c_str());
        }
    }
    if (i >= argc) return Usage("no command");
    SetLockWait(!g.noWait);
    std::string cmd = argv[i++];
    Args args(argv + i, argv + argc);
    if (cmd == "lpd") return RunLpd(args);
    if (cmd == "init") return RunInit(g, args);
    if (cmd == "ports") return RunPorts(g, args);
    if (cmd == "print") return RunPrint(g, args);
    if (cmd == "delete") return RunDelete(g, args);
    if (cmd == "connect") return RunConnect(g, args);
    if (cmd == "disconnect") return RunDisconnect(g, args);
    if (cmd == "discover") return RunDiscover(g, args);
    if (cmd == "add") return RunAdd(g, args);
    if (cmd == "configure") return RunConfigure(g, args);
    return Usage(("unknown command " + cmd).c_str());
}
