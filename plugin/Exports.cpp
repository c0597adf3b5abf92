// The two symbols a host looks up; everything else in the library stays hidden.
#include "ffgl/Dispatcher.h"
#include "plugin/Registration.h"

#if defined(_WIN32)
#define OK_EXPORT extern "C" __declspec(dllexport)
#else
#define OK_EXPORT extern "C" __attribute__((visibility("default")))
#endif

OK_EXPORT ffabi::FFMixed plugMain(ffabi::FFUInt32 functionCode, ffabi::FFMixed inputValue,
                                  ffabi::FFInstanceID instanceID) {
    return ffgl::dispatch(plugin::registration(), functionCode, inputValue, instanceID);
}

OK_EXPORT void SetLogCallback(ffabi::FFLogCallback callback) { ffgl::setLogCallback(callback); }
