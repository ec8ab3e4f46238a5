// doubles_internal.hpp - hooks between the doubles and the shared log; not for tests.
#pragma once

namespace doubles {
namespace session {
namespace detail {
void ResetState();
}
}  // namespace session
namespace config {
namespace detail {
void ResetState();
}
}  // namespace config
namespace visa {
namespace detail {
void ResetState();
}
}  // namespace visa
}  // namespace doubles
