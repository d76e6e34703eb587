/*
 * Writes the trace as a run of length-prefixed packets, each built from the inside out: a nested
 * message is serialised into a scratch buffer, then copied with its length into its parent. The
 * process and track descriptors come first, and every slice then adds a begin and an end packet
 * that refer to its track by uuid. All messages share one Scratch, so a buffer must be copied into
 * its parent before it is cleared for the next message.
 */
#include "perfetto_trace.hpp"

#include <string>

#include "chunked_output.hpp"
#include "protobuf_writer.hpp"

namespace tavu_prof {
namespace {

// Field numbers of the trace messages used (a subset of Perfetto's trace schema).
namespace trace {
// The file is one message that repeats this field, so packets can simply be appended one after
// another and the output may be split between any two of them. Each packet starts with the tag
// byte 0x0A: field 1 shifted left by 3, plus wire type 2.
constexpr std::uint32_t kPacket = 1;
}
namespace packet {
constexpr std::uint32_t kTimestamp = 8;
constexpr std::uint32_t kTrustedPacketSequenceId = 10;
constexpr std::uint32_t kTrackEvent = 11;
// Field numbers above 15 need a tag of more than one byte: 60 gives (60 << 3) | 2 = 482, written
// as 0xE2 0x03.
constexpr std::uint32_t kTrackDescriptor = 60;
}  // namespace packet
namespace track_descriptor {
constexpr std::uint32_t kUuid = 1;
constexpr std::uint32_t kName = 2;
constexpr std::uint32_t kProcess = 3;
constexpr std::uint32_t kThread = 4;
constexpr std::uint32_t kParentUuid = 5;
}  // namespace track_descriptor
namespace process_descriptor {
constexpr std::uint32_t kPid = 1;
constexpr std::uint32_t kProcessName = 6;
}  // namespace process_descriptor
namespace thread_descriptor {
constexpr std::uint32_t kPid = 1;
constexpr std::uint32_t kTid = 2;
constexpr std::uint32_t kThreadName = 5;
}  // namespace thread_descriptor
namespace track_event {
constexpr std::uint32_t kDebugAnnotations = 4;
constexpr std::uint32_t kType = 9;
constexpr std::uint32_t kTrackUuid = 11;
constexpr std::uint32_t kCategories = 22;
constexpr std::uint32_t kName = 23;
constexpr std::uint64_t kSliceBegin = 1;
constexpr std::uint64_t kSliceEnd = 2;
}  // namespace track_event
namespace debug_annotation {
constexpr std::uint32_t kUintValue = 3;
constexpr std::uint32_t kStringValue = 6;
constexpr std::uint32_t kName = 10;
}  // namespace debug_annotation

// Stands in the process descriptor and in each thread descriptor, which ties the threads to the
// process.
constexpr std::uint64_t kPid = 1;
// The begin and end packets all carry this one id, since they form a single sequence.
constexpr std::uint64_t kSequence = 1;
constexpr std::uint64_t kProcessUuid = 1;
// These are std::string because annotation() takes its name as one; a literal would build a
// temporary string on each call.
const std::string kPhase = "phase";
const std::string kEpoch = "epoch";
const std::string kOperation = "operation";

// Scratch buffers reused for every nested message, so that writing a slice allocates nothing once
// they have grown.
struct Scratch {
  std::string packet;
  // Holds a track descriptor while the tracks are declared and a track event while the slices are
  // written.
  std::string event;
  std::string annotation;
  std::string descriptor;
  // Separate from `annotation`, which is cleared before the name is copied into it.
  std::string name;
};

// Tracks in rank order after the process track; a tile's lanes follow its lane 0.
std::uint64_t track_uuid(const TimelineTrack& track) {
  // Rank 0 gets uuid 2 and rank 3 gets uuid 5, so no track takes the process's uuid 1. Tracks with
  // consecutive ranks have consecutive uuids, which the parent computation for further lanes
  // relies on.
  return kProcessUuid + 1 + track.rank;
}

void append_packet(std::string& out, const std::string& packet) {
  ProtobufWriter(out).bytes_field(trace::kPacket, packet);
}

// Appends one name and number pair to the event being built in scratch.event. The field is
// repeated, so each call adds an annotation and leaves the earlier ones in place; the caller must
// have cleared the event beforehand.
void annotation(Scratch& scratch, const std::string& name, std::uint64_t value) {
  scratch.annotation.clear();
  ProtobufWriter writer(scratch.annotation);
  writer.bytes_field(debug_annotation::kName, name);
  writer.varint_field(debug_annotation::kUintValue, value);
  ProtobufWriter(scratch.event).bytes_field(track_event::kDebugAnnotations, scratch.annotation);
}

// The text counterpart. Neither `name` nor `value` may point into scratch.annotation, which is
// cleared before they are read.
void annotation(Scratch& scratch, const std::string& name, std::string_view value) {
  scratch.annotation.clear();
  ProtobufWriter writer(scratch.annotation);
  writer.bytes_field(debug_annotation::kName, name);
  writer.bytes_field(debug_annotation::kStringValue, value);
  ProtobufWriter(scratch.event).bytes_field(track_event::kDebugAnnotations, scratch.annotation);
}

}  // namespace

void write_perfetto_trace(const Timeline& timeline, std::string_view process_name, bool args,
                          std::ostream& out) {
  ChunkedOutput output(out);
  std::string& buffer = output.text();
  Scratch scratch;
  const tavu_package::ProfileTable& table = timeline.table();

  // The process track, then a thread track per tile.
  scratch.descriptor.clear();
  // A ProtobufWriter holds nothing but a reference to its string, so several of them on one buffer
  // simply append in turn.
  ProtobufWriter(scratch.descriptor).varint_field(process_descriptor::kPid, kPid);
  ProtobufWriter(scratch.descriptor).bytes_field(process_descriptor::kProcessName, process_name);
  scratch.event.clear();
  ProtobufWriter(scratch.event).varint_field(track_descriptor::kUuid, kProcessUuid);
  ProtobufWriter(scratch.event).bytes_field(track_descriptor::kProcess, scratch.descriptor);
  scratch.packet.clear();
  ProtobufWriter(scratch.packet).bytes_field(packet::kTrackDescriptor, scratch.event);
  append_packet(buffer, scratch.packet);
  // Lane 0 of a tile is a thread track; a further lane is a named child track of it.
  std::string track_name;
  for (const TimelineTrack& track : timeline.tracks()) {
    track_name = track.name();
    scratch.event.clear();
    ProtobufWriter descriptor(scratch.event);
    descriptor.varint_field(track_descriptor::kUuid, track_uuid(track));
    if (track.lane == 0) {
      scratch.descriptor.clear();
      ProtobufWriter thread(scratch.descriptor);
      thread.varint_field(thread_descriptor::kPid, kPid);
      // Ranks count lanes too, so tids can skip numbers among the threads: if a tile has lanes at
      // ranks 0 and 1, the next tile's thread is at rank 2 and gets tid 3.
      thread.varint_field(thread_descriptor::kTid, track.rank + 1);
      thread.bytes_field(thread_descriptor::kThreadName, track_name);
      descriptor.varint_field(track_descriptor::kParentUuid, kProcessUuid);
      descriptor.bytes_field(track_descriptor::kThread, scratch.descriptor);
    } else {
      // Subtracting the lane number leads back to the tile's lane 0: rank 5 in lane 2 has uuid 7,
      // and 7 - 2 = 5 is the uuid of rank 3. This holds only while a tile's lanes have consecutive
      // ranks.
      descriptor.varint_field(track_descriptor::kParentUuid, track_uuid(track) - track.lane);
      descriptor.bytes_field(track_descriptor::kName, track_name);
    }
    scratch.packet.clear();
    ProtobufWriter(scratch.packet).bytes_field(packet::kTrackDescriptor, scratch.event);
    append_packet(buffer, scratch.packet);
  }

  // A second pass over the tracks, so that every uuid is declared before an event uses it.
  for (const TimelineTrack& track : timeline.tracks()) {
    const std::uint64_t uuid = track_uuid(track);
    timeline.for_each_slice(track, [&](const TimelineSlice& slice) {
      const std::size_t sample = slice.sample;
      scratch.event.clear();
      ProtobufWriter event(scratch.event);
      event.varint_field(track_event::kType, track_event::kSliceBegin);
      event.varint_field(track_event::kTrackUuid, uuid);
      event.bytes_field(track_event::kName, timeline.name_of(sample));
      event.bytes_field(track_event::kCategories, timeline.kind_name_of(sample));
      if (args) {
        annotation(scratch, kPhase, std::uint64_t{table.phases()[sample]});
        annotation(scratch, kEpoch, std::uint64_t{table.epochs()[sample]});
        annotation(scratch, kOperation, table.text(table.operations()[sample]));
        for (const tavu_package::MetadataIds& entry : table.metadata(sample)) {
          // Prefixed, so that an entry cannot pose as one of the three arguments above.
          scratch.name.assign("metadata.").append(table.text(entry.name));
          annotation(scratch, scratch.name, table.text(entry.value));
        }
      }
      scratch.packet.clear();
      ProtobufWriter begin(scratch.packet);
      // Begin and end are each converted from their own cycle offset, not from a duration. Where
      // one slice ends on the cycle at which the next begins, both packets get the same timestamp,
      // with no gap or overlap from rounding.
      begin.varint_field(packet::kTimestamp, timeline.nanoseconds(slice.offset));
      begin.varint_field(packet::kTrustedPacketSequenceId, kSequence);
      begin.bytes_field(packet::kTrackEvent, scratch.event);
      append_packet(buffer, scratch.packet);

      // The begin packet has already been copied to the output, so its buffers can be reused here.
      scratch.event.clear();
      ProtobufWriter end_event(scratch.event);
      // An end event names no slice: it closes the innermost one open on its track. Slices that
      // partly overlap would be closed in the wrong order, so they have to be on separate lanes.
      end_event.varint_field(track_event::kType, track_event::kSliceEnd);
      end_event.varint_field(track_event::kTrackUuid, uuid);
      scratch.packet.clear();
      ProtobufWriter end(scratch.packet);
      end.varint_field(packet::kTimestamp, timeline.nanoseconds(slice.end));
      end.varint_field(packet::kTrustedPacketSequenceId, kSequence);
      end.bytes_field(packet::kTrackEvent, scratch.event);
      append_packet(buffer, scratch.packet);

      // Runs after both packets of a slice are complete, so a chunk does not end inside a packet.
      output.flush_if_full();
    });
  }
  // Also writes the descriptors when no slice was kept.
  output.flush();
}

}  // namespace tavu_prof
