// SPDX-License-Identifier: MIT
// The host's side of the interfaces: a memory stream, queued parameter
// changes, a counting component handler and a bare context. Each method finds
// its record from the interface pointer it gets: the interface record is the
// record's first member, so the two addresses are the same.

#include <algorithm>
#include <cstring>

#include "host/host.h"

namespace grit::host {

// Implements the method tables through which a module calls back into the host's records. A record
// points at its table from construction, so a call on the interface lands in a static function
// here, which casts the pointer back to the record and reads or updates it. The tables are
// constant and shared, while positions, limits, counts and queued points belong to each record.
// Reference counts are only bookkeeping: no release frees anything, so the host must keep a record
// alive for as long as the module may use it.
static bool sameIid(const TUID a, const TUID b) { return std::memcmp(a, b, sizeof(TUID)) == 0; }

// A host object answers FUnknown and its own interface, itself either way.
static tresult answerQuery(void *self, const TUID iid, const TUID own, void **obj) {
  // Only compares and fills *obj, with null on a refusal; it takes no reference, so a caller that
  // counts them adds its own.
  const bool known = sameIid(iid, Steinberg_FUnknown_iid) || sameIid(iid, own);
  *obj = known ? self : nullptr;
  return known ? kResultOk : kNoInterface;
}

// --- MemoryStream ---------------------------------------------------------------

static MemoryStream *memoryStream(void *self) { return static_cast<MemoryStream *>(self); }

// How many of `wanted` bytes a call may move under a per-call and a total limit.
static int64 allowedBytes(int64 wanted, int32 perCall, int64 total, int64 doneSoFar) {
  // With 100 wanted, 64 per call, 150 in total and 120 already done, n goes from 100 to 64 and
  // then to the 30 left. A negative request, or a total already passed, gives 0.
  int64 n = std::max<int64>(wanted, 0);
  if (perCall >= 0) n = std::min<int64>(n, perCall);
  if (total >= 0) n = std::min<int64>(n, std::max<int64>(total - doneSoFar, 0));
  return n;
}

static tresult memoryStreamQueryInterface(void *self, const TUID iid, void **obj) {
  MemoryStream *s = memoryStream(self);
  // Refused queries count here too. A successful one also raises refCount but not addRefs, so
  // refCount is 1 plus addRefs plus successful queries, less releases.
  s->queries++;
  const tresult result = answerQuery(self, iid, Steinberg_IBStream_iid, obj);
  if (result == kResultOk) s->refCount++;
  return result;
}
static uint32 memoryStreamAddRef(void *self) {
  MemoryStream *s = memoryStream(self);
  s->addRefs++;
  return (uint32)++s->refCount;
}
static uint32 memoryStreamRelease(void *self) {
  MemoryStream *s = memoryStream(self);
  s->releases++;
  // Reaching zero destroys nothing; the count is there to be compared afterwards.
  return (uint32)--s->refCount;
}

static tresult memoryStreamRead(void *self, void *buffer, int32 numBytes, int32 *numBytesRead) {
  MemoryStream *s = memoryStream(self);
  // A seek may have left the position beyond the end; that reads as nothing available, not as a
  // negative count.
  const int64 available = std::max<int64>((int64)s->bytes.size() - s->position, 0);
  int64 n = allowedBytes(numBytes, s->readLimitPerCall, s->readLimitTotal, s->bytesRead);
  n = std::min(n, available);
  // The guard also keeps the source pointer from being formed when the position lies past the
  // data.
  if (n > 0) std::memcpy(buffer, s->bytes.data() + s->position, (size_t)n);
  s->position += n;
  s->bytesRead += n;
  // Logs the request as it came, so a read of 100 cut to 30 shows both numbers.
  s->calls.push_back({StreamCall::read, numBytes, n});
  if (numBytesRead) *numBytesRead = (int32)n;
  // A short read is told by the count alone; the answer is whatever the record was set to, even
  // when bytes were moved.
  return s->answer;
}

static tresult memoryStreamWrite(void *self, void *buffer, int32 numBytes,
                                 int32 *numBytesWritten) {
  MemoryStream *s = memoryStream(self);
  const int64 n = allowedBytes(numBytes, s->writeLimitPerCall, s->writeLimitTotal, s->bytesWritten);
  if (n > 0) {
    // Grows only when the write ends past the current size, and resize fills any gap with zeros: 3
    // bytes written at position 6 of a 4-byte stream make it 9 long, with bytes 4 and 5 zero.
    // Otherwise the bytes are overwritten in place.
    if ((int64)s->bytes.size() < s->position + n) s->bytes.resize((size_t)(s->position + n));
    std::memcpy(s->bytes.data() + s->position, buffer, (size_t)n);
  }
  s->position += n;
  s->bytesWritten += n;
  s->calls.push_back({StreamCall::write, numBytes, n});
  if (numBytesWritten) *numBytesWritten = (int32)n;
  return s->answer;
}

static tresult memoryStreamSeek(void *self, int64 pos, int32 mode, int64 *result) {
  MemoryStream *s = memoryStream(self);
  int64 base = 0;
  // The offset counts from the position, the end or, with base left at 0, the start.
  if (mode == kIBSeekCur) base = s->position;
  else if (mode == kIBSeekEnd) base = (int64)s->bytes.size();
  else if (mode != kIBSeekSet) return kInvalidArgument;
  // Before the start is refused, past the end is allowed. From the end of 10 bytes, -4 lands on 6
  // and -11 is refused. A refused seek neither moves the position nor enters the log.
  if (base + pos < 0) return kInvalidArgument;
  s->position = base + pos;
  s->calls.push_back({StreamCall::seek, pos, s->position});
  if (result) *result = s->position;
  return kResultOk;
}

static tresult memoryStreamTell(void *self, int64 *pos) {
  MemoryStream *s = memoryStream(self);
  // Logged before the pointer check, so a tell with a null pointer is on record as well.
  s->calls.push_back({StreamCall::tell, 0, s->position});
  if (!pos) return kInvalidArgument;
  *pos = s->position;
  return kResultOk;
}

const IBStreamVtbl memoryStreamVtbl = {
    .queryInterface = memoryStreamQueryInterface,
    .addRef = memoryStreamAddRef,
    .release = memoryStreamRelease,
    .read = memoryStreamRead,
    .write = memoryStreamWrite,
    .seek = memoryStreamSeek,
    .tell = memoryStreamTell,
};

// --- ParamValueQueue ------------------------------------------------------------

static ParamValueQueue *paramValueQueue(void *self) { return static_cast<ParamValueQueue *>(self); }

// The queues live as long as their ParameterChanges; they hold no count.
static tresult paramValueQueueQueryInterface(void *self, const TUID iid, void **obj) {
  return answerQuery(self, iid, Steinberg_Vst_IParamValueQueue_iid, obj);
}
// Both the queue table and the changes table use this pair: the answer is constant and nothing is
// counted.
static uint32 hostAddRefFixed(void *) { return 1; }
static uint32 hostReleaseFixed(void *) { return 1; }

static ParamID paramValueQueueGetParameterId(void *self) { return paramValueQueue(self)->id; }

static int32 paramValueQueueGetPointCount(void *self) {
  return (int32)paramValueQueue(self)->points.size();
}

static tresult paramValueQueueGetPoint(void *self, int32 index, int32 *sampleOffset,
                                       ParamValue *value) {
  ParamValueQueue *q = paramValueQueue(self);
  // The index is checked first, so pointAnswer applies only to points that exist. On either
  // refusal the two outputs are left untouched.
  if (index < 0 || (size_t)index >= q->points.size()) return kInvalidArgument;
  if (q->pointAnswer != kResultOk) return q->pointAnswer;
  *sampleOffset = q->points[(size_t)index].offset;
  *value = q->points[(size_t)index].value;
  return kResultOk;
}

static tresult paramValueQueueAddPoint(void *self, int32 sampleOffset, ParamValue value,
                                       int32 *index) {
  ParamValueQueue *q = paramValueQueue(self);
  // Appended as given: points are not sorted by offset, and a second point at the same offset is
  // kept beside the first.
  q->points.push_back({sampleOffset, value});
  if (index) *index = (int32)q->points.size() - 1;
  return kResultOk;
}

const IParamValueQueueVtbl paramValueQueueVtbl = {
    .queryInterface = paramValueQueueQueryInterface,
    .addRef = hostAddRefFixed,
    .release = hostReleaseFixed,
    .getParameterId = paramValueQueueGetParameterId,
    .getPointCount = paramValueQueueGetPointCount,
    .getPoint = paramValueQueueGetPoint,
    .addPoint = paramValueQueueAddPoint,
};

// --- ParameterChanges -----------------------------------------------------------

static ParameterChanges *parameterChanges(void *self) { return static_cast<ParameterChanges *>(self); }

static tresult parameterChangesQueryInterface(void *self, const TUID iid, void **obj) {
  return answerQuery(self, iid, Steinberg_Vst_IParameterChanges_iid, obj);
}

// A field of its own rather than the number of queues, so a test can make the two disagree.
static int32 parameterChangesGetParameterCount(void *self) { return parameterChanges(self)->count; }

// Null for an index it does not have, whatever count it reported.
static IParamValueQueue *parameterChangesGetParameterData(void *self, int32 index) {
  ParameterChanges *c = parameterChanges(self);
  // Checked against the real queues, which keeps an index taken from an overstated count from
  // reaching past them.
  if (index < 0 || (size_t)index >= c->queues.size()) return nullptr;
  return &c->queues[(size_t)index].queue;
}

// Finds the queue for an id or appends an empty one, which keeps ids unique and in order of first
// use. The search is linear. `index` may be null.
static ParamValueQueue *queueFor(ParameterChanges *c, ParamID id, int32 *index) {
  for (size_t i = 0; i < c->queues.size(); ++i) {
    if (c->queues[i].id == id) {
      if (index) *index = (int32)i;
      return &c->queues[i];
    }
  }
  c->queues.emplace_back();
  c->queues.back().id = id;
  // Adding a queue brings the count back in step with the deque, replacing any value set by hand;
  // finding an existing queue leaves it alone.
  c->count = (int32)c->queues.size();
  if (index) *index = c->count - 1;
  return &c->queues.back();
}

static IParamValueQueue *parameterChangesAddParameterData(void *self, const ParamID *id,
                                                          int32 *index) {
  if (!id) return nullptr;
  // The address stays valid while further queues are added at the back.
  return &queueFor(parameterChanges(self), *id, index)->queue;
}

const IParameterChangesVtbl parameterChangesVtbl = {
    .queryInterface = parameterChangesQueryInterface,
    .addRef = hostAddRefFixed,
    .release = hostReleaseFixed,
    .getParameterCount = parameterChangesGetParameterCount,
    .getParameterData = parameterChangesGetParameterData,
    .addParameterData = parameterChangesAddParameterData,
};

// Points for ids 7, 9, 7 give two queues: 7 with its two points, then 9 with one, and a count of
// 2. Returning by value is fine, since the interface members point at the shared tables and not
// into the record.
ParameterChanges parameterChangesFrom(const std::vector<ParamPoint> &points) {
  ParameterChanges changes;
  for (const ParamPoint &p : points) queueFor(&changes, p.id, nullptr)->points.push_back({p.offset, p.value});
  return changes;
}

// --- ComponentHandler -----------------------------------------------------------

static ComponentHandler *componentHandler(void *self) { return static_cast<ComponentHandler *>(self); }

static tresult componentHandlerQueryInterface(void *self, const TUID iid, void **obj) {
  ComponentHandler *h = componentHandler(self);
  // Queries count among the other calls, granted or not; a granted one also raises refCount
  // without touching addRefs.
  h->otherCalls++;
  const tresult result = answerQuery(self, iid, Steinberg_Vst_IComponentHandler_iid, obj);
  if (result == kResultOk) h->refCount++;
  return result;
}
static uint32 componentHandlerAddRef(void *self) {
  ComponentHandler *h = componentHandler(self);
  h->addRefs++;
  return (uint32)++h->refCount;
}
static uint32 componentHandlerRelease(void *self) {
  ComponentHandler *h = componentHandler(self);
  h->releases++;
  return (uint32)--h->refCount;
}
// The edit calls and the restart request ignore their arguments, add one to the same counter and
// answer success.
static tresult componentHandlerBeginEdit(void *self, ParamID) {
  componentHandler(self)->otherCalls++;
  return kResultOk;
}
static tresult componentHandlerPerformEdit(void *self, ParamID, ParamValue) {
  componentHandler(self)->otherCalls++;
  return kResultOk;
}
static tresult componentHandlerEndEdit(void *self, ParamID) {
  componentHandler(self)->otherCalls++;
  return kResultOk;
}
static tresult componentHandlerRestartComponent(void *self, int32) {
  componentHandler(self)->otherCalls++;
  return kResultOk;
}

const IComponentHandlerVtbl componentHandlerVtbl = {
    .queryInterface = componentHandlerQueryInterface,
    .addRef = componentHandlerAddRef,
    .release = componentHandlerRelease,
    .beginEdit = componentHandlerBeginEdit,
    .performEdit = componentHandlerPerformEdit,
    .endEdit = componentHandlerEndEdit,
    .restartComponent = componentHandlerRestartComponent,
};

// --- HostContext ----------------------------------------------------------------

static HostContext *hostContext(void *self) { return static_cast<HostContext *>(self); }

// Grants FUnknown alone, whatever other host interface is asked for. Queries, addRef and release
// all go into the one counter, and no reference count is kept.
static tresult hostContextQueryInterface(void *self, const TUID iid, void **obj) {
  hostContext(self)->calls++;
  return answerQuery(self, iid, Steinberg_FUnknown_iid, obj);
}
static uint32 hostContextAddRef(void *self) {
  hostContext(self)->calls++;
  return 1;
}
static uint32 hostContextRelease(void *self) {
  hostContext(self)->calls++;
  return 1;
}

// Designated initializers must follow the order in which the table declares its slots.
const FUnknownVtbl hostContextVtbl = {
    .queryInterface = hostContextQueryInterface,
    .addRef = hostContextAddRef,
    .release = hostContextRelease,
};

}  // namespace grit::host
