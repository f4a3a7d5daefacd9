/*
 * win_errors.h - a Win32 error code in words, for the messages of
 * ktxspool: "error 1796 ERROR_UNKNOWN_PORT: the port is unknown".
 */
#ifndef KTXSPOOL_WIN_ERRORS_H
#define KTXSPOOL_WIN_ERRORS_H

#include <string>

namespace ktxspool {

/* ErrorText - "error N NAME: what it means" for the codes the system's
 * calls leave, "error N" for any other. */
std::string ErrorText(unsigned long code);

} // namespace ktxspool

#endif /* KTXSPOOL_WIN_ERRORS_H */
