// The performance log's GL calls, kept apart so the log's logic builds without GL headers.
#include <GL/glew.h>

#include "fx/diag/PerfLog.h"

namespace fx::diag {

namespace {

void generate(int count, std::uint32_t* names) { glGenQueries(count, names); }

void remove(int count, const std::uint32_t* names) { glDeleteQueries(count, names); }

void writeTimestamp(std::uint32_t name) { glQueryCounter(name, GL_TIMESTAMP); }

bool resultAvailable(std::uint32_t name) {
    GLuint available = GL_FALSE;
    glGetQueryObjectuiv(name, GL_QUERY_RESULT_AVAILABLE, &available);
    return available != GL_FALSE;
}

std::uint64_t result(std::uint32_t name) {
    GLuint64 ns = 0;
    glGetQueryObjectui64v(name, GL_QUERY_RESULT, &ns);
    return ns;
}

const PerfQueryApi kGlQueries{&generate, &remove, &writeTimestamp, &resultAvailable, &result};

}  // namespace

const PerfQueryApi& glPerfQueries() { return kGlQueries; }

}  // namespace fx::diag
