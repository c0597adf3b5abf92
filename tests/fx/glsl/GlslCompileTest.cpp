// Every complete GLSL program the plug-in compiles passes the reference compiler as GLSL 4.10:
// the framework pass shaders (every file of the GLSL folder that carries its own #version, found
// by listing the folder so that new passes are covered as they are added), the assembled main
// program in every combination of its feature defines, the pass programs made from a folder text
// with a define (the stabiliser, the two-draw physics), the debris programs as they are assembled
// from the piece text (the composite for every material), and the quickstart vertex shader.
// A driver may accept what another driver rejects; the reference compiler is the strict judge.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "GlslTexts.h"
#include "ffgl/QuickstartPlugin.h"
#include "fx/debris/Debris.h"
#include "fx/debris/DebrisTexts.h"
#include "fx/debris/Materials.h"
#include "fx/fields/InertiaField.h"
#include "fx/fields/MaskField.h"
#include "plugin/Mirel_Kelvo.h"

namespace {

namespace fs = std::filesystem;

const char kValidator[] = "/usr/bin/glslangValidator";

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes the text to a temporary file whose extension names the stage (.vert or .frag), runs the
// validator on it and passes when it reports success; the failure message carries its log.
::testing::AssertionResult validates(const std::string& text, const std::string& stage,
                                     const std::string& tag) {
    const fs::path dir = fs::temp_directory_path();
    const std::string base = "okglsl_" + std::to_string(::getpid()) + "_" + tag;
    const fs::path source = dir / (base + "." + stage);
    const fs::path log = dir / (base + ".log");
    {
        std::ofstream out(source, std::ios::binary);
        out << text;
        if (!out) return ::testing::AssertionFailure() << "cannot write " << source;
    }
    const std::string command =
        std::string(kValidator) + " \"" + source.string() + "\" > \"" + log.string() + "\" 2>&1";
    const int status = std::system(command.c_str());
    const std::string output = readFile(log);
    std::error_code ignored;
    fs::remove(source, ignored);
    fs::remove(log, ignored);
    if (status != 0)
        return ::testing::AssertionFailure()
               << tag << " (" << stage << ") rejected, status " << status << ":\n"
               << output;
    return ::testing::AssertionSuccess();
}

#define SKIP_WITHOUT_VALIDATOR() \
    if (!fs::exists(kValidator)) GTEST_SKIP() << kValidator << " is not installed"

// ---------------------------------------------------------------- framework pass shaders

const fs::path kGlslDir = OK_GLSL_SOURCE_DIR;

// File stems of the folder's complete programs; library pieces (no #version) are checked as
// part of the main program instead.
std::vector<std::string> completeShaderStems() {
    std::vector<std::string> stems;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(kGlslDir, error)) {
        if (entry.path().extension() != ".glsl") continue;
        if (readFile(entry.path()).find("#version") == std::string::npos) continue;
        stems.push_back(entry.path().stem().string());
    }
    std::sort(stems.begin(), stems.end());
    return stems;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class PassShaderCompiles : public ::testing::TestWithParam<std::string> {};

TEST_P(PassShaderCompiles, AsGlsl410) {
    SKIP_WITHOUT_VALIDATOR();
    const std::string& stem = GetParam();
    const std::string text = readFile(kGlslDir / (stem + ".glsl"));
    ASSERT_NE(text.find("#version 410 core"), std::string::npos) << stem << " must declare GLSL 4.10 core";
    // Vertex programs are named ..._vs, everything else of the folder is a fragment program.
    EXPECT_TRUE(validates(text, endsWith(stem, "_vs") ? "vert" : "frag", stem));
}

INSTANTIATE_TEST_SUITE_P(Folder, PassShaderCompiles, ::testing::ValuesIn(completeShaderStems()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                             std::string name = param.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// An empty listing (wrong folder, renamed files) would otherwise pass by running nothing.
TEST(PassShaderFolder, ListsTheFrameworkPrograms) {
    const std::vector<std::string> stems = completeShaderStems();
    EXPECT_NE(std::find(stems.begin(), stems.end(), "framework_vs"), stems.end()) << kGlslDir;
    EXPECT_GE(stems.size(), 2u) << "a vertex program and at least one pass";
}

// The folder listing sees each text as it stands; these passes compile one with a define after
// its version line, which selects other declarations and another body.
TEST(DefinedPassVariants, CompileAsGlsl410) {
    SKIP_WITHOUT_VALIDATOR();
    EXPECT_TRUE(validates(fx::fields::stabiliserText(), "frag", "stabiliser"));
    EXPECT_TRUE(validates(fx::fields::physicsTwoDrawText(fx::glsl::physics_fs), "frag", "physics_two_draws"));
}

// ---------------------------------------------------------------- main program

// The shipped main program has all three defines at 1. The variants turn stages off the way an
// effect with other switches would get them, and drop the parameter uniforms such an effect
// would not have (no Studio_3D without make-3D, no motion parameters without motion reveal), so
// a disabled stage that still referenced its parameter would fail here.
struct MainVariant {
    const char* name;
    bool genericInertia, make3D, motionReveal;
};

void PrintTo(const MainVariant& v, std::ostream* os) { *os << v.name; }

bool replaceOnce(std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    if (at == std::string::npos) return false;
    text.replace(at, from.size(), to);
    return true;
}

class MainProgramCompiles : public ::testing::TestWithParam<MainVariant> {};

TEST_P(MainProgramCompiles, AsGlsl410) {
    SKIP_WITHOUT_VALIDATOR();
    const MainVariant& v = GetParam();
    plugin::Mirel_Kelvo effect;
    std::string text = effect.BuildMainFragmentText();
    ASSERT_TRUE(
        replaceOnce(text, "#define FX_GENERIC_INERTIA 1\n",
                    std::string("#define FX_GENERIC_INERTIA ") + (v.genericInertia ? "1" : "0") + "\n"));
    ASSERT_TRUE(replaceOnce(text, "#define FX_MAKE_3D 1\n",
                            std::string("#define FX_MAKE_3D ") + (v.make3D ? "1" : "0") + "\n"));
    ASSERT_TRUE(replaceOnce(text, "#define FX_MOTION_REVEAL 1\n",
                            std::string("#define FX_MOTION_REVEAL ") + (v.motionReveal ? "1" : "0") + "\n"));
    if (!v.make3D) {
        ASSERT_TRUE(replaceOnce(text, "uniform float Studio_3D;\n", ""));
    }
    if (!v.motionReveal) {
        for (const char* name : {"Motion_Mode", "Motion", "Motion_Sens", "Motion_Decay"})
            ASSERT_TRUE(replaceOnce(text, std::string("uniform float ") + name + ";\n", "")) << name;
    }
    EXPECT_TRUE(validates(text, "frag", std::string("main_") + v.name));
}

const MainVariant kMainVariants[] = {
    {"shipped", true, true, true},    {"no_generic_inertia", false, true, true},
    {"no_3d", true, false, true},     {"no_motion_reveal", true, true, false},
    {"all_off", false, false, false},
};

INSTANTIATE_TEST_SUITE_P(Switches, MainProgramCompiles, ::testing::ValuesIn(kMainVariants),
                         [](const ::testing::TestParamInfo<MainVariant>& param) {
                             return std::string(param.param.name);
                         });

// ---------------------------------------------------------------- debris programs

TEST(DebrisPrograms, CompileAsGlsl410ForEveryMaterial) {
    SKIP_WITHOUT_VALIDATOR();
    EXPECT_TRUE(validates(fx::debris::simulationText(), "frag", "debris_sim"));
    EXPECT_TRUE(validates(fx::debris::binText(), "frag", "debris_bin"));
    for (int row = 0; row < fx::debris::kMaterialCount; ++row) {
        EXPECT_TRUE(validates(fx::debris::compositeText(fx::debris::kMaterials[row]), "frag",
                              "debris_composite_" + std::to_string(row)));
        EXPECT_TRUE(validates(fx::debris::tableText(fx::debris::kMaterials[row]), "frag",
                              "debris_table_" + std::to_string(row)));
    }
}

// The table target is made kTableRows high on the C++ side; the programs address its rows by
// the GLSL constant of the same name.
TEST(DebrisPrograms, TableRowCountIsTheSameInCppAndGlsl) {
    const std::string piece = fx::glsl::debris_piece;
    const std::string decl = "const int kTableRows = " + std::to_string(fx::debris::kTableRows) + ";";
    EXPECT_NE(piece.find(decl), std::string::npos) << decl;
}

TEST(QuickstartVertexShader, CompilesAsGlsl410) {
    SKIP_WITHOUT_VALIDATOR();
    EXPECT_TRUE(validates(ffglqs::kEffectVertexShader, "vert", "quickstart_vs"));
}

}  // namespace
