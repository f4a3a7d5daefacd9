/*
 * win_errors.cpp - the names and meanings of the Win32 and Windows
 * Sockets error codes that the monitor's entry points and the platform's
 * calls leave as the last error.
 */
#include "win_errors.h"

namespace ktxspool {

namespace {

struct ErrorName {
    unsigned long code;
    const char *name; /* the constant's name */
    const char *text; /* what it means, in a few words */
};

constexpr ErrorName kErrors[] = {
    {0, "ERROR_SUCCESS", "no error was set"},
    {1, "ERROR_INVALID_FUNCTION", "the function is not supported"},
    {2, "ERROR_FILE_NOT_FOUND", "the file is not found"},
    {3, "ERROR_PATH_NOT_FOUND", "the path is not found"},
    {5, "ERROR_ACCESS_DENIED", "access is denied"},
    {6, "ERROR_INVALID_HANDLE", "the handle is invalid"},
    {8, "ERROR_NOT_ENOUGH_MEMORY", "not enough memory"},
    {13, "ERROR_INVALID_DATA", "the data is invalid"},
    {14, "ERROR_OUTOFMEMORY", "out of memory"},
    {19, "ERROR_WRITE_PROTECT", "the medium is write-protected"},
    {21, "ERROR_NOT_READY", "the device is not ready"},
    {28, "ERROR_OUT_OF_PAPER", "the printer is out of paper"},
    {29, "ERROR_WRITE_FAULT", "the device cannot be written"},
    {30, "ERROR_READ_FAULT", "the device cannot be read"},
    {31, "ERROR_GEN_FAILURE", "the device does not work"},
    {32, "ERROR_SHARING_VIOLATION", "another process has the file open"},
    {38, "ERROR_HANDLE_EOF", "the end of the file was reached"},
    {39, "ERROR_HANDLE_DISK_FULL", "the disk is full"},
    {50, "ERROR_NOT_SUPPORTED", "the request is not supported"},
    {53, "ERROR_BAD_NETPATH", "the network path is not found"},
    {80, "ERROR_FILE_EXISTS", "the file exists"},
    {87, "ERROR_INVALID_PARAMETER", "a parameter is invalid"},
    {109, "ERROR_BROKEN_PIPE", "the pipe has been ended"},
    {112, "ERROR_DISK_FULL", "the disk is full"},
    {120, "ERROR_CALL_NOT_IMPLEMENTED", "the function is not implemented"},
    {122, "ERROR_INSUFFICIENT_BUFFER", "the buffer is too small"},
    {123, "ERROR_INVALID_NAME", "the name is invalid"},
    {124, "ERROR_INVALID_LEVEL", "the level is invalid"},
    {170, "ERROR_BUSY", "the resource is in use"},
    {183, "ERROR_ALREADY_EXISTS", "it exists already"},
    {206, "ERROR_FILENAME_EXCED_RANGE", "the name is too long"},
    {234, "ERROR_MORE_DATA", "more data is available"},
    {259, "ERROR_NO_MORE_ITEMS", "no more items"},
    {1010, "ERROR_BADKEY", "the registry key is invalid"},
    {1011, "ERROR_CANTOPEN", "the registry key cannot be opened"},
    {1012, "ERROR_CANTREAD", "the registry key cannot be read"},
    {1013, "ERROR_CANTWRITE", "the registry key cannot be written"},
    {1015, "ERROR_REGISTRY_CORRUPT", "the registry is corrupt"},
    {1117, "ERROR_IO_DEVICE", "the device failed an I/O request"},
    {1222, "ERROR_NO_NETWORK", "the network is not present"},
    {1223, "ERROR_CANCELLED", "the operation was cancelled by the user"},
    {1400, "ERROR_INVALID_WINDOW_HANDLE", "the window handle is invalid"},
    {1450, "ERROR_NO_SYSTEM_RESOURCES", "not enough system resources"},
    {1460, "ERROR_TIMEOUT", "the time-out ran out"},
    {1796, "ERROR_UNKNOWN_PORT", "the port is unknown"},
    {1801, "ERROR_INVALID_PRINTER_NAME", "the printer name is invalid"},
    {10004, "WSAEINTR", "the call was interrupted"},
    {10013, "WSAEACCES", "permission denied"},
    {10022, "WSAEINVAL", "an argument is invalid"},
    {10024, "WSAEMFILE", "too many open sockets"},
    {10035, "WSAEWOULDBLOCK", "the call would block"},
    {10036, "WSAEINPROGRESS", "a blocking call is in progress"},
    {10038, "WSAENOTSOCK", "not a socket"},
    {10048, "WSAEADDRINUSE", "the address is in use"},
    {10049, "WSAEADDRNOTAVAIL", "the address is not available"},
    {10050, "WSAENETDOWN", "the network is down"},
    {10051, "WSAENETUNREACH", "the network is unreachable"},
    {10053, "WSAECONNABORTED", "the connection was aborted"},
    {10054, "WSAECONNRESET", "the connection was reset by the peer"},
    {10055, "WSAENOBUFS", "no buffer space is available"},
    {10057, "WSAENOTCONN", "the socket is not connected"},
    {10058, "WSAESHUTDOWN", "the socket has been shut down"},
    {10060, "WSAETIMEDOUT", "the connection timed out"},
    {10061, "WSAECONNREFUSED", "the connection was refused"},
    {10064, "WSAEHOSTDOWN", "the host is down"},
    {10065, "WSAEHOSTUNREACH", "no route to the host"},
    {10091, "WSASYSNOTREADY", "the network subsystem is not ready"},
    {10092, "WSAVERNOTSUPPORTED", "the Windows Sockets version is not supported"},
    {10093, "WSANOTINITIALISED", "Windows Sockets is not started"},
    {11001, "WSAHOST_NOT_FOUND", "the host is not found"},
    {11002, "WSATRY_AGAIN", "the host is not found, for now"},
    {11003, "WSANO_RECOVERY", "the name lookup failed"},
    {11004, "WSANO_DATA", "the name has no address"},
};

} // namespace

std::string ErrorText(unsigned long code) {
    std::string text = "error " + std::to_string(code);
    for (const ErrorName &e : kErrors)
        if (e.code == code) return text + " " + e.name + ": " + e.text;
    return text;
}

} // namespace ktxspool
