// SPDX-License-Identifier: MIT
// The LV2 bundle as LV2 hosts see it, through liblilv (the library they are
// built on): its Turtle against the parameter table and the preset table it
// was made from, and every preset rendered through a lilv instance against
// the VST 3 module given the same values.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/units/units.h>
#include <lv2/urid/urid.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "grit_product.h"
#include "presets/preset_table.h"
#include "tests/lv2/lv2_support.h"

namespace grit::lv2test {
namespace {

// presets/factory-presets.txt through the reader every format's presets are
// made with (presets/preset_table.h), by the name each preset has.
std::map<std::string, Settings> presetTable() {
  std::vector<FactoryPreset> presets;
  std::string error;
  // A table that cannot be read fails the test with the reader's message, and the map then holds
  // whatever was read.
  EXPECT_TRUE(presetTableRead(GRIT_PRESET_TABLE_FILE, &presets, &error)) << error;
  std::map<std::string, Settings> table;
  // The values go in by position: ratio, bit depth, gate. Two presets of one name would share an
  // entry and make the map smaller than the table.
  for (const FactoryPreset &p : presets)
    table[p.name] = {p.values[parameterIndexSampleRateRatio], p.values[parameterIndexBitDepth],
                     p.values[parameterIndexGate]};
  return table;
}

// A URID map of the kind every host has.
struct UridMap {
  // A URI's id is its position plus one, because LV2 reserves 0 for no URID. Entries are only ever
  // appended, so an id stays the same for the life of the map.
  std::vector<std::string> uris;
  // The handle is this object's own address, so a copied or moved UridMap would still map through
  // the old one. The lambda captures nothing, which lets it serve as the C function pointer LV2
  // asks for.
  LV2_URID_Map map{this, [](LV2_URID_Map_Handle h, const char *uri) -> LV2_URID {
                     auto *self = static_cast<UridMap *>(h);
                     for (size_t i = 0; i < self->uris.size(); ++i)
                       if (self->uris[i] == uri) return (LV2_URID)(i + 1);
                     self->uris.push_back(uri);
                     return (LV2_URID)self->uris.size();
                   }};
  LV2_URID id(const char *uri) { return map.map(map.handle, uri); }
};

// Each test gets its own lilv world holding just the built bundle, so LV2 plug-ins installed on
// the machine play no part. The tests read the plug-in's data through node() and presets(), and
// its sound through lilvRender(), which they compare with the reference renders of the base class.
class LilvBundle : public Vst3Reference {
 protected:
  void SetUp() override {
    Vst3Reference::SetUp();
    world = lilv_world_new();
    // lilv takes a bundle as the URI of its folder, and that URI must end in a slash.
    std::string dir = std::string(GRIT_LV2_BUNDLE_DIR) + "/";
    LilvNode *bundle = lilv_new_file_uri(world, nullptr, dir.c_str());
    lilv_world_load_bundle(world, bundle);
    lilv_node_free(bundle);
    LilvNode *uri = lilv_new_uri(world, GRIT_LV2_URI);
    // The plug-in belongs to the world, so it is not freed on its own and is not valid after
    // TearDown.
    plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    lilv_node_free(uri);
    ASSERT_NE(plugin, nullptr) << "lilv finds no " << GRIT_LV2_URI << " in " << dir;
  }
  void TearDown() override {
    // The nodes were made from the world, so they are freed before it.
    for (LilvNode *n : nodes_) lilv_node_free(n);
    lilv_world_free(world);
    Vst3Reference::TearDown();
  }

  // The fixture keeps the node and frees it in TearDown, so callers can use it inside an
  // expression and must not free it themselves.
  LilvNode *node(const char *uri) {
    nodes_.push_back(lilv_new_uri(world, uri));
    return nodes_.back();
  }

