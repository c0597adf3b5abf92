#include "tools/common/Performer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tools::common {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Vec {
    double x = 0, y = 0;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(Vec a, double s) { return {a.x * s, a.y * s}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y; }

// A direction at angle a from straight down, positive angles towards +x (figure space, y up).
Vec limb(double angle, double length) { return {std::sin(angle) * length, -std::cos(angle) * length}; }

double smoothstep(double e0, double e1, double x) {
    const double t = std::clamp((x - e0) / (e1 - e0), 0.0, 1.0);
    return t * t * (3 - 2 * t);
}
double mix(double a, double b, double t) { return a + (b - a) * t; }

enum class Material { Skin, Head, Shirt, Trousers, Shoe };

struct Capsule {
    Vec a, b;  // figure space
    double ra, rb;
    Material material;
};

// Where the loop is at a given time: position across the frame (0..1), which way the body
// faces (+1 right, -1 left, in between while turning), how much it walks and dances, and the
// gait phase, taken from the distance covered so the feet keep pace with the ground.
struct Choreography {
    double x = 0.5;
    double facing = 1;
    double walk = 0;
    double dance = 0;
    double gaitPhase = 0;
};

constexpr double kStrideFrameWidths = 0.14;  // one full gait cycle covers this much of the frame

Choreography choreography(double seconds) {
    double t = std::fmod(seconds, kPerformerLoopSeconds);
    if (t < 0) t += kPerformerLoopSeconds;
    Choreography c;
    auto walkSegment = [&](double t0, double t1, double x0, double x1, double distanceBefore) {
        const double u = (t - t0) / (t1 - t0);
        const double eased = u * u * (3 - 2 * u);
        c.x = mix(x0, x1, eased);
        c.walk = smoothstep(0.0, 0.12, u) * smoothstep(1.0, 0.88, u);
        c.gaitPhase = 2 * kPi * (distanceBefore + std::fabs(c.x - x0)) / kStrideFrameWidths;
    };
    // Distances walked before each segment keep the gait continuous across stops.
    if (t < 3) {
        walkSegment(0, 3, 0.22, 0.5, 0.0);
    } else if (t < 7) {
        c.x = 0.5;
        c.dance = smoothstep(3.0, 3.5, t) * smoothstep(7.0, 6.5, t);
    } else if (t < 8) {
        c.x = 0.5;  // stands perfectly still
    } else if (t < 10) {
        walkSegment(8, 10, 0.5, 0.78, 0.28);
    } else if (t < 11) {
        c.x = 0.78;
        c.facing = std::cos(kPi * smoothstep(10.0, 11.0, t));
    } else if (t < 17) {
        walkSegment(11, 17, 0.78, 0.22, 0.56);
        c.facing = -1;
    } else {
        c.x = 0.22;
        c.facing = -std::cos(kPi * smoothstep(17.0, 18.0, t));
    }
    return c;
}

struct Limb {
    double upper = 0, lower = 0;  // absolute angles of the two segments
};

