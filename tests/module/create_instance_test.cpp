// SPDX-License-Identifier: MIT
// createInstance on the built module: which interface pointer each request
// gets, that the new object holds exactly the caller's one reference, and
// that every refusal allocates nothing and leaves the caller's pointer as the
// rules say. The heap counter watches the module's malloc and free.

#include <gtest/gtest.h>

#include <cstring>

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

// Each test opens the built module into its own Module and passes createInstance a class
// identifier, an interface identifier and the address of a pointer. It then checks the result
// code, what became of that pointer, and the heap events recorded between heapCounterStart and
// heapCounterStop. A known class with an interface it does not hand out and a failed allocation
// both leave the pointer as it was, while an unknown class sets it to null. Heap figures are
// checked only where kHeapWatched holds, so the other checks still count in builds without the
// counter.
class CreateInstance : public ::testing::Test {
 protected:
  // A failed ASSERT here skips the test body, but GoogleTest still runs TearDown, so moduleClose
  // also meets a module that did not open.
  void SetUp() override { ASSERT_TRUE(moduleOpen(&module, grit::test::bundleDir())) << module.error; }
  void TearDown() override { moduleClose(&module); }

  Module module;
};

TEST_F(CreateInstance, handsOutTheRequestedInterfaceWithOneReference) {
  struct Row {
    const char *label;
    const char *cid;
    const char *iid;
  };
  const Row rows[] = {
      {"processor as FUnknown", kProcessorCid, Steinberg_FUnknown_iid},
      {"processor as IPluginBase", kProcessorCid, Steinberg_IPluginBase_iid},
      {"processor as IComponent", kProcessorCid, Steinberg_Vst_IComponent_iid},
      {"processor as IAudioProcessor", kProcessorCid, Steinberg_Vst_IAudioProcessor_iid},
      {"processor as IProcessContextRequirements", kProcessorCid,
       Steinberg_Vst_IProcessContextRequirements_iid},
      {"controller as FUnknown", kControllerCid, Steinberg_FUnknown_iid},
      {"controller as IPluginBase", kControllerCid, Steinberg_IPluginBase_iid},
      {"controller as IEditController", kControllerCid, Steinberg_Vst_IEditController_iid},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    void *obj = nullptr;
    heapCounterStart();
    const tresult result = createInstance(module, row.cid, row.iid, &obj);
    const HeapCounts created = heapCounterStop();
    // Both checks are fatal because everything below calls through obj.
    ASSERT_EQ(result, kResultOk);
    ASSERT_NE(obj, nullptr);
    // One allocation and one heap call in total means the object is a single block with no
    // temporary beside it: an extra malloc and free would give 3 calls.
    if (kHeapWatched) {
      EXPECT_EQ(grit::test::allocations(created), 1);
      EXPECT_EQ(heapCalls(created), 1);
    }

    // The pointer is the one the object's own queryInterface gives for the
    // same identifier; FUnknown gives the record's start, the block malloc
    // returned.
    void *same = nullptr;
    ASSERT_EQ(queryInterface(obj, row.iid, &same), kResultOk);
    EXPECT_EQ(same, obj);
    void *start = nullptr;
    ASSERT_EQ(queryInterface(obj, Steinberg_FUnknown_iid, &start), kResultOk);
    if (kHeapWatched) {
      EXPECT_EQ(start, created.events[0].pointer);
    }
    // Creation gave one reference, the two queries one each.
    EXPECT_EQ(release(same), 2u);
    // The count runs 3, 2, 1 although the releases go through pointers obtained for different
    // interfaces, so they all share one count.
    EXPECT_EQ(release(start), 1u);

    heapCounterStart();
    // The last reference goes here, so same and start must not be used after this line.
    EXPECT_EQ(release(obj), 0u);
    const HeapCounts released = heapCounterStop();
    if (kHeapWatched) {
      EXPECT_EQ(released.frees, 1);
      EXPECT_EQ(heapCalls(released), 1);
      // The freed block is compared with the recorded allocation, not with obj, since an interface
      // pointer need not be the start of the block.
      EXPECT_EQ(released.events[0].pointer, created.events[0].pointer);
    }
  }
}

