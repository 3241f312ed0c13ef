#pragma once

// The application's generated dependency provider: what the application is
// built with beyond the module registry (native view components, module
// providers of packages). The script host of this program renders no native
// views, so the provider carries nothing the host reads; it exists so the
// factory delegate can carry one, as the application expects.

#include "platform/foundation/Object.h"

namespace host {

class DependencyProvider : public platform::Object {};

}  // namespace host