std::vector<Capsule> buildFigure(double seconds, const Choreography& c) {
    const double f = c.facing >= 0 ? 1.0 : -1.0;
    const double side = std::max(0.25, std::fabs(c.facing));  // frontal widths narrow while turning
    const double p = c.gaitPhase;
    const double beat = 2 * kPi * 2.0 * seconds;  // 120 beats per minute

    // Idle, walking and dancing poses, blended by the choreography weights.
    Limb legs[2], arms[2];
    for (int i = 0; i < 2; ++i) {
        const double s = i == 0 ? -1.0 : 1.0;  // left (-x) and right (+x) side
        const double gp = p + (i == 0 ? 0.0 : kPi);
        const double thighWalk = f * 0.42 * std::sin(gp);
        const double kneeWalk = 0.6 * std::max(0.0, std::sin(gp - 1.3));
        const double bounce = 0.5 + 0.5 * std::cos(beat);
        const double thighDance = s * (0.14 + 0.08 * bounce);
        const double kneeDance = 0.3 * bounce;
        const double thigh = mix(mix(s * 0.05, thighWalk, c.walk), thighDance, c.dance);
        const double knee = mix(kneeWalk * c.walk, kneeDance, c.dance);
        legs[i] = {thigh, thigh - (c.dance > 0.5 ? s : f) * knee};

        const double armWalk = -f * 0.38 * std::sin(gp);
        const double armDance = s * (1.9 + 0.55 * std::sin(beat + (i == 0 ? 0.0 : kPi)));
        const double elbowDance = s * 0.7 * std::sin(beat * 0.5 + i);
        const double upper = mix(mix(s * 0.12, armWalk, c.walk), armDance, c.dance);
        const double elbow =
            mix(f * (0.15 + 0.35 * c.walk * std::max(0.0, std::sin(gp + kPi))), elbowDance, c.dance);
        arms[i] = {upper, upper + elbow};
    }

    constexpr double kThigh = 0.245, kShin = 0.235, kFootRadius = 0.028;
    constexpr double kUpperArm = 0.165, kForearm = 0.15;
    // Hips sit as high as the longer leg allows, so a foot always touches the ground.
    double hipHeight = 0;
    for (const Limb& leg : legs) {
        const double drop = -(limb(leg.upper, kThigh).y + limb(leg.lower, kShin).y);
        hipHeight = std::max(hipHeight, drop + kFootRadius);
    }
    const double sway = c.dance * 0.035 * std::sin(beat * 0.5);
    const double lean = c.dance * 0.09 * std::sin(beat * 0.5) + c.walk * f * 0.05;
    const Vec hip{sway, hipHeight};
    const Vec spineUp{std::sin(lean), std::cos(lean)};
    const Vec chest = hip + spineUp * 0.3;
    const Vec neckTop = chest + spineUp * 0.06;
    const Vec head = neckTop + spineUp * 0.075;
    const Vec across{std::cos(lean) * side, -std::sin(lean) * side};

    std::vector<Capsule> far, body, near;
    for (int i = 0; i < 2; ++i) {
        const double s = i == 0 ? -1.0 : 1.0;
        // The side away from the viewer is drawn first.
        std::vector<Capsule>& layer = (s * f < 0) ? far : near;
        const Vec hipJoint = hip + across * (s * 0.055);
        const Vec knee = hipJoint + limb(legs[i].upper, kThigh);
        const Vec ankle = knee + limb(legs[i].lower, kShin);
        layer.push_back({hipJoint, knee, 0.058, 0.047, Material::Trousers});
        layer.push_back({knee, ankle, 0.047, 0.036, Material::Trousers});
        layer.push_back({ankle, ankle + Vec{f * 0.065 * side, -0.004}, kFootRadius, 0.026, Material::Shoe});

        const Vec shoulder = chest + across * (s * 0.1);
        const Vec elbow = shoulder + limb(arms[i].upper, kUpperArm);
        const Vec wrist = elbow + limb(arms[i].lower, kForearm);
        layer.push_back({shoulder, elbow, 0.038, 0.032, Material::Shirt});
        layer.push_back({elbow, wrist, 0.03, 0.025, Material::Skin});
        layer.push_back({wrist, wrist + limb(arms[i].lower, 0.035), 0.03, 0.026, Material::Skin});
    }
    body.push_back({hip + across * -0.05, hip + across * 0.05, 0.07, 0.07, Material::Trousers});
    body.push_back({hip + spineUp * 0.04, chest, 0.085, 0.1, Material::Shirt});
    body.push_back({chest + across * -0.085, chest + across * 0.085, 0.055, 0.055, Material::Shirt});
    body.push_back({chest, neckTop, 0.032, 0.03, Material::Skin});
    body.push_back({head, head, 0.072, 0.072, Material::Head});

    std::vector<Capsule> all;
    // Arms of the far side go behind the legs of the far side; everything far goes behind the body.
    all.insert(all.end(), far.begin(), far.end());
    all.insert(all.end(), body.begin(), body.end());
    all.insert(all.end(), near.begin(), near.end());
    return all;
}

double hashNoise(int x, int y) {
    std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return ((h ^ (h >> 16)) & 0xffff) / 65535.0;
}

struct Rgb {
    double r, g, b;
};

// A studio green screen as a camera sees it: brighter in the middle of the frame, darker
// towards the corners, with a little noise that changes every frame.
Rgb greenScreenAt(double u, double v, int x, int y, int frameSeed) {
    const double light = 1.05 - 0.45 * ((u - 0.5) * (u - 0.5) + (v - 0.45) * (v - 0.45));
    const double noise = (hashNoise(x + 7919 * frameSeed, y - 104729 * frameSeed) - 0.5) * 0.04;
    return {0.12 * light + noise, 0.66 * light + noise, 0.27 * light + noise};
}

void overGreenScreen(const std::vector<float>& premul, Image& out, double seconds) {
    const int seed = static_cast<int>(std::lround(seconds * 1000.0));
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * out.width + x) * 4;
            const Rgb s = greenScreenAt((x + 0.5) / out.width, (y + 0.5) / out.height, x, y, seed);
            const double keep = 1.0 - premul[i + 3];
            const double rgb[3] = {premul[i] + keep * s.r, premul[i + 1] + keep * s.g,
                                   premul[i + 2] + keep * s.b};
            for (int k = 0; k < 3; ++k)
                out.rgba[i + k] =
                    static_cast<std::uint8_t>(std::lround(std::clamp(rgb[k], 0.0, 1.0) * 255.0));
            out.rgba[i + 3] = 255;
        }
}

