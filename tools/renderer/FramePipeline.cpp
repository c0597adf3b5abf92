#include "tools/renderer/FramePipeline.h"

#include <chrono>
#include <cstring>
#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <thread>

#include "host/GlApi.h"
#include "tools/renderer/BoundedQueue.h"

namespace tools::renderer {

using common::Error;

namespace {

constexpr std::size_t kQueuedFrames = 2;  // per queue: enough to ride out one slow frame

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Saves what a transfer changes and gives it back: this host's own state stays as it was
// between plug-in calls, exactly as with the one-shot helpers.
class TransferBindings {
public:
    TransferBindings() {
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &m_texture);
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &m_unpackBuffer);
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &m_packBuffer);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &m_readFramebuffer);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &m_unpackAlignment);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &m_unpackRowLength);
        glGetIntegerv(GL_PACK_ALIGNMENT, &m_packAlignment);
        glGetIntegerv(GL_PACK_ROW_LENGTH, &m_packRowLength);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    }
    ~TransferBindings() {
        glPixelStorei(GL_UNPACK_ALIGNMENT, m_unpackAlignment);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, m_unpackRowLength);
        glPixelStorei(GL_PACK_ALIGNMENT, m_packAlignment);
        glPixelStorei(GL_PACK_ROW_LENGTH, m_packRowLength);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(m_readFramebuffer));
        glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(m_packBuffer));
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(m_unpackBuffer));
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(m_texture));
    }
    TransferBindings(const TransferBindings&) = delete;
    TransferBindings& operator=(const TransferBindings&) = delete;

private:
    GLint m_texture = 0, m_unpackBuffer = 0, m_packBuffer = 0, m_readFramebuffer = 0;
    GLint m_unpackAlignment = 4, m_unpackRowLength = 0, m_packAlignment = 4, m_packRowLength = 0;
};

// The GL side of an overlapped run: one input texture for the whole run, filled through a
// pixel-unpack buffer, and two pixel-pack buffers the output is read into, each collected one
// frame after its read-back started. GL thread only; released by the destructor, which runs
// on the GL thread with the session's context current.
class PixelStream {
public:
    explicit PixelStream(HostSession& session) : m_session(session) {
        const host::Framebuffer& fbo = session.framebuffer();
        m_outputBytes = static_cast<std::size_t>(fbo.width()) * fbo.height() * 4;
        glGenBuffers(1, &m_unpack);
        glGenBuffers(2, m_pack);
        const TransferBindings keep;
        for (GLuint buffer : m_pack) {
            glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
            glBufferData(GL_PIXEL_PACK_BUFFER, static_cast<GLsizeiptr>(m_outputBytes), nullptr,
                         GL_STREAM_READ);
        }
    }
    ~PixelStream() {
        host::deleteTexture(m_input);
        glDeleteBuffers(1, &m_unpack);
        glDeleteBuffers(2, m_pack);
    }
    PixelStream(const PixelStream&) = delete;
    PixelStream& operator=(const PixelStream&) = delete;

    // rows in OpenGL order, premultiplied; the texture keeps the allocation a host of this
    // session makes, with the area outside the frame transparent black.
    const host::Texture& upload(const Image& frame) {
        if (m_input.width != frame.width || m_input.height != frame.height) {
            host::deleteTexture(m_input);
            m_input = host::uploadTexture(static_cast<const std::uint8_t*>(nullptr), frame.width,
                                            frame.height, m_session.inputAllocationWidth(frame.width),
                                            m_session.inputAllocationHeight(frame.height));
            if (m_input.name == 0)
                throw Error("cannot upload a " + std::to_string(frame.width) + "x" +
                            std::to_string(frame.height) + " input texture");
        }
        const TransferBindings keep;
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, m_unpack);
        // A fresh store each frame: the upload never waits for the previous frame's.
        glBufferData(GL_PIXEL_UNPACK_BUFFER, static_cast<GLsizeiptr>(frame.rgba.size()), nullptr,
                     GL_STREAM_DRAW);
        void* mapped = glMapBufferRange(GL_PIXEL_UNPACK_BUFFER, 0, static_cast<GLsizeiptr>(frame.rgba.size()),
                                        GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
        if (!mapped) throw Error("cannot map the input pixel buffer");
        std::memcpy(mapped, frame.rgba.data(), frame.rgba.size());
        if (glUnmapBuffer(GL_PIXEL_UNPACK_BUFFER) != GL_TRUE)
            throw Error("the input pixel buffer was lost during the upload");
        glBindTexture(GL_TEXTURE_2D, m_input.name);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, frame.width, frame.height, GL_RGBA, GL_UNSIGNED_BYTE,
                        nullptr);
        return m_input;
    }

    // Starts reading the host framebuffer into the next pack buffer and lets the GL work
    // begin, so collecting the previous frame overlaps with it.
    void startReadBack() {
        const host::Framebuffer& fbo = m_session.framebuffer();
        const TransferBindings keep;
        const GLuint buffer = m_pack[m_started++ % 2];
        glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo.fbo);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
        glReadPixels(0, 0, fbo.width(), fbo.height(), GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        m_reading.push_back(buffer);
        glFlush();
    }

    std::size_t pending() const { return m_reading.size(); }

    // The oldest read-back: rows in OpenGL order, premultiplied.
    Image collect() {
        const host::Framebuffer& fbo = m_session.framebuffer();
        const TransferBindings keep;
        glBindBuffer(GL_PIXEL_PACK_BUFFER, m_reading.front());
        m_reading.pop_front();
        const void* mapped = glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, static_cast<GLsizeiptr>(m_outputBytes),
                                              GL_MAP_READ_BIT);
        if (!mapped) throw Error("cannot map the output pixel buffer");
        Image out(fbo.width(), fbo.height());
        std::memcpy(out.rgba.data(), mapped, m_outputBytes);
        if (glUnmapBuffer(GL_PIXEL_PACK_BUFFER) != GL_TRUE)
            throw Error("the output pixel buffer was lost during the read-back");
        return out;
    }

