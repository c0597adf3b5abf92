#include "plugin/Registration.h"

#include "plugin/Mirel_Kelvo.h"

namespace okplugin {

namespace {

CFFGLPlugin* createInstance() { return new Mirel_Kelvo(); }

const ffgl::PluginRegistration kRegistration{
    {'Q', '7', 'K', '2'}, "Ostra Kelvo", 2, 1, 1, 0, ffabi::FF_EFFECT, "", "", &createInstance,
};

}  // namespace

const ffgl::PluginRegistration& registration() { return kRegistration; }

}  // namespace okplugin
