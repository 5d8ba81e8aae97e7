#pragma once
// How many simulated chips a command may start inside its own process
// (`--simulate N`): each is a pseudo-terminal and a thread beside the real work.
namespace zn417::cli {

inline constexpr int kMaxSimulated = 16;

}  // namespace zn417::cli
