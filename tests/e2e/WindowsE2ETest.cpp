// What only Windows has, through the built .dll as a Windows host reaches it: loading from a
// folder named outside the ANSI code page, the loader's failures, programs made per WGL context,
// and the performance log in the documents folder the shell names.
#ifndef NOMINMAX
#define NOMINMAX 1
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN 1
#endif
// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host/GlContext.h"
#include "host/GlObjectCount.h"
#include "host/GlResources.h"
#include "host/Plugin.h"
#include "tests/support/GlTestEnvironment.h"

using namespace host;

namespace {

constexpr int kW = 64, kH = 36;

std::wstring wideFromUtf8(const std::string& text) {
    const int chars = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(chars), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], chars);
    return out;
}

std::string utf8FromWide(const std::wstring& text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                          nullptr, nullptr);
    std::string out(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], bytes, nullptr,
                        nullptr);
    return out;
}

std::string readWholeFile(const std::wstring& path) {
    std::string text;
    if (std::FILE* f = _wfopen(path.c_str(), L"rb")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

// A folder of its own under the temporary folder, with a name no ANSI code page holds
// (Greek, Chinese); removed with everything in it at the end of the case.
class ScratchFolder {
public:
    ScratchFolder() {
        wchar_t temp[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH + 1, temp);
        m_path =
            std::wstring(temp) + L"OstraKelvo \u03a9 \u6e2c\u8a66 " + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(m_path.c_str(), nullptr);
    }
    ~ScratchFolder() {
        for (const std::wstring& file : m_files) DeleteFileW(file.c_str());
        RemoveDirectoryW(m_path.c_str());
    }
    std::wstring file(const wchar_t* name) {
        m_files.push_back(m_path + L"\\" + name);
        return m_files.back();
    }
    const std::wstring& path() const { return m_path; }

private:
    std::wstring m_path;
    std::vector<std::wstring> m_files;
};

std::vector<float> performer() {
    std::vector<float> rgba(kW * kH * 4, 0.f);
    for (int y = 6; y < 30; ++y)
        for (int x = 20; x < 44; ++x) {
            float* p = &rgba[(y * kW + x) * 4];
            p[0] = 0.8f;
            p[1] = 0.2f + 0.02f * y;
            p[2] = 0.3f;
            p[3] = 1.f;
        }
    return rgba;
}

}  // namespace

TEST(WindowsLoadingE2E, PlugInLoadsFromAFolderNamedOutsideTheAnsiCodePage) {
    ScratchFolder folder;
    const std::wstring copy = folder.file(L"OstraKelvo.dll");
    ASSERT_TRUE(CopyFileW(wideFromUtf8(OK_PLUGIN_PATH).c_str(), copy.c_str(), FALSE))
        << "copying the plug-in failed with error " << GetLastError();
    std::string error;
    auto plugin = Plugin::load(utf8FromWide(copy), error);
    ASSERT_TRUE(plugin) << error;
    EXPECT_TRUE(plugin->exportsLogCallback());
    const auto info = plugin->info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "Ostra Kelvo");
    plugin.reset();
    // Unloading really lets go of the file: Windows refuses to delete a loaded module.
    EXPECT_TRUE(DeleteFileW(copy.c_str())) << "the .dll is still loaded (error " << GetLastError() << ")";
}

