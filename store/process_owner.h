#pragma once
// Who holds a MAC reservation: this process, named so that another process on the
// same station can tell whether it still runs. A process id alone is not enough (ids
// are used again, and start from the bottom after a reboot): the name carries the
// process's start time and, where the system has one, the boot it belongs to.
#include <string>
#include <string_view>

namespace zn417 {

// This process as a reservation's owner, "PID START".
[[nodiscard]] std::string thisProcessOwner();

// True when `owner` (thisProcessOwner() of some process on this station) no longer
// runs: its id is free or belongs to a process started at another time. An owner
// that names no process ("", or text of another kind) is gone: nobody can hold it.
[[nodiscard]] bool ownerGone(std::string_view owner);

}  // namespace zn417
