// The person matte's cost per frame on the reader thread (okrender --matte person): the model,
// the smoothing and the guided upsample, without the plug-in, at 640x360 and 1920x1080, on real
// footage (opencv-doc's tree.avi, unpacked by scripts/footage.sh). Prints the first frame (the
// model is loaded then) and the median and worst of the others; asserts nothing.
//   ok_person_matte_bench [FRAMES] [FOOTAGE_DIR]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tools/common/FrameSource.h"
#include "tools/common/PersonMatte.h"

using tools::common::Image;

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(2, std::atoi(argv[1])) : 30;
    const std::string dir = argc > 2 ? argv[2] : "/var/cache/ostra-kelvo/footage";
    try {
        const auto info = tools::common::probeInput(dir + "/tree.avi", "ffmpeg");
        for (const auto& [w, h] : {std::pair{640, 360}, std::pair{1920, 1080}}) {
            auto source = tools::common::openSource(info, w, h, 25, 0, "ffmpeg");
            std::vector<Image> clip;
            for (int i = 0; i < frames; ++i)
                if (auto f = source->next()) clip.push_back(std::move(*f));
            tools::common::PersonKeyer keyer(0.5f);
            std::vector<double> ms;
            for (const Image& frame : clip) {
                Image keyed = frame;
                const auto t0 = std::chrono::steady_clock::now();
                keyer.key(keyed);
                ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            }
            std::sort(ms.begin() + 1, ms.end());
            std::printf("person matte %dx%d: first frame %.1f ms, then median %.1f ms, worst %.1f ms (%zu frames)\n", w,
                        h, ms[0], ms[1 + (ms.size() - 1) / 2], ms.back(), ms.size());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ok_person_matte_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
