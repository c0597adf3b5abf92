/*
 * Runs a worker thread that handles posted tasks and one waiting frame request, with a single
 * mutex guarding all the state the threads share. Callers change that state under the lock and
 * wake the worker. The worker takes the work out, unlocks while the task or the render function
 * runs, and locks again to publish the outcome. m_busy covers that unlocked stretch, so waitIdle()
 * does not take running work for idleness.
 */
#include "tools/viewer/FrameRunner.h"

#include <utility>

namespace tools::viewer {

FrameRunner::FrameRunner(RenderFunction render) : m_render(std::move(render)), m_thread([this] { loop(); }) {}

FrameRunner::~FrameRunner() {
    {
        // Setting the flag under the lock keeps the worker from missing the wake-up between
        // testing its condition and sleeping. The lock must be gone before join(), because loop()
        // needs it to finish.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

bool FrameRunner::request(FrameRequest request, bool replace) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_waiting) {
            if (!replace) return false;
            // Changes already promised to the next frame still reach it, the older ones first.
            request.changes.insert(request.changes.begin(), m_waiting->changes.begin(), m_waiting->changes.end());
        }
        m_waiting = std::move(request);
    }
    m_wake.notify_all();
    return true;
}

bool FrameRunner::requestWaiting() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_waiting.has_value();
}

void FrameRunner::post(Task task) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_all();
}

std::optional<FrameResult> FrameRunner::takeNewest() {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::optional<FrameResult> newest;
    newest.swap(m_newest);
    return newest;
}

void FrameRunner::waitIdle() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait(lock, [this] { return !m_busy && !m_waiting && m_tasks.empty(); });
}

long FrameRunner::framesDone() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_done;
}

void FrameRunner::loop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || m_waiting || !m_tasks.empty(); });
        // Tasks come first, even while stopping, so the queue is empty before the worker can reach
        // the exit branch.
        if (!m_tasks.empty()) {
            Task task = std::move(m_tasks.front());
            m_tasks.pop_front();
            m_busy = true;
            lock.unlock();
            task();
            lock.lock();
            m_busy = false;
        } else if (m_waiting && !m_stop) {
            FrameRequest request = std::move(*m_waiting);
            m_waiting.reset();
            // Numbering happens here, so replaced requests leave no gaps in the sequence.
            request.sequence = m_nextSequence++;
            m_busy = true;
            lock.unlock();
            FrameResult result = m_render(request);
            result.sequence = request.sequence;
            lock.lock();
            m_busy = false;
            ++m_done;
            m_newest = std::move(result);
        } else if (m_stop) {
            // A request still waiting at stop is dropped without being rendered.
            m_waiting.reset();
            m_idle.notify_all();
            return;
        }
        if (!m_busy && !m_waiting && m_tasks.empty()) m_idle.notify_all();
    }
}

}  // namespace tools::viewer
