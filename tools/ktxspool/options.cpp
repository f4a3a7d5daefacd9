/*
 * options.cpp - checks of option values, the broadcast options, and the
 * usage and help texts made from a command's definition.
 */
#include "options.h"
#include "machine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ktxspool {

namespace {

constexpr size_t kWidth = 79; /* the column that help and usage lines stay before */

bool Quiet = false; /* -q; set by main before the command runs */

/* Wrap - words of text in lines of at most kWidth columns; every line
 * after the first begins with indent spaces, the first with first's. */
std::string Wrap(const std::string &text, size_t first, size_t indent) {
    // out holds finished lines and line the one being filled, so only the last needs adding at the
    // end. Text is split at single spaces, and runs of them collapse into one.
    std::string out, line;
    size_t col = first;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(at, end - at);
        at = end + 1;
        if (word.empty()) continue;
        // With col at 70, a word of 8 still fits (70 + 1 + 8 = 79) and one of 9 moves down. A word
        // is never split: when line is empty it is placed even if it passes kWidth.
        if (!line.empty() && col + 1 + word.size() > kWidth) {
            out += line + "\n" + std::string(indent, ' ');
            line.clear();
            col = indent;
        }
        col += (line.empty() ? 0 : 1) + word.size();
        line += (line.empty() ? "" : " ") + word;
    }
    return out + line;
}

/* Repeats - whether the option may be given more than once, each time
 * with a value of its own (--again). */
bool Repeats(const CLI::Option *o) {
    return o->get_multi_option_policy() == CLI::MultiOptionPolicy::TakeAll;
}

/* Shown - "--block N", "--settings", "PORT", "FILE..." */
std::string Shown(const CLI::Option *o) {
    // The dots mark an argument that takes several values; an option that may be repeated gets its
    // dots in Synopsis instead.
    if (o->get_positional() && o->get_lnames().empty() && o->get_snames().empty())
        return o->get_name() + (o->get_expected_max() > 1 ? "..." : "");
    // The short name wins, so -q,--quiet shows as "-q" here; CommandHelp adds the long name after
    // it.
    std::string name = o->get_snames().empty() ? o->get_name(false, false) : "-" + o->get_snames()[0];
    // A type size of 0 is a flag, which takes no value and so shows no value name.
    if (o->get_type_size() != 0 && !o->get_type_name().empty()) name += " " + o->get_type_name();
    return name;
}

bool IsPositional(const CLI::Option *o) { return o->get_lnames().empty() && o->get_snames().empty(); }

} // namespace

void SetQuiet(bool quiet) { Quiet = quiet; }
bool IsQuiet() { return Quiet; }

void Say(const char *format, ...) {
    if (Quiet) return;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stdout, format, ap);
    va_end(ap);
}

CLI::Validator Number(long long lo, long long hi) {
    std::string range = std::to_string(lo) + " to " + std::to_string(hi);
    return CLI::Validator(
        [lo, hi, range](std::string &value) -> std::string {
            const char *s = value.c_str();
            // The characters are checked by hand because strtoll alone would also take leading
            // blanks, a plus sign and trailing text.
            bool ok = *s && (std::isdigit((unsigned char)*s) || (lo < 0 && *s == '-' && s[1]));
            for (const char *p = s + 1; ok && *p; p++) ok = std::isdigit((unsigned char)*p);
            // strtoll reports overflow only through errno and returns the nearest limit, which
            // could lie inside lo to hi; errno must be cleared first, as a success leaves an old
            // ERANGE in place.
            errno = 0;
            char *end = nullptr;
            long long n = ok ? std::strtoll(s, &end, 10) : 0;
            if (!ok || errno == ERANGE || n < lo || n > hi)
                return "\"" + value + "\" is not a number from " + range;
            return std::string();
        },
        "", "Number");
}

CLI::Validator OneOf(const std::vector<std::string> &words) {
    std::string list;
    // The last separator is " or ", those before it commas: table, tsv, json gives "table, tsv or
    // json".
    for (size_t i = 0; i < words.size(); i++)
        list += (i ? i + 1 == words.size() ? " or " : ", " : "") + words[i];
    // words and list are captured by value, since the check runs during the parse, after this call
    // has returned.
    return CLI::Validator(
        [words, list](std::string &value) -> std::string {
            for (const std::string &w : words)
                if (value == w) return std::string();
            return "\"" + value + "\" is not " + list;
        },
        "", "OneOf");
}