TEST_F(CreateInstance, refusesOtherInterfacesBeforeAllocating) {
  struct Row {
    const char *label;
    const char *cid;
    const char *iid;
  };
  // The rows keep only pointers to these identifiers, so both objects must outlive the loop.
  const OtherOrder componentElsewhere(Steinberg_Vst_IComponent_iid);
  const OtherOrder controllerElsewhere(Steinberg_Vst_IEditController_iid);
  const Row rows[] = {
      {"processor as IEditController", kProcessorCid, Steinberg_Vst_IEditController_iid},
      {"processor as IMidiMapping", kProcessorCid, Steinberg_Vst_IMidiMapping_iid},
      {"processor as IPluginFactory", kProcessorCid, Steinberg_IPluginFactory_iid},
      {"processor as IBStream", kProcessorCid, Steinberg_IBStream_iid},
      {"processor as IComponent in the other byte order", kProcessorCid, componentElsewhere.id},
      // The controller answers IMidiMapping to a query, but not at creation.
      {"controller as IMidiMapping", kControllerCid, Steinberg_Vst_IMidiMapping_iid},
      {"controller as IComponent", kControllerCid, Steinberg_Vst_IComponent_iid},
      {"controller as IAudioProcessor", kControllerCid, Steinberg_Vst_IAudioProcessor_iid},
      {"controller as IEditController in the other byte order", kControllerCid,
       controllerElsewhere.id},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    int sentinel;
    // Starting from a known address that is not null shows up a write of null as well as a write
    // of an object pointer. Only the address of sentinel is used, never its value.
    void *obj = &sentinel;
    heapCounterStart();
    const tresult result = createInstance(module, row.cid, row.iid, &obj);
    const HeapCounts counts = heapCounterStop();
    EXPECT_EQ(result, kNoInterface);
    EXPECT_EQ(obj, (void *)&sentinel) << "the caller's pointer was written";
    if (kHeapWatched) {
      // Zero calls, not merely zero blocks left: creating the object and freeing it again on
      // refusal would fail here.
      EXPECT_EQ(heapCalls(counts), 0);
    }
  }
}

TEST_F(CreateInstance, unknownClassWritesNullAndAllocatesNothing) {
  struct Row {
    const char *label;
    // The identifier is held by value, unlike in the other tables, because most rows are built
    // below. Row 0 keeps its zeros.
    TUID cid;
  };
  Row rows[] = {
      {"all zeros", {}},
      {"processor in the other byte order", {}},
      {"controller in the other byte order", {}},
      {"processor with its last byte changed", {}},
      {"an interface identifier", {}},
  };
  std::memcpy(rows[1].cid, OtherOrder(kProcessorCid).id, sizeof(TUID));
  std::memcpy(rows[2].cid, OtherOrder(kControllerCid).id, sizeof(TUID));
  std::memcpy(rows[3].cid, kProcessorCid, sizeof(TUID));
  // Flipping one bit always changes the byte, so this identifier differs from a real one only at
  // the very end, and a comparison that stops short of 16 bytes would accept it.
  rows[3].cid[15] ^= 1;
  std::memcpy(rows[4].cid, Steinberg_Vst_IComponent_iid, sizeof(TUID));
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    int sentinel;
    void *obj = &sentinel;
    heapCounterStart();
    // Both classes hand out FUnknown, so a refusal here can only come from the class identifier.
    const tresult result = createInstance(module, row.cid, Steinberg_FUnknown_iid, &obj);
    const HeapCounts counts = heapCounterStop();
    EXPECT_EQ(result, kNoInterface);
    EXPECT_EQ(obj, nullptr);
    if (kHeapWatched) {
      EXPECT_EQ(heapCalls(counts), 0);
    }
  }
}

TEST_F(CreateInstance, failedAllocationAnswersOutOfMemory) {
  if (!kHeapWatched) GTEST_SKIP() << "allocations cannot be made to fail in this build";
  for (const char *cid : {kProcessorCid, kControllerCid}) {
    SCOPED_TRACE(cid == kProcessorCid ? "processor" : "controller");
    int sentinel;
    void *obj = &sentinel;
    // The argument is the index of the allocation to fail, counted from 0, so the object's own
    // block is the one refused.
    heapCounterStart(0);
    const tresult result = createInstance(module, cid, Steinberg_FUnknown_iid, &obj);
    const HeapCounts counts = heapCounterStop();
    EXPECT_EQ(result, kOutOfMemory);
    EXPECT_EQ(obj, (void *)&sentinel) << "the caller's pointer was written";
    // This proves that an allocation was really attempted and refused, so the result code does not
    // come from some earlier check.
    EXPECT_EQ(counts.failed, 1);
    EXPECT_EQ(counts.blocksLeft, 0);
  }
}

}  // namespace
