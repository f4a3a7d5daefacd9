/*
 * sim_net.h - test controls of the network connections (mpr): the
 * connections WNetOpenEnumA lists and a hook into the enumeration.
 *
 * Fault points (see faults.h): "WNetOpenEnumA", "WNetEnumResourceA",
 * "WNetCloseEnum" (ERROR_NO_NETWORK).
 */
#ifndef KTX_SIM_NET_H
#define KTX_SIM_NET_H

#include <functional>
#include <string>
#include <vector>

#include "w32base.h"

namespace sim {

struct NetConnection {
    std::string localName;         /* "LPT2"; empty gives a NULL lpLocalName */
    std::string remoteName;        /* "\\\\SERVER\\PRINTER" */
    DWORD type = 2;                /* RESOURCETYPE_PRINT */
    std::string comment;
    std::string provider = "Host Network";
};

/* AddNetConnection - appends a current connection. */
void AddNetConnection(const NetConnection &connection);
void AddNetConnection(const std::string &localName, const std::string &remoteName);

/* ClearNetConnections - no connections. */
void ClearNetConnections();

/* RemoveNetConnection - the connection on this local name (any case)
 * goes; false when there is none. */
bool RemoveNetConnection(const std::string &localName);

/* NetConnections - the current connections, in order. */
std::vector<NetConnection> NetConnections();

/* SetNetEnumHook - runs at the start of every WNetEnumResourceA, before
 * anything is read, with no lock of the platform held (a test can hold
 * an enumeration there); an empty function removes it. */
using NetEnumHookFn = std::function<void()>;
void SetNetEnumHook(NetEnumHookFn hook);

/* OpenNetEnums - enumeration handles opened and not yet closed. */
int OpenNetEnums();

} // namespace sim

#endif /* KTX_SIM_NET_H */