TEST(WindowsLoadingE2E, FailuresNameTheFileAndWhatTheLoaderSaid) {
    ScratchFolder folder;
    const std::wstring notADll = folder.file(L"not-a-plugin.dll");
    if (std::FILE* f = _wfopen(notADll.c_str(), L"wb")) {
        std::fputs("just text", f);
        std::fclose(f);
    }
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    const struct {
        std::string path;
        const char* expected;
    } cases[] = {
        {utf8FromWide(folder.path() + L"\\no-such-plugin.dll"), "LoadLibraryW failed (error 126"},
        {utf8FromWide(notADll), "LoadLibraryW failed (error 193"},
        {"C:\\plug-ins\\\xff\xfe.dll", "the path is not valid UTF-8"},
        // A real library without the entry point.
        {utf8FromWide(std::wstring(system) + L"\\version.dll"), "it does not export plugMain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_FALSE(Plugin::load(c.path, error));
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

namespace {

// Two GL contexts that share nothing, as two host windows (or a host's output and preview) are.
class WindowsContextsE2E : public tests::support::GlTest {
protected:
    void SetUp() override {
        // On the host's time both contexts render the same picture.
        setenv("FX_DEMO_CLOCK", "1", 1);
        tests::support::GlTest::SetUp();
        std::string error;
        plugin = Plugin::load(OK_PLUGIN_PATH, error);
        ASSERT_TRUE(plugin) << error;
        ASSERT_TRUE(plugin->initialise());
    }
    void TearDown() override {
        ASSERT_TRUE(tests::support::glContext().makeCurrent());
        if (plugin) plugin->deinitialise();
        tests::support::GlTest::TearDown();
    }

    // Three frames of the same performer through a new instance in the current context; the
    // instance is left alive for the caller.
    std::vector<float> render(std::unique_ptr<Instance>& inst, Framebuffer& fbo, Texture& input) {
        const std::vector<float> rgba = performer();
        input = uploadTexture(rgba.data(), kW, kH);
        fbo = createFramebuffer(kW, kH, PixelFormat::Rgba32F);
        bindFramebuffer(fbo);
        inst = plugin->instantiate({0, 0, kW, kH});
        EXPECT_TRUE(inst);
        if (!inst) return {};
        for (int f = 0; f < 3; ++f) {
            clearFramebuffer(fbo, 0, 0, 0, 0);
            EXPECT_TRUE(inst->setTime(f / 30.0));
            EXPECT_TRUE(inst->process({input.ffgl()}, fbo.fbo));
        }
        return readPixelsFloat(fbo);
    }

    std::unique_ptr<Plugin> plugin;
};

}  // namespace

TEST_F(WindowsContextsE2E, EachContextGetsItsOwnProgramsAndKeepsThem) {
    std::unique_ptr<Instance> instA, instB;
    Framebuffer fboA, fboB;
    Texture inA, inB;
    const GlObjectCounts emptyA = countGlObjects();
    const std::vector<float> outA = render(instA, fboA, inA);
    const int programsA = countGlObjects().programs;
    ASSERT_GT(programsA, 0);

    std::string error;
    auto second = GlContext::create(error);
    ASSERT_TRUE(second) << error;
    ASSERT_TRUE(second->makeCurrent()) << second->lastError();
    ASSERT_EQ(countGlObjects().total(), 0) << "the second context shares nothing";
    // A program cache keyed by anything but the context would hand this instance names that
    // do not exist here: no picture, and GL errors.
    const std::vector<float> outB = render(instB, fboB, inB);
    EXPECT_EQ(countGlObjects().programs, programsA) << "the second context compiles its own programs";
    EXPECT_EQ(outB, outA) << "both contexts render the same picture";
    EXPECT_EQ(tests::support::pendingGlErrors(), "");
    ASSERT_TRUE(instB->deinstantiate());
    deleteFramebuffer(fboB);
    deleteTexture(inB);
    EXPECT_EQ(countGlObjects().describe(), GlObjectCounts{}.describe()) << "everything of the instance went";

    // Releasing the second context's programs left the first context's alone.
    ASSERT_TRUE(tests::support::glContext().makeCurrent());
    second.reset();
    EXPECT_EQ(countGlObjects().programs, programsA);
    bindFramebuffer(fboA);
    EXPECT_TRUE(instA->process({inA.ffgl()}, fboA.fbo));
    ASSERT_TRUE(instA->deinstantiate());
    deleteFramebuffer(fboA);
    deleteTexture(inA);
    EXPECT_EQ(countGlObjects().describe(), emptyA.describe());
}

namespace {

// The documents folder exactly as the plug-in asks for it.
std::wstring shellDocumentsFolder() {
    wchar_t path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
    return path;
}

class WindowsPerfLogE2E : public tests::support::GlTest {
protected:
    void SetUp() override {
        documents = shellDocumentsFolder();
        ASSERT_FALSE(documents.empty()) << "the shell names no documents folder";
        folder = documents + L"\\OstraFX";
        createdFolder = CreateDirectoryW(folder.c_str(), nullptr) != 0;
        log = folder + L"\\perf.log";
        DeleteFileW(log.c_str());
        setenv("FX_PERF", "1", 1);
        tests::support::GlTest::SetUp();
        std::string error;
        plugin = Plugin::load(OK_PLUGIN_PATH, error);
        ASSERT_TRUE(plugin) << error;
        ASSERT_TRUE(plugin->initialise());
    }
    void TearDown() override {
        if (plugin) plugin->deinitialise();
        plugin.reset();
        // OK_KEEP_PERF_LOG leaves the log for a look from outside (the CI script checks that
        // under wine it landed in the Unix home).
        if (!std::getenv("OK_KEEP_PERF_LOG")) {
            DeleteFileW(log.c_str());
            if (createdFolder) RemoveDirectoryW(folder.c_str());
        }
        tests::support::GlTest::TearDown();
    }

    std::wstring documents, folder, log;
    bool createdFolder = false;
    std::unique_ptr<Plugin> plugin;
};

}  // namespace

TEST_F(WindowsPerfLogE2E, LinesLandInTheDocumentsFolderTheShellNames) {
    const std::vector<float> rgba = performer();
    Texture input = uploadTexture(rgba.data(), kW, kH);
    Framebuffer fbo = createFramebuffer(kW, kH, PixelFormat::Rgba32F);
    bindFramebuffer(fbo);
    auto inst = plugin->instantiate({0, 0, kW, kH});
    ASSERT_TRUE(inst);
    // The first line is due about 5 seconds after the first frame switched the log on.
    const auto start = std::chrono::steady_clock::now();
    int frames = 0;
    std::string text;
    while (text.empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        EXPECT_TRUE(inst->process({input.ffgl()}, fbo.fbo));
        ++frames;
        text = readWholeFile(log);
    }
    ASSERT_TRUE(inst->deinstantiate());
    deleteFramebuffer(fbo);
    deleteTexture(input);

    ASSERT_FALSE(text.empty()) << "no line in " << utf8FromWide(log) << " after " << frames << " frames";
    EXPECT_EQ(text.find('\r'), std::string::npos) << "lines end in a single line feed";
    EXPECT_EQ(text.back(), '\n');
    const std::string line = text.substr(0, text.find('\n'));
    EXPECT_EQ(line.find("  Ostra Kelvo       "), 19u) << line;  // after "YYYY-MM-DD hh:mm:ss"
    EXPECT_NE(line.find("     64x36    scale "), std::string::npos) << line;
    EXPECT_NE(line.find(" fps  gpu "), std::string::npos) << line;
}
