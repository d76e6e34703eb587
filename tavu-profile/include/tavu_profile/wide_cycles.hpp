// A signed count of cycles wider than 64 bits.
#pragma once

namespace tavu_profile {

// A signed 128-bit count of tile-cycles (a GCC and Clang extension). Tiles x a window on the
// timeline can pass 2^64, and a count of cycles not spent computing is negative where compute
// samples overlap, so neither 64-bit type holds every such value. {fmt} prints it in decimal.
__extension__ typedef __int128 WideCycles;

}  // namespace tavu_profile
