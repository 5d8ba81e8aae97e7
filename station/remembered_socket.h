#pragma once
// A row remembers its port by name and by the USB socket it was opened at. Device names
// move between boots (the order of /dev/ttyUSB*, a COM number that follows the hub
// port); the socket is where the row's chip sits, so the row follows its socket.
#include <string>
#include <vector>

#include "device/port_list.h"

namespace zn417 {

struct SocketFollow {
    enum class Kind {
        Same,   // the name is the row's port, as it was (or no socket is known)
        Moved,  // another device sits at the socket now: `name` is the row's port
        Empty,  // no device at the socket, and the name is at another socket now
    } kind = Kind::Same;
    std::string name;   // the port the row takes (Same, Moved)
    std::string where;  // Empty: the socket where the remembered name sits now
};

// What the row remembered as `name`, opened at `location` ("" where none was known),
// is now among `ports`.
SocketFollow followSocket(const std::string& name, const std::string& location,
                          const std::vector<PortInfo>& ports);

// The location a port opened as `name` has, from its identity: "" where the system
// knows none (the socket is then the name itself).
std::string openedLocation(const std::string& name, const std::string& socket);

// Console lines and the row's note for a move.
std::string movedLine(const std::string& row, const std::string& location, const std::string& was,
                      const std::string& now);
std::string movedNote(const std::string& location, const std::string& now);
std::string emptySocketLine(const std::string& row, const std::string& location,
                            const std::string& name, const std::string& where);

}  // namespace zn417
