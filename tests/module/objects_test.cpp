// SPDX-License-Identifier: MIT
// The processor and the controller of the built module as COM-style
// objects: what queryInterface answers through each of their interface
// pointers, the shared count after every step, and that the release bringing
// the count to zero frees the record, whichever pointer it comes through.
//
// A count is read from what addRef and release return; the heap counter,
// where the build has one, shows the one malloc at creation and the one free
// at the last release (a sanitized build checks the same by its own means).

#include <gtest/gtest.h>

#include <vector>

#include "tests/module/ids.h"
#include "tests/module/support.h"
#include "tests/support/heap_counter.h"
#include "host/host.h"
#include "tests/support/bundle.h"

using namespace grit::host;
using grit::test::kControllerCid;
using grit::test::kProcessorCid;
using grit::test::heapCalls;
using grit::test::HeapCounts;
using grit::test::heapCounterStart;
using grit::test::heapCounterStop;
using grit::test::kHeapWatched;
using grit::test::OtherOrder;

namespace {


// A created object: its class, and the identifier that selects each of its
// interface pointers, in the order of the record's members.
struct ObjectKind {
  const char *label;
  const char *cid;
  std::vector<const char *> memberIids;
};

const ObjectKind kProcessor = {
    "processor",
    kProcessorCid,
    {Steinberg_Vst_IComponent_iid, Steinberg_Vst_IAudioProcessor_iid,
     Steinberg_Vst_IProcessContextRequirements_iid}};
const ObjectKind kController = {
    "controller",
    kControllerCid,
    {Steinberg_Vst_IEditController_iid, Steinberg_Vst_IMidiMapping_iid}};

// One row of an object's queryInterface table: the member whose pointer the
// identifier selects, or -1 for an identifier the object does not answer.
struct QueryRow {
  const char *label;
  const char *iid;
  int member;
};

class Objects : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(moduleOpen(&module, grit::test::bundleDir())) << module.error; }
  void TearDown() override { moduleClose(&module); }

  // Creates the object and queries every other interface pointer into
  // `pointers` (one per member, sized by the caller so that nothing here
  // allocates): the count is then the number of pointers.
  void openAll(const ObjectKind &kind, std::vector<void *> *pointers) {
    void **p = pointers->data();
    EXPECT_EQ(createInstance(module, kind.cid, kind.memberIids[0], &p[0]), kResultOk);
    for (size_t m = 1; m < kind.memberIids.size(); ++m)
      EXPECT_EQ(queryInterface(p[0], kind.memberIids[m], &p[m]), kResultOk);
  }

  void checkQueryTable(const ObjectKind &kind, const std::vector<QueryRow> &rows) {
    std::vector<void *> pointers(kind.memberIids.size());
    openAll(kind, &pointers);
    const uint32 n = (uint32)pointers.size();
    for (size_t through = 0; through < pointers.size(); ++through) {
      for (const QueryRow &row : rows) {
        SCOPED_TRACE(::testing::Message() << "through member " << through << ", " << row.label);
        int sentinel;
        void *obj = &sentinel;
        const tresult result = queryInterface(pointers[through], row.iid, &obj);
        if (row.member >= 0) {
          EXPECT_EQ(result, kResultOk);
          EXPECT_EQ(obj, pointers[(size_t)row.member]);
          EXPECT_EQ(addRef(pointers[through]), n + 2);
          EXPECT_EQ(release(pointers[through]), n + 1);
          EXPECT_EQ(release(obj), n);  // given back through the pointer it got
        } else {
          EXPECT_EQ(result, kNoInterface);
          EXPECT_EQ(obj, nullptr);
          EXPECT_EQ(addRef(pointers[through]), n + 1);
          EXPECT_EQ(release(pointers[through]), n);
        }
      }
    }
    for (size_t m = pointers.size(); m-- > 0;) EXPECT_EQ(release(pointers[m]), (uint32)m);
  }

  Module module;
};