CLI::Validator ReadableFile() {
    return CLI::Validator(
        [](std::string &value) -> std::string {
            // The file is really opened, so the answer is the system's own. Opening a directory
            // for reading succeeds too, hence the separate S_ISDIR test.
            int fd = ::open(value.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st {};
            std::string why;
            // errno is read before close, which may change it.
            if (fd < 0 || fstat(fd, &st) != 0) why = std::strerror(errno);
            else if (S_ISDIR(st.st_mode)) why = std::strerror(EISDIR);
            if (fd >= 0) ::close(fd);
            return why.empty() ? why : value + ": " + why;
        },
        "", "ReadableFile");
}

// The option, the flag and the check all keep pointers into *b, so it must outlive the parse.
void AddBroadcastOptions(CLI::App &cmd, Broadcast *b) {
    CLI::Option *to =
        cmd.add_option("--to", b->to,
                       "send the browse dialog's broadcast to this loopback address and UDP port "
                       "(default 127.0.0.1:161)")
            ->type_name("ADDR:PORT")
            ->check(CLI::Validator(
                [b](std::string &value) -> std::string {
                    std::string why;
                    if (!ParseBroadcastTarget(value, b, &why)) return why;
                    return std::string();
                },
                "", "Loopback"));
    cmd.add_flag("--real-broadcast", b->real,
                 "send the broadcast for real (255.255.255.255:161), for a network namespace of "
                 "one's own")
        ->excludes(to);
}

// The function runs only when --format is given, so otherwise *f keeps the value the caller set.
// OneOf has checked the word by then, which leaves just "table" for the last case.
CLI::Option *AddFormatOption(CLI::App &cmd, Format *f) {
    return cmd
        .add_option_function<std::string>(
            "--format",
            [f](const std::string &v) { *f = v == "tsv" ? Format::Tsv : v == "json" ? Format::Json : Format::Table; },
            "table (the default), tsv (tab-separated, a header line first) or json (an object a line)")
        ->type_name("table|tsv|json")
        ->check(OneOf({"table", "tsv", "json"}));
}

std::string Synopsis(const CLI::App &cmd, size_t column) {
    std::string head = "ktxspool";
    if (cmd.get_parent()) head += " " + cmd.get_name();
    std::string body;
    std::vector<const CLI::Option *> positionals;
    for (const CLI::Option *o : cmd.get_options()) {
        if (o == cmd.get_help_ptr()) continue;
        if (IsPositional(o)) {
            // Arguments are held back so that they follow the options, whatever order the command
            // defined them in.
            positionals.push_back(o);
            continue;
        }
        std::string shown = o->get_required() ? Shown(o) : "[" + Shown(o) + "]";
        /* A word of the wrapped text: spaces inside an option are kept. */
        for (char &c : shown)
            if (c == ' ') c = '\x01';
        body += " " + shown + (Repeats(o) ? "..." : "");
    }
    // An empty filter gives the subcommands defined; get_subcommands without an argument would
    // give those parsed.
    if (!cmd.get_subcommands({}).empty() && !cmd.get_parent()) body += " COMMAND ...";
    for (const CLI::Option *o : positionals)
        body += " " + std::string(o->get_required() ? "" : "[") + Shown(o) + (o->get_required() ? "" : "]");
    // Later lines align under the first option: for "ktxspool ports" (14 characters) at column 7
    // they are indented by 7 + 14 + 1 = 22.
    std::string text = Wrap(head + body, column, column + head.size() + 1);
    for (char &c : text)
        if (c == '\x01') c = ' ';
    return text;
}

std::string CommandHelp(const CLI::App &cmd) {
    // 7 is the width of "usage: ", which the synopsis follows on the same line.
    std::string text = "usage: " + Synopsis(cmd, 7) + "\n\n" + Wrap(cmd.get_description(), 0, 0) + "\n";
    std::vector<std::pair<std::string, std::string>> rows[2]; /* options, arguments */
    for (const CLI::Option *o : cmd.get_options()) {
        if (o == cmd.get_help_ptr()) continue;
        std::string shown = Shown(o);
        if (!IsPositional(o) && o->get_snames().size() && o->get_lnames().size())
            shown += ", --" + o->get_lnames()[0];
        // The bool is the index: false (0) files an option, true (1) an argument, matching the
        // order of titles.
        rows[IsPositional(o)].push_back({shown, o->get_description()});
    }
    const char *titles[2] = {"options:", "arguments:"};
    // Arguments are printed before options.
    for (int k : {1, 0}) {
        if (rows[k].empty()) continue;
        text += std::string("\n") + titles[k] + "\n";
        for (auto &[name, what] : rows[k]) {
            std::string lead = "  " + name;
            constexpr size_t kColumn = 24;
            // At least two spaces must part name and description. "  --again SECONDS" (17) is
            // padded to 24; "  --format table|tsv|json" (25) gets a line to itself, with its
            // description starting on the next.
            if (lead.size() + 2 > kColumn) text += lead + "\n" + std::string(kColumn, ' ');
            else text += lead + std::string(kColumn - lead.size(), ' ');
            // Both branches above leave the text at kColumn, so the first line and the later ones
            // start at the same column.
            text += Wrap(what, kColumn, kColumn) + "\n";
        }
    }
    return text;
}

} // namespace ktxspool