// Cloth, skin and hair with a little texture: stripes on the shirt, twill and grain on the
// trousers, hair on the upper back of the head. local is in figure units relative to the hips.
Rgb surfaceColour(Material m, Vec local, Vec fromCentre, double facing) {
    const int gx = static_cast<int>(std::floor(local.x * 160)),
              gy = static_cast<int>(std::floor(local.y * 160));
    const double grain = hashNoise(gx, gy) - 0.5;
    switch (m) {
        case Material::Skin:
            return {0.93 + 0.03 * grain, 0.71 + 0.03 * grain, 0.57};
        case Material::Head: {
            const bool hair = fromCentre.y > 0.012 - 0.55 * facing * fromCentre.x;
            if (hair) return {0.22 + 0.06 * grain, 0.13 + 0.04 * grain, 0.08};
            return {0.93, 0.71, 0.57};
        }
        case Material::Shirt: {
            const double stripe = smoothstep(0.2, 0.4, std::sin(local.y * 2 * kPi / 0.05));
            return {mix(0.93, 0.99, stripe) + 0.03 * grain, mix(0.38, 0.88, stripe), mix(0.33, 0.7, stripe)};
        }
        case Material::Trousers: {
            const double twill = 0.5 + 0.5 * std::sin((local.x + local.y) * 2 * kPi / 0.012);
            return {0.2 + 0.05 * twill + 0.06 * grain, 0.29 + 0.05 * twill + 0.06 * grain,
                    0.55 + 0.06 * twill};
        }
        case Material::Shoe:
            return {0.16, 0.12, 0.12};
    }
    return {1, 0, 1};
}

}  // namespace

Image renderPerformer(int width, int height, double seconds, PerformerBackdrop backdrop) {
    Image out(width, height);
    if (out.empty()) return out;
    const Choreography c = choreography(seconds);
    const std::vector<Capsule> figure = buildFigure(seconds, c);

    // Figure units -> pixels: the figure is 78% of the frame height, standing near the bottom.
    const double scale = 0.78 * height;
    const double groundY = 0.95 * height;
    const double centreX = c.x * width;
    auto toPixel = [&](Vec v) { return Vec{centreX + v.x * scale, groundY - v.y * scale}; };
    const double hipX = centreX, hipY = groundY - 0.48 * scale;
    const double lx = -0.45, ly = 0.6, lz = 0.66;  // light from the upper front left

    std::vector<float> premul(static_cast<std::size_t>(width) * height * 4, 0.0f);
    for (const Capsule& cap : figure) {
        const Vec a = toPixel(cap.a), b = toPixel(cap.b);
        const double ra = cap.ra * scale, rb = cap.rb * scale;
        const double reach = std::max(ra, rb) + 1;
        const int x0 = std::max(0, static_cast<int>(std::floor(std::min(a.x, b.x) - reach)));
        const int x1 = std::min(width - 1, static_cast<int>(std::ceil(std::max(a.x, b.x) + reach)));
        const int y0 = std::max(0, static_cast<int>(std::floor(std::min(a.y, b.y) - reach)));
        const int y1 = std::min(height - 1, static_cast<int>(std::ceil(std::max(a.y, b.y) + reach)));
        const Vec ab = b - a;
        const double abLen2 = dot(ab, ab);
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                const Vec p{x + 0.5, y + 0.5};
                const double h = abLen2 > 1e-9 ? std::clamp(dot(p - a, ab) / abLen2, 0.0, 1.0) : 0.0;
                const Vec onAxis = a + ab * h;
                const Vec off = p - onAxis;
                const double r = mix(ra, rb, h);
                const double dist = std::sqrt(dot(off, off));
                const double coverage = std::clamp(r - dist + 0.5, 0.0, 1.0);
                if (coverage <= 0) continue;
                // A round limb: the normal leans out towards the silhouette.
                const double nx = off.x / r, ny = -off.y / r;
                const double nz = std::sqrt(std::max(0.0, 1 - nx * nx - ny * ny));
                const double diffuse = std::max(0.0, nx * lx + ny * ly + nz * lz);
                const double shade = (0.38 + 0.72 * diffuse) * (0.8 + 0.2 * nz);
                const Vec local{(p.x - hipX) / scale, (hipY - p.y) / scale};
                const Vec fromCentre{off.x / scale, -off.y / scale};
                const Rgb colour = surfaceColour(cap.material, local, fromCentre, c.facing);
                float* d = &premul[(static_cast<std::size_t>(y) * width + x) * 4];
                const double src[4] = {std::min(1.0, colour.r * shade), std::min(1.0, colour.g * shade),
                                       std::min(1.0, colour.b * shade), 1.0};
                for (int k = 0; k < 4; ++k)
                    d[k] = static_cast<float>(src[k] * coverage + d[k] * (1 - coverage));
            }
        }
    }

    if (backdrop == PerformerBackdrop::GreenScreen) {
        overGreenScreen(premul, out, seconds);
        return out;
    }
    const bool opaque = backdrop == PerformerBackdrop::Black;
    for (std::size_t i = 0; i < premul.size(); i += 4) {
        const float alpha = premul[i + 3];
        // Untouched by the figure (most of a large frame): black, already there when transparent.
        if (alpha == 0.0f && premul[i] == 0.0f && premul[i + 1] == 0.0f && premul[i + 2] == 0.0f) {
            if (opaque) out.rgba[i + 3] = 255;
            continue;
        }
        for (int k = 0; k < 3; ++k) {
            const float v = opaque ? premul[i + k] : (alpha > 0 ? premul[i + k] / alpha : 0.0f);
            out.rgba[i + k] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
        }
        out.rgba[i + 3] = opaque ? 255 : static_cast<std::uint8_t>(std::lround(alpha * 255.0f));
    }
    return out;
}

}  // namespace tools::common