private:
    HostSession& m_session;
    host::Texture m_input;
    GLuint m_unpack = 0;
    GLuint m_pack[2] = {};
    std::size_t m_outputBytes = 0;
    unsigned m_started = 0;
    std::deque<GLuint> m_reading;
};

int renderSerial(const FrameRun& run, FrameTimes* times, const std::function<void()>& poll,
                 const FrameConsumer& consume) {
    int done = 0;
    for (; done < run.frames; ++done) {
        poll();
        const auto start = Clock::now();
        std::optional<Image> frame = run.source.next();
        if (!frame) break;
        Image out = run.session.renderFrame(run.instance, *frame, done, run.clock);
        consume(out, done);
        if (times) times->add(millisecondsSince(start));
    }
    return done;
}

// Source reader and output writer threads around the GL thread (the caller's).
class OverlappedRun {
public:
    OverlappedRun(const FrameRun& run, const FrameConsumer& consume)
        : m_run(run), m_consume(consume), m_inputs(kQueuedFrames), m_outputs(kQueuedFrames) {}
    // On every exit, normal or not, both threads are stopped and joined before the queues go.
    ~OverlappedRun() {
        m_inputs.cancel();
        m_outputs.cancel();
        if (m_reader.joinable()) m_reader.join();
        if (m_writer.joinable()) m_writer.join();
    }
    OverlappedRun(const OverlappedRun&) = delete;
    OverlappedRun& operator=(const OverlappedRun&) = delete;

    int render(FrameTimes* times, const std::function<void()>& poll) {
        m_reader = std::thread([this] { readInputs(); });
        m_writer = std::thread([this] { writeOutputs(); });
        PixelStream pixels(m_run.session);
        int done = 0;
        auto last = Clock::now();
        for (; done < m_run.frames; ++done) {
            poll();
            std::optional<Image> input = m_inputs.pop();
            if (!input) break;
            const host::Texture& texture = pixels.upload(*input);
            m_run.session.processFrame(m_run.instance, texture, hostTimeAt(m_run.clock, done),
                                       "frame " + std::to_string(done));
            pixels.startReadBack();
            if (pixels.pending() > 1) handOver(pixels.collect());
            if (times) {
                times->add(millisecondsSince(last));
                last = Clock::now();
            }
        }
        // The frame still in its pack buffer is delivered like every other.
        while (pixels.pending() > 0) handOver(pixels.collect());
        m_outputs.close();
        m_writer.join();
        m_reader.join();
        if (m_readError) std::rethrow_exception(m_readError);
        if (m_writeError) std::rethrow_exception(m_writeError);
        return done;
    }

private:
    void readInputs() {
        try {
            for (int n = 0; n < m_run.frames; ++n) {
                std::optional<Image> frame = m_run.source.next();
                if (!frame) break;
                Image upload = flipRows(*frame);
                premultiply(upload);
                if (!m_inputs.push(std::move(upload))) return;
            }
        } catch (...) {
            m_readError = std::current_exception();
        }
        m_inputs.close();
    }

    void writeOutputs() {
        try {
            int n = 0;
            while (std::optional<Image> pixels = m_outputs.pop()) {
                Image frame = flipRows(*pixels);
                m_consume(frame, n++);
            }
        } catch (...) {
            m_writeError = std::current_exception();
            m_outputs.cancel();
        }
    }

    void handOver(Image pixels) {
        // Refused only when the writer failed: its error is the one to report.
        if (!m_outputs.push(std::move(pixels))) {
            m_writer.join();
            if (m_writeError) std::rethrow_exception(m_writeError);
            throw Error("internal: the frame writer stopped");
        }
    }

    const FrameRun& m_run;
    const FrameConsumer& m_consume;
    BoundedQueue<Image> m_inputs, m_outputs;
    std::thread m_reader, m_writer;
    std::exception_ptr m_readError, m_writeError;
};

}  // namespace

int renderFrames(const FrameRun& run, FrameTimes* times, const std::function<void()>& poll,
                 const FrameConsumer& consume) {
    if (run.overlap == FrameOverlap::Serial) return renderSerial(run, times, poll, consume);
    OverlappedRun overlapped(run, consume);
    return overlapped.render(times, poll);
}

}  // namespace tools::renderer
