#pragma once

#include "ffgl/Dispatcher.h"

namespace okplugin {

// The registration record: built while the library's static objects are initialised.
const ffgl::PluginRegistration& registration();

}  // namespace okplugin
