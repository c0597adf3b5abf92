#include "plugin/Registration.h"

#include "fx/diag/PerfLog.h"
#include "plugin/Mirel_Kelvo.h"

namespace okplugin {

namespace {

CFFGLPlugin* createInstance() { return new Mirel_Kelvo(); }

const ffgl::PluginRegistration kRegistration{
    {'Q', '7', 'K', '2'}, "Ostra Kelvo", 2, 1, 1, 0, ffabi::FF_EFFECT, "", "", &createInstance,
};

// The performance log names its lines after the registered plug-in.
const bool kPerfNameSet = (fxdiag::setPerfPluginName(kRegistration.name), true);

}  // namespace

const ffgl::PluginRegistration& registration() { return kRegistration; }

}  // namespace okplugin
