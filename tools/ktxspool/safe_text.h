/*
 * safe_text.h - text that came from outside the program (the registry,
 * the network, a script) made safe to print.
 *
 * The system's texts are in the ANSI code page (1252).  Printed as they
 * are, a control byte moves the cursor, clears the screen or retitles the
 * window (ESC, and in 8-bit terminals the C1 controls 0x80-0x9F: 0x9B is
 * CSI), and the bytes 0xA0-0xFF are no valid UTF-8.  Each routine here
 * turns the text into what it stands for: code page 1252 in UTF-8 where
 * the output can take it, and never a control character.
 */
#ifndef KTXSPOOL_SAFE_TEXT_H
#define KTXSPOOL_SAFE_TEXT_H

#include <string>

namespace ktxspool {

/* TerminalText - text for a terminal or a tab-separated row: every
 * control character (C0, DEL, and the bytes 1252 leaves undefined) and
 * the tab become '?'; the other bytes from 0x80 up are their 1252
 * characters in UTF-8 when utf8, else '?'.  The result holds no byte
 * below 0x20, no 0x7F, and (without utf8) no byte from 0x80 up. */
std::string TerminalText(const std::string &ansi, bool utf8);

/* TerminalText - as above, utf8 when the locale's character set is
 * UTF-8 (LC_ALL, else LC_CTYPE, else LANG names UTF-8). */
std::string TerminalText(const std::string &ansi);

/* TerminalLine - a text of several lines (a message box's) on one line:
 * the line breaks at its end dropped, each other one a space, then as
 * TerminalText. */
std::string TerminalLine(const std::string &ansi);

/* TerminalWidth - the columns a TerminalText result takes: its
 * characters, not its bytes. */
size_t TerminalWidth(const std::string &text);

/* PadTo - text (a TerminalText result) with spaces after it up to width
 * columns. */
std::string PadTo(const std::string &text, size_t width);

/* LocaleIsUtf8 - whether LC_ALL, LC_CTYPE or LANG (the first set) names
 * UTF-8. */
bool LocaleIsUtf8();

/* JsonString - the text as a JSON string, quotes included: 1252 in
 * UTF-8, '"' and '\' escaped, every control character (C0, DEL, C1) as
 * \u00XX. */
std::string JsonString(const std::string &ansi);

} // namespace ktxspool

#endif /* KTXSPOOL_SAFE_TEXT_H */
