// The bundle as a host finds it: metadata that validates against the LV2
// schemas and describes the module's own parameters, a plug-in that never
// touches the registry, and `cmake --install --component lv2` into LV2_PATH
// giving a bundle that works from where it lands.
#include "tests/lv2/LilvHost.h"

#include "host/player/ParamArgs.h"
#include "host/player/Plugin.h"
#include "lv2/PortLayout.h"

#include "tests/support/ScratchDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Runs a command through the shell and returns its standard output and error together. The output
// is read to its end before pclose, so the command is never stopped by a full or closed pipe. A
// command ended by a signal gives the code -1.
std::string Shell(const std::string& command, int* code)
{
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int status = ::pclose(pipe);
    *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

TEST(Lv2BundleTest, MetadataValidatesAgainstTheLv2Schemas)
{
    const std::string bundle = lv2test::BuiltBundle();
    int code = 0;
    // The single quotes keep a build path with spaces in one argument.
    const std::string out = Shell("lv2_validate '" + bundle + "/manifest.ttl' '" + bundle + "/nodrix.ttl'", &code);
    ASSERT_EQ(code, 0) << out << "(lv2_validate comes with Debian's lv2-dev; scripts/setup.sh installs it)";
    EXPECT_NE(out.find("Found 0 errors"), std::string::npos) << out;
}

TEST(Lv2BundleTest, ControlPortsDescribeTheModulesParameters)
{
    const std::string bundle = lv2test::BuiltBundle();
    std::unique_ptr<CPlugin> module;
    std::string error;
    // Loads the module out of the same bundle and takes its own parameter list as the expected
    // values, so the metadata is checked against the code it ships with.
    ASSERT_EQ(CPlugin::Create({bundle + "/" + kModuleFileName, false}, nullptr, &module, &error), S_OK) << error;
    std::vector<PluginParam> params;
    ASSERT_EQ(ReadPluginParams(module->ParamInfo(), &params, &error), S_OK) << error;

    lv2test::CLv2World world(bundle);
    LilvWorld* w = world.World();
    LilvNode* toggled = lilv_new_uri(w, LV2_CORE__toggled);
    LilvNode* enumeration = lilv_new_uri(w, LV2_CORE__enumeration);
    for (const char* uri : {lv2port::kStereoUri, lv2port::kMonoUri}) {
        SCOPED_TRACE(uri);
        const LilvPlugin* plugin = world.Plugin(uri);
        ASSERT_NE(plugin, nullptr);
        for (const PluginParam& p : params) {
            SCOPED_TRACE(p.label);
            std::string symbol = p.label;
            // A port's symbol is the parameter's label in lower case, so Passive becomes passive.
            // The cast to unsigned char is needed because tolower is undefined for negative
            // values.
            for (char& c : symbol) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            LilvNode* symbolNode = lilv_new_string(w, symbol.c_str());
            const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, symbolNode);
            lilv_node_free(symbolNode);
            if (p.index == Unused) {
                EXPECT_EQ(port, nullptr) << "the unused parameter is not shown";
                continue;
            }
            ASSERT_NE(port, nullptr);
            LilvNode* name = lilv_port_get_name(plugin, port);
            EXPECT_STREQ(lilv_node_as_string(name), p.label.c_str());
            lilv_node_free(name);
            LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
            lilv_port_get_range(plugin, port, &def, &min, &max);
            // The comparison is exact, so the numbers written in the Turtle file must read back as
            // the very floats the module reports.
            EXPECT_EQ(lilv_node_as_float(def), p.neutralValue);
            EXPECT_EQ(lilv_node_as_float(min), p.minValue);
            EXPECT_EQ(lilv_node_as_float(max), p.maxValue);
            lilv_node_free(def);
            lilv_node_free(min);
            lilv_node_free(max);
            // A switch needs only the toggled property. The parameters that go on from here must
            // list the channel modes as scale points.
            if (p.type == MPT_BOOL) {
                EXPECT_TRUE(lilv_port_has_property(plugin, port, toggled));
                continue;
            }
            EXPECT_TRUE(lilv_port_has_property(plugin, port, enumeration));
            LilvScalePoints* points = lilv_port_get_scale_points(plugin, port);
            ASSERT_NE(points, nullptr);
            EXPECT_EQ(lilv_scale_points_size(points), static_cast<unsigned>(kModeCount));
            LILV_FOREACH(scale_points, i, points)
            {
                const LilvScalePoint* point = lilv_scale_points_get(points, i);
                // The label is looked up by the point's value and not by its position, since the
                // order in which lilv returns the points is not relied on.
                const int mode = static_cast<int>(lilv_node_as_float(lilv_scale_point_get_value(point)));
                EXPECT_STREQ(lilv_node_as_string(lilv_scale_point_get_label(point)), ChannelModeName(mode));
            }
            lilv_scale_points_free(points);
        }
    }
    lilv_node_free(toggled);
    lilv_node_free(enumeration);
}

// A note through a fresh instance of the bundle at `bundle`: the gate opens.
void ExpectGateOpens(const std::string& bundle)
{
    // The world is declared before the instance, so it is destroyed after it.
    lv2test::CLv2World world(bundle);
    std::string error;
    auto gate = lv2test::CLv2Instance::Create(world, lv2port::kStereoUri, 44100, 512, &error);
    ASSERT_TRUE(gate) << error;
    gate->Activate();
    // Fills the whole block of 512 frames, which is also the most this instance may run at once.
    for (uint32_t i = 0; i < 512; ++i) gate->Audio("in_l")[i] = gate->Audio("in_r")[i] = 0.5f;
    gate->AddMidi(0, {0x90, 60, 100});
    gate->Run(512);
    // Only the last frame is checked: by then the note from frame 0 must let the input through at
    // its exact level.
    EXPECT_EQ(gate->Audio("out_l")[511], 0.5f);
    EXPECT_EQ(gate->Audio("out_r")[511], 0.5f);
}

TEST(Lv2BundleTest, PluginNeverTouchesTheRegistry)
{
    const char* registry = std::getenv("NODRIX_REGISTRY");
    ASSERT_NE(registry, nullptr) << "the test runs with a registry file of its own";
    // A file left by an earlier run would look like one the plug-in wrote, so it is removed before
    // the plug-in is loaded.
    fs::remove(registry);
    ExpectGateOpens(lv2test::BuiltBundle());
    EXPECT_FALSE(fs::exists(registry));
}

TEST(Lv2BundleTest, InstallsIntoLv2PathAndWorksFromThere)
{
    testsupport::CScratchDir dir("nodrix-lv2-install");
    ASSERT_FALSE(dir.path.empty());
    int code = 0;
    // LV2_PATH is set for this one command, which makes the scratch folder the install target and
    // leaves the test's own environment as it was.
    const std::string out = Shell("LV2_PATH='" + dir.path.string() +
                                      "' '" NODRIX_CMAKE_COMMAND "' --install '" NODRIX_BUILD_DIR "' --component lv2",
                                  &code);
    ASSERT_EQ(code, 0) << out;
    const fs::path installed = dir.path / lv2port::kBundleName;
    // The two metadata files and three shared libraries must all arrive, since the bundle has to
    // work without the build tree's copy.
    for (const char* file : {"manifest.ttl", "nodrix.ttl", "nodrix.so", "PqDxi2Nodrix.so", "libnodrixrt.so"})
        EXPECT_TRUE(fs::is_regular_file(installed / file)) << file;
    // Loads the bundle by its new path and plays a note through it, while the scratch folder still
    // exists.
    ExpectGateOpens(installed.string());
}

} // namespace
