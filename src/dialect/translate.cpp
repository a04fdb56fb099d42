#include "dialect/translate.hpp"

namespace quorlet::dialect {

std::string translate_dialect(std::string source) { return source; }

}  // namespace quorlet::dialect
