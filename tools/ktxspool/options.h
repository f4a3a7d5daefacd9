/*
 * options.h - what the commands' option definitions share: the checks of
 * numbers and addresses (each names the option at fault and says what it
 * takes), the broadcast options of discover, add and configure, and the
 * usage and help texts made from a command's definition.
 */
#ifndef KTXSPOOL_OPTIONS_H
#define KTXSPOOL_OPTIONS_H

#include <CLI/CLI.hpp>

#include <string>

namespace ktxspool {

struct Broadcast;

/* Number - a check that the value is a decimal number from lo to hi
 * (digits only; a minus sign only when lo is negative), so that a value
 * the option's variable cannot hold never reaches it. */
CLI::Validator Number(long long lo, long long hi);

/* OneOf - a check that the value is one of the words given. */
CLI::Validator OneOf(const std::vector<std::string> &words);

/* ReadableFile - a check that the value names a file that can be read
 * (not a directory); the system's reason otherwise. */
CLI::Validator ReadableFile();

/* AddBroadcastOptions - --to ADDR:PORT (a loopback address) and
 * --real-broadcast, which exclude each other, into *b. */
void AddBroadcastOptions(CLI::App &cmd, Broadcast *b);

/* How a listing command prints its rows: a table for a person, or for
 * scripts tab-separated fields (a header line, then one line a row) or
 * JSON (one object a line). */
enum class Format { Table, Tsv, Json };

/* AddFormatOption - --format table|tsv|json into *f. */
CLI::Option *AddFormatOption(CLI::App &cmd, Format *f);

/* Synopsis - "ktxspool print [--lpd DIR] ... PORT FILE..." of a command,
 * from its definition (options in brackets unless required), wrapped as
 * text that begins at the given column. */
std::string Synopsis(const CLI::App &cmd, size_t column);

/* CommandHelp - a command's synopsis, what it does and each of its
 * options with what it is for. */
std::string CommandHelp(const CLI::App &cmd);

/* SetQuiet - -q: from now on Say prints nothing. */
void SetQuiet(bool quiet);
bool IsQuiet();

/* Say - a line (or part of one) of a command's report on stdout, unless
 * -q; errors go to stderr with fprintf, -q or not. */
__attribute__((format(printf, 1, 2))) void Say(const char *format, ...);

} // namespace ktxspool

#endif /* KTXSPOOL_OPTIONS_H */
