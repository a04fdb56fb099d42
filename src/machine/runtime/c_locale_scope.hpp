// Runs Lua under the "C" locale on the calling thread, whatever locale the
// host process chose: Lua compares strings with strcoll and writes and reads
// numbers with the locale's decimal point, so under another locale the same
// cartridge would sort, print and parse differently.
#pragma once

#include <locale.h>

namespace quorlet::machine {

class CLocaleScope {
public:
    CLocaleScope();
    ~CLocaleScope();
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_;
};

}  // namespace quorlet::machine
