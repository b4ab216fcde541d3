// SPDX-License-Identifier: MIT
// The test host's own objects: the module tests lean on them to cut streams
// short and to queue changes, so they have to do exactly that.

#include <gtest/gtest.h>

#include <cstring>

#include "host/host.h"

using namespace grit::host;

namespace {

// Drives the host's stream, parameter changes, handler and context through their function tables,
// the way a module calls them, and then reads the C++ fields behind them to see what was recorded.
// Streams carry their position and their remaining total from call to call, so the order of the
// calls decides each expected count. The objects are locals of the tests and are never released.
TEST(HostObjects, memoryStreamCutsTransfersShortPerCallAndInTotal) {
  struct Row {
    const char *label;
    int32 perCall;
    int64 total;
    int32 want[4];  // bytes moved by four calls of 4 bytes each
  };
  // A limit of -1 means none, while 0 is a real limit. With 3 a call and 7 in all, the calls move
  // 3, 3, 7 - 6 = 1 and then 0 bytes.
  const Row rows[] = {
      {"no limit", -1, -1, {4, 4, 4, 4}},
      {"3 bytes a call", 3, -1, {3, 3, 3, 3}},
      {"6 bytes in all", -1, 6, {4, 2, 0, 0}},
      {"both", 3, 7, {3, 3, 1, 0}},
      {"nothing at all", 0, -1, {0, 0, 0, 0}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    MemoryStream out;
    out.writeLimitPerCall = row.perCall;
    out.writeLimitTotal = row.total;
    MemoryStream in;
    // 16 bytes are exactly four calls of 4, so the source never runs out before a limit applies.
    in.bytes.assign(16, 0x5A);
    in.readLimitPerCall = row.perCall;
    in.readLimitTotal = row.total;
    uint8_t block[4] = {1, 2, 3, 4};
    int64 moved = 0;
    for (int call = 0; call < 4; ++call) {
      int32 written = -1, read = -1;
      // A shortened transfer still answers kResultOk, even at 0 bytes, so only the count tells the
      // caller how much was moved.
      EXPECT_EQ(out.stream.lpVtbl->write(&out.stream, block, 4, &written), kResultOk);
      EXPECT_EQ(in.stream.lpVtbl->read(&in.stream, block, 4, &read), kResultOk);
      EXPECT_EQ(written, row.want[call]) << "write " << call;
      EXPECT_EQ(read, row.want[call]) << "read " << call;
      moved += row.want[call];
    }
    EXPECT_EQ((int64)out.bytes.size(), moved);
    // Calls that move nothing are logged too, hence 4 entries in every row.
    ASSERT_EQ(out.calls.size(), 4u);
    EXPECT_EQ(out.calls[1].kind, StreamCall::write);
    EXPECT_EQ(out.calls[1].requested, 4);
    EXPECT_EQ(out.calls[1].done, row.want[1]);
  }
}

TEST(HostObjects, memoryStreamReadsStopAtTheEnd) {
  MemoryStream s;
  s.bytes = {1, 2, 3, 4, 5, 6};
  uint8_t buffer[4] = {};
  int32 read = -1;
  s.stream.lpVtbl->read(&s.stream, buffer, 4, &read);
  EXPECT_EQ(read, 4);
  s.stream.lpVtbl->read(&s.stream, buffer, 4, &read);
  EXPECT_EQ(read, 2);
  // The second read carries on at the fifth byte and fills only the first two places of the
  // buffer.
  EXPECT_EQ(buffer[0], 5);
  EXPECT_EQ(buffer[1], 6);
  s.stream.lpVtbl->read(&s.stream, buffer, 4, &read);
  EXPECT_EQ(read, 0);
}

TEST(HostObjects, parameterChangesQueueEachIdOnce) {
  // Identifier 7 comes twice, so three changes make two queues, in order of first appearance: 7
  // with two points, then 9 with one.
  ParameterChanges c = parameterChangesFrom({{7, 0, 0.25}, {9, 5, 0.5}, {7, 12, 0.75}});
  IParameterChanges *changes = &c.changes;
  ASSERT_EQ(changes->lpVtbl->getParameterCount(changes), 2);
  IParamValueQueue *first = changes->lpVtbl->getParameterData(changes, 0);
  IParamValueQueue *second = changes->lpVtbl->getParameterData(changes, 1);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->lpVtbl->getParameterId(first), 7u);
  EXPECT_EQ(second->lpVtbl->getParameterId(second), 9u);
  ASSERT_EQ(first->lpVtbl->getPointCount(first), 2);
  int32 offset = -1;
  ParamValue value = -1.0;
  ASSERT_EQ(first->lpVtbl->getPoint(first, 1, &offset, &value), kResultOk);
  EXPECT_EQ(offset, 12);
  EXPECT_EQ(value, 0.75);
  // Index 2 is one past the last point of the queue for 7.
  EXPECT_NE(first->lpVtbl->getPoint(first, 2, &offset, &value), kResultOk);
  EXPECT_EQ(changes->lpVtbl->getParameterData(changes, 2), nullptr);
  EXPECT_EQ(changes->lpVtbl->getParameterData(changes, -1), nullptr);
}

TEST(HostObjects, eachAnswersItsOwnInterfaceAndFUnknown) {
  MemoryStream stream;
  // One change is enough to make queues[0] exist for the table below.
  ParameterChanges changes = parameterChangesFrom({{1, 0, 0.0}});
  ComponentHandler handler;
  HostContext context;
  struct Row {
    const char *label;
    void *object;
    const char *own;
  };
  const Row rows[] = {
      {"stream", &stream.stream, Steinberg_IBStream_iid},
      {"changes", &changes.changes, Steinberg_Vst_IParameterChanges_iid},
      {"queue", &changes.queues[0].queue, Steinberg_Vst_IParamValueQueue_iid},
      {"handler", &handler.handler, Steinberg_Vst_IComponentHandler_iid},
      {"context", &context.unknown, Steinberg_FUnknown_iid},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.label);
    void *obj = nullptr;
    EXPECT_EQ(queryInterface(row.object, Steinberg_FUnknown_iid, &obj), kResultOk);
    EXPECT_EQ(obj, row.object);
    EXPECT_EQ(queryInterface(row.object, row.own, &obj), kResultOk);
    EXPECT_EQ(obj, row.object);
    // None of these objects is an IComponent. obj still holds the pointer from the query before,
    // so finding null proves that the refusal wrote it.
    EXPECT_EQ(queryInterface(row.object, Steinberg_Vst_IComponent_iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
  }
  // Successful queries do not go through the handler's addRef count, and the refused query is
  // counted among the three like the others.
  EXPECT_EQ(handler.addRefs, 0);
  EXPECT_EQ(handler.otherCalls, 3);  // the three queries
  EXPECT_EQ(context.calls, 3);
}

}  // namespace
