#pragma once

#include "ffgl/Dispatcher.h"

namespace plugin {

// The registration record: built while the library's static objects are initialised.
const ffgl::PluginRegistration& registration();

}  // namespace plugin
