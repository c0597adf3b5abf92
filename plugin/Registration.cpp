#include "plugin/Registration.h"

#include "fx/diag/PerfLog.h"
#include "plugin/Mirel_Kelvo.h"

namespace plugin {

namespace {

ffgl::CFFGLPlugin* createInstance() { return new plugin::Mirel_Kelvo(); }

const ffgl::PluginRegistration kRegistration{
    {'Q', '7', 'K', '2'}, "Ostra Kelvo", 2, 1, 1, 0, ffabi::FF_EFFECT, "", "", &createInstance,
};

// The performance log names its lines after the registered plug-in.
const bool kPerfNameSet = (fx::diag::setPerfPluginName(kRegistration.name), true);

}  // namespace

const ffgl::PluginRegistration& registration() { return kRegistration; }

}  // namespace plugin