TEST_F(Objects, processorAnswersItsTableThroughEveryPointer) {
  const OtherOrder componentElsewhere(Steinberg_Vst_IComponent_iid);
  const OtherOrder processorElsewhere(Steinberg_Vst_IAudioProcessor_iid);
  const OtherOrder requirementsElsewhere(Steinberg_Vst_IProcessContextRequirements_iid);
  checkQueryTable(kProcessor,
                  {
                      {"FUnknown", Steinberg_FUnknown_iid, 0},
                      {"IPluginBase", Steinberg_IPluginBase_iid, 0},
                      {"IComponent", Steinberg_Vst_IComponent_iid, 0},
                      {"IAudioProcessor", Steinberg_Vst_IAudioProcessor_iid, 1},
                      {"IProcessContextRequirements", Steinberg_Vst_IProcessContextRequirements_iid, 2},
                      {"IEditController", Steinberg_Vst_IEditController_iid, -1},
                      {"IMidiMapping", Steinberg_Vst_IMidiMapping_iid, -1},
                      {"IPluginFactory3", Steinberg_IPluginFactory3_iid, -1},
                      {"IBStream", Steinberg_IBStream_iid, -1},
                      {"IComponentHandler", Steinberg_Vst_IComponentHandler_iid, -1},
                      {"IComponent in the other byte order", componentElsewhere.id, -1},
                      {"IAudioProcessor in the other byte order", processorElsewhere.id, -1},
                      {"IProcessContextRequirements in the other byte order",
                       requirementsElsewhere.id, -1},
                  });
}

TEST_F(Objects, controllerAnswersItsTableThroughEveryPointer) {
  const OtherOrder controllerElsewhere(Steinberg_Vst_IEditController_iid);
  const OtherOrder mappingElsewhere(Steinberg_Vst_IMidiMapping_iid);
  checkQueryTable(kController,
                  {
                      {"FUnknown", Steinberg_FUnknown_iid, 0},
                      {"IPluginBase", Steinberg_IPluginBase_iid, 0},
                      {"IEditController", Steinberg_Vst_IEditController_iid, 0},
                      {"IMidiMapping", Steinberg_Vst_IMidiMapping_iid, 1},
                      {"IComponent", Steinberg_Vst_IComponent_iid, -1},
                      {"IAudioProcessor", Steinberg_Vst_IAudioProcessor_iid, -1},
                      {"IProcessContextRequirements", Steinberg_Vst_IProcessContextRequirements_iid, -1},
                      {"IPluginFactory", Steinberg_IPluginFactory_iid, -1},
                      {"IBStream", Steinberg_IBStream_iid, -1},
                      {"IEditController in the other byte order", controllerElsewhere.id, -1},
                      {"IMidiMapping in the other byte order", mappingElsewhere.id, -1},
                  });
}

// One object's life, the count read after every step.
TEST_F(Objects, processorCountsEveryStep) {
  void *requirements = nullptr, *component = nullptr, *audio = nullptr, *none = nullptr;
  heapCounterStart();
  ASSERT_EQ(createInstance(module, kProcessorCid, Steinberg_Vst_IProcessContextRequirements_iid,
                           &requirements),
            kResultOk);
  const HeapCounts created = heapCounterStop();

  heapCounterStart();
  ASSERT_EQ(queryInterface(requirements, Steinberg_Vst_IComponent_iid, &component), kResultOk);
  EXPECT_EQ(addRef(component), 3u);                 // 1 -> 2 by the query, 3 here
  EXPECT_EQ(release(requirements), 2u);
  ASSERT_EQ(queryInterface(component, Steinberg_Vst_IAudioProcessor_iid, &audio), kResultOk);
  EXPECT_EQ(queryInterface(audio, Steinberg_Vst_IEditController_iid, &none), kNoInterface);
  EXPECT_EQ(addRef(requirements), 4u);  // the refused query took nothing
  EXPECT_EQ(release(audio), 3u);
  EXPECT_EQ(release(component), 2u);
  EXPECT_EQ(release(requirements), 1u);
  const HeapCounts meanwhile = heapCounterStop();

  heapCounterStart();
  EXPECT_EQ(release(audio), 0u);
  const HeapCounts released = heapCounterStop();

  if (kHeapWatched) {
    ASSERT_EQ(grit::test::allocations(created), 1);
    EXPECT_EQ(component, created.events[0].pointer);  // the record's start
    EXPECT_EQ(heapCalls(meanwhile), 0) << "nothing freed while references remain";
    EXPECT_EQ(released.frees, 1);
    EXPECT_EQ(released.events[0].pointer, created.events[0].pointer);
  }
}