  // The preset resources of the plug-in, each with its label and its values.
  struct Preset {
    std::string label;
    Settings values;
    // Counts every value the preset emits, including one for a symbol the parameter table does not
    // have, so a missing or surplus value shows.
    int portValues = 0;
  };
  std::vector<Preset> presets() {
    std::vector<Preset> out;
    LilvNodes *related = lilv_plugin_get_related(plugin, node(LV2_PRESETS__Preset));
    LILV_FOREACH(nodes, i, related) {
      const LilvNode *preset = lilv_nodes_get(related, i);
      // The world so far knows only what the bundle's manifest says; this reads the files the
      // preset points to, where its port values may stand.
      lilv_world_load_resource(world, preset);
      LilvState *state = lilv_state_new_from_world(world, &urids.map, preset);
      // A preset that yields no state is left out here, and then shows as a wrong count in
      // presetsAreThePresetTable.
      if (!state) continue;
      Preset p;
      p.label = lilv_state_get_label(state) ? lilv_state_get_label(state) : "";
      // A port that the preset gives no value keeps NaN, which cannot match a number from the
      // table.
      p.values = {kNaN, kNaN, kNaN};
      // lilv takes a plain C callback, so the lambda can capture nothing and reaches the preset
      // and the map through this struct.
      struct Sink {
        Preset *p;
        UridMap *urids;
      } sink{&p, &urids};
      lilv_state_emit_port_values(
          state,
          [](const char *symbol, void *data, const void *value, uint32_t, uint32_t type) {
            auto *s = static_cast<Sink *>(data);
            float v = kNaN;
            // The type ids come from the same map that was handed to lilv for the state, or they
            // would not agree. Turtle numbers can arrive as different atom types, and all are
            // brought to float: an Int 6 becomes 6.0f. Any other type leaves NaN.
            if (type == s->urids->id(LV2_ATOM__Float)) v = *(const float *)value;
            if (type == s->urids->id(LV2_ATOM__Double)) v = (float)*(const double *)value;
            if (type == s->urids->id(LV2_ATOM__Int)) v = (float)*(const int32_t *)value;
            // The slots must stand in the order of parameterRows, since the row number picks the
            // slot.
            float *slots[] = {&s->p->values.ratioPercent, &s->p->values.bitDepth,
                              &s->p->values.gate};
            for (uint32_t row = 0; row < kParameterCount; ++row)
              if (std::string(symbol) == parameterRows[row].symbol) *slots[row] = v;
            ++s->p->portValues;
          },
          &sink);
      lilv_state_free(state);
      out.push_back(p);
    }
    // The preset nodes belong to this collection, so it is freed only after the loop.
    lilv_nodes_free(related);
    return out;
  }

  // Runs the whole input as one block, cycles times on the same instance. Each cycle overwrites
  // the output, so the result is the last cycle's and anything left over from the earlier ones
  // would show in it.
  std::vector<float> lilvRender(Settings s, const std::vector<float> &in, int cycles = 1) {
    LilvInstance *instance = lilv_plugin_instantiate(plugin, 48000.0, nullptr);
    EXPECT_NE(instance, nullptr);
    if (!instance) return {};
    float controls[kParameterCount] = {s.ratioPercent, s.bitDepth, s.gate};
    // Ports hold addresses, not values: the controls are connected once, stay connected through
    // every cycle, and must live until the instance is freed.
    for (uint32_t i = 0; i < kParameterCount; ++i)
      lilv_instance_connect_port(instance, kPortFirstControl + i, &controls[i]);
    std::vector<float> out(in.size());
    for (int c = 0; c < cycles; ++c) {
      lilv_instance_activate(instance);
      // LV2 takes every buffer as a writable pointer, but a plug-in only reads from an input port,
      // so the cast does not put the caller's signal at risk of change.
      lilv_instance_connect_port(instance, kPortIn, const_cast<float *>(in.data()));
      lilv_instance_connect_port(instance, kPortOut, out.data());
      lilv_instance_run(instance, (uint32_t)in.size());
      lilv_instance_deactivate(instance);
    }
    lilv_instance_free(instance);
    return out;
  }

  LilvWorld *world = nullptr;
  const LilvPlugin *plugin = nullptr;
  UridMap urids;

