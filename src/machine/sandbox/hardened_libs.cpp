// Placeholder until the hardened library functions land: the libraries stay
// as Lua opened them.
#include "machine/sandbox/hardened_libs.hpp"

namespace quorlet::machine {

void install_hardened_libraries(lua_State*) {}

}  // namespace quorlet::machine