TEST_F(Objects, controllerCountsEveryStep) {
  void *controller = nullptr, *mapping = nullptr, *none = nullptr;
  heapCounterStart();
  ASSERT_EQ(createInstance(module, kControllerCid, Steinberg_Vst_IEditController_iid, &controller),
            kResultOk);
  const HeapCounts created = heapCounterStop();

  heapCounterStart();
  EXPECT_EQ(queryInterface(controller, Steinberg_Vst_IAudioProcessor_iid, &none), kNoInterface);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(addRef(controller), 2u);
  EXPECT_EQ(release(controller), 1u);
  ASSERT_EQ(queryInterface(controller, Steinberg_Vst_IMidiMapping_iid, &mapping), kResultOk);
  EXPECT_EQ(addRef(mapping), 3u);
  EXPECT_EQ(release(controller), 2u);
  EXPECT_EQ(release(mapping), 1u);
  const HeapCounts meanwhile = heapCounterStop();

  heapCounterStart();
  EXPECT_EQ(release(mapping), 0u);
  const HeapCounts released = heapCounterStop();

  if (kHeapWatched) {
    ASSERT_EQ(grit::test::allocations(created), 1);
    EXPECT_EQ(controller, created.events[0].pointer);  // the record's start
    EXPECT_EQ(heapCalls(meanwhile), 0) << "nothing freed while references remain";
    EXPECT_EQ(released.frees, 1);
    EXPECT_EQ(released.events[0].pointer, created.events[0].pointer);
  }
}

// The last release frees the record, through whichever pointer it comes.
struct LastRelease {
  const ObjectKind *kind;
  size_t member;
};

class ReleaseThroughAnyPointer : public Objects,
                                 public ::testing::WithParamInterface<LastRelease> {};

TEST_P(ReleaseThroughAnyPointer, lastReleaseFreesTheRecord) {
  const LastRelease &p = GetParam();
  std::vector<void *> pointers(p.kind->memberIids.size());
  heapCounterStart();
  openAll(*p.kind, &pointers);
  const HeapCounts opened = heapCounterStop();

  heapCounterStart();
  uint32 count = (uint32)pointers.size();
  for (size_t m = 0; m < pointers.size(); ++m) {
    if (m == p.member) continue;
    EXPECT_EQ(release(pointers[m]), --count);
  }
  const HeapCounts meanwhile = heapCounterStop();

  heapCounterStart();
  EXPECT_EQ(release(pointers[p.member]), 0u);
  const HeapCounts released = heapCounterStop();

  if (kHeapWatched) {
    ASSERT_EQ(grit::test::allocations(opened), 1);
    ASSERT_EQ(heapCalls(opened), 1);
    EXPECT_EQ(heapCalls(meanwhile), 0) << "nothing freed while references remain";
    EXPECT_EQ(released.frees, 1);
    EXPECT_EQ(heapCalls(released), 1);
    EXPECT_EQ(released.events[0].pointer, opened.events[0].pointer);
  }
}

INSTANTIATE_TEST_SUITE_P(Objects, ReleaseThroughAnyPointer,
                         ::testing::Values(LastRelease{&kProcessor, 0}, LastRelease{&kProcessor, 1},
                                           LastRelease{&kProcessor, 2}, LastRelease{&kController, 0},
                                           LastRelease{&kController, 1}),
                         [](const ::testing::TestParamInfo<LastRelease> &row) {
                           return std::string(row.param.kind->label) + "Member" +
                                  std::to_string(row.param.member);
                         });

}  // namespace
