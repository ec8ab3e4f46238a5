#include "doubles_internal.hpp"

namespace doubles {
namespace config {
namespace detail {
void ResetState() {}
}  // namespace detail
}  // namespace config
}  // namespace doubles
