// Identity of the GL context current on this thread: programs and shared targets are shared
// only between users of one context.
#pragma once

namespace gl {

using ContextHandle = const void*;

// A value equal for the same context and different for different ones; null when no context
// is current (or none can be identified).
ContextHandle currentContext();

}  // namespace gl