 private:
  std::vector<LilvNode *> nodes_;
};

TEST_F(LilvBundle, describesTheProductAsItsFactsSay) {
  LilvNode *name = lilv_plugin_get_name(plugin);
  EXPECT_STREQ(lilv_node_as_string(name), GRIT_PRODUCT_NAME);
  lilv_node_free(name);
  LilvNode *author = lilv_plugin_get_author_name(plugin);
  // lilv returns null when the bundle names no author, so this comes before the string is read.
  ASSERT_NE(author, nullptr);
  EXPECT_STREQ(lilv_node_as_string(author), GRIT_VENDOR);
  lilv_node_free(author);
  EXPECT_TRUE(lilv_plugin_has_feature(plugin, node(LV2_CORE__hardRTCapable)));
  LilvNodes *required = lilv_plugin_get_required_features(plugin);
  // lilvRender passes no features of its own when it makes an instance, which suits a plug-in that
  // requires none.
  EXPECT_EQ(lilv_nodes_size(required), 0u);
  lilv_nodes_free(required);
  // Without this feature a host may give the plug-in one buffer for both input and output.
  EXPECT_FALSE(lilv_plugin_has_feature(plugin, node(LV2_CORE__inPlaceBroken)));
  LilvNodes *types = lilv_plugin_get_value(plugin, node(LILV_NS_RDF "type"));
  EXPECT_TRUE(lilv_nodes_contains(types, node(LV2_CORE__DistortionPlugin)));
  lilv_nodes_free(types);
}

// Every port as the parameter table says: order, symbol, name, range,
// default, the integer and logarithmic properties and the unit.
TEST_F(LilvBundle, portsAreTheParameterTable) {
  // An ASSERT, because the lookups below go by index and need those ports to exist.
  ASSERT_EQ(lilv_plugin_get_num_ports(plugin), kPortCount);
  struct AudioPort {
    uint32_t index;
    const char *direction;
  } audioPorts[] = {{kPortIn, LV2_CORE__InputPort}, {kPortOut, LV2_CORE__OutputPort}};
  for (const AudioPort &a : audioPorts) {
    const LilvPort *port = lilv_plugin_get_port_by_index(plugin, a.index);
    EXPECT_TRUE(lilv_port_is_a(plugin, port, node(LV2_CORE__AudioPort)));
    EXPECT_TRUE(lilv_port_is_a(plugin, port, node(a.direction)));
  }
  for (uint32_t row = 0; row < kParameterCount; ++row) {
    SCOPED_TRACE(parameterRows[row].symbol);
    const LilvPort *port = lilv_plugin_get_port_by_index(plugin, kPortFirstControl + row);
    EXPECT_TRUE(lilv_port_is_a(plugin, port, node(LV2_CORE__ControlPort)));
    EXPECT_TRUE(lilv_port_is_a(plugin, port, node(LV2_CORE__InputPort)));
    // The symbol node belongs to the port and is not freed, unlike the name and the range nodes,
    // which are the caller's.
    EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, port)), parameterRows[row].symbol);
    LilvNode *name = lilv_port_get_name(plugin, port);
    EXPECT_EQ(lilv_node_as_string(name), std::string(parameterRows[row].title));
    lilv_node_free(name);
    LilvNode *def, *min, *max;
    lilv_port_get_range(plugin, port, &def, &min, &max);
    // Ports carry floats, so the table's value is narrowed to float first and the bits must then
    // agree exactly, for the default as for both limits.
    EXPECT_EQ(bitsOf(lilv_node_as_float(def)), bitsOf((float)parameterRows[row].def));
    EXPECT_EQ(bitsOf(lilv_node_as_float(min)), bitsOf((float)parameterRows[row].min));
    EXPECT_EQ(bitsOf(lilv_node_as_float(max)), bitsOf((float)parameterRows[row].max));
    lilv_node_free(def);
    lilv_node_free(min);
    lilv_node_free(max);
    // Equality tests both directions: a stepped row must have the property and any other row must
    // lack it. The logarithmic property below works the same way.
    EXPECT_EQ(lilv_port_has_property(plugin, port, node(LV2_CORE__integer)),
              parameterRowIsStepped(row));
    EXPECT_EQ(lilv_port_has_property(plugin, port, node(LV2_PORT_PROPS__logarithmic)),
              parameterRowIsExponential(row));
    LilvNodes *units = lilv_port_get_value(plugin, port, node(LV2_UNITS__unit));
    // Only the percent unit is compared: a row in % must have it, and a row with other units or
    // none must not.
    EXPECT_EQ(lilv_nodes_contains(units, node(LV2_UNITS__pc)), std::string(parameterRows[row].units) == "%");
    lilv_nodes_free(units);
  }
}

// The presets are the preset table: the same names, every port's value.
TEST_F(LilvBundle, presetsAreThePresetTable) {
  const std::map<std::string, Settings> table = presetTable();
  const std::vector<Preset> found = presets();
  ASSERT_EQ(found.size(), table.size());
  for (const Preset &p : found) {
    SCOPED_TRACE(p.label);
    // An ASSERT, because at() below would throw for a label the table lacks.
    ASSERT_EQ(table.count(p.label), 1u);
    const Settings &want = table.at(p.label);
    EXPECT_EQ(p.portValues, (int)kParameterCount);
    // Comparing bits leaves no tolerance: a value rounded on its way into the Turtle fails here.
    EXPECT_EQ(bitsOf(p.values.ratioPercent), bitsOf(want.ratioPercent));
    EXPECT_EQ(bitsOf(p.values.bitDepth), bitsOf(want.bitDepth));
    EXPECT_EQ(bitsOf(p.values.gate), bitsOf(want.gate));
  }
}

// Every preset, loaded and run through lilv, sounds as the VST 3 module with
// the same values; so do two activate and deactivate cycles more.
TEST_F(LilvBundle, everyPresetRendersAsTheVst3ModuleWithTheSameValues) {
  const std::vector<float> in = testSignal(4096);
  for (const Preset &p : presets()) {
    SCOPED_TRACE(p.label);
    // The reference uses the values lilv read from the bundle, not those of the table;
    // presetsAreThePresetTable is what ties the two together.
    const std::vector<float> want = vst3Render(p.values, in, 4096);
    EXPECT_TRUE(sameSamples(lilvRender(p.values, in), want));
    // Three cycles on one instance must end in the same samples as a single fresh render, so
    // deactivating and activating again has to clear what the signal left behind.
    EXPECT_TRUE(sameSamples(lilvRender(p.values, in, 3), want));
  }
}

}  // namespace
}  // namespace grit::lv2test
