/*
 * Tests the protobuf schema generated into ipc.pb.h, both through its descriptors and through the
 * exact bytes it serializes. Small helpers turn descriptors into compact strings (Signature for
 * fields, Values for enum values) and byte strings into spaced hex (Hex), so each check is a
 * comparison against a fixed text. The schema tests pin down message and enum order, field
 * numbers, labels, declared defaults and the rule that links Envelope type numbers to Envelope
 * fields. The message tests start from MinimalStartRequest and check unset-field defaults,
 * IsInitialized, strict against partial parsing, and wire layout.
 */
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pb/ipc.pb.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

// Writes each byte as two lowercase hex digits, with single spaces between bytes, so "\x08\x01"
// gives "08 01" and an empty input gives "". Iterating as unsigned char keeps bytes of 0x80 and
// above from sign-extending, so c >> 4 stays in 0..15.
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    // The space goes before every byte but the first, so the result never has a leading or
    // trailing space.
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 0xf];
  }
  return out;
}

// Renders a field's declared default the way the expected signatures spell it: int32 as a decimal
// number, bool as true or false, and string in double quotes. Any other type gives "?", so a new
// default of another type cannot match an expected string by accident.
std::string ExplicitDefault(const FieldDescriptor* field) {
  switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      return std::to_string(field->default_value_int32());
    case FieldDescriptor::CPPTYPE_BOOL:
      return field->default_value_bool() ? "true" : "false";
    case FieldDescriptor::CPPTYPE_STRING:
      return "\"" + field->default_value_string() + "\"";
    default:
      return "?";
  }
}

// "no label type name[=default]" per field, in declaration order.
std::string Signature(const Descriptor* message) {
  // For example, field 4 of TimeUnit comes out as "4 optional int32 id", and entries are joined
  // with "; ".
  std::string out;
  for (int i = 0; i < message->field_count(); ++i) {
    const FieldDescriptor* field = message->field(i);
    if (!out.empty()) out += "; ";
    out += std::to_string(field->number());
    // Required is checked first, then repeated; anything else is printed as optional.
    out += field->is_required() ? " required " : field->is_repeated() ? " repeated " : " optional ";
    // Message and enum fields show the short type name, such as "ModelLanguage", while scalar
    // fields show the proto type name, such as "int64" or "bytes".
    if (field->message_type() != nullptr) {
      out += field->message_type()->name();
    } else if (field->enum_type() != nullptr) {
      out += field->enum_type()->name();
    } else {
      out += field->type_name();
    }
    out += " " + field->name();
    // Only an explicitly declared default is appended, so np prints as "np=1" while seed, which
    // has none, prints bare.
    if (field->has_default_value()) out += "=" + ExplicitDefault(field);
  }
  return out;
}

// "NAME=n" per value, in declaration order.
std::string Values(const EnumDescriptor* e) {
  // For example, ModelLanguage gives "TVML=0 SBML=1 UNKNOWN=2", in declaration order rather than
  // sorted by number.
  std::string out;
  for (int i = 0; i < e->value_count(); ++i) {
    if (!out.empty()) out += ' ';
    out += e->value(i)->name() + "=" + std::to_string(e->value(i)->number());
  }
  return out;
}

// Sets exactly fields 1 to 7, the required fields of SimulationStartRequest, and leaves every
// optional field unset so the defaults can be observed. Tests copy the result and then add or
// clear fields.
ipc::SimulationStartRequest MinimalStartRequest() {
  ipc::SimulationStartRequest request;
  request.set_host("127.0.0.1");
  request.set_port(7000);
  request.set_url("morix:///m");
  request.set_language(ipc::SBML);
  request.set_integration_method(ipc::RUNGE_KUTTA);
  request.set_length("10");
  request.set_step("0.1");
  return request;
}

TEST(IpcSchemaTest, DeclaresMessagesAndEnumsInOrder) {
  // Position in this list must equal the declaration index in the file, so inserting or reordering
  // a message fails the test.
  const std::vector<std::string> kMessages = {"SpaceEntry",
                                              "SpaceTable",
                                              "NameEntry",
                                              "NameTable",
                                              "ScopeEntry",
                                              "ScopeTable",
                                              "SymbolEntry",
                                              "SymbolTable",
                                              "HeartbeatInterfaceParameter",
                                              "TvdfOutput",
                                              "MultivariateInterfaceParameter",
                                              "OutputInterfaceParameter",
                                              "PrintInterfaceParameter",
                                              "ProgressSocketInterfaceParameter",
                                              "ModelVariable",
                                              "ModelVariableTable",
                                              "TimeUnit",
                                              "ModelPutRequest",
                                              "ModelPutResponse",
                                              "ModelProbeRequest",
                                              "ModelProbeResponse",
                                              "ResourceLimit",
                                              "SimulationStartRequest",
                                              "StartResponse",
                                              "SimulationTrack",
                                              "SimulationCancelRequest",
                                              "SimulationCancelResponse",
                                              "SimulationProgress",
                                              "ExitNotification",
                                              "SimulationLog",
                                              "ShutdownRequest",
                                              "ShutdownResponse",
                                              "SimulationProfile",
                                              "SimulationListRequest",
                                              "SimulationListResponse",
                                              "ConvertStartRequest",
                                              "PlotStartRequest",
                                              "StripStartRequest",
                                              "ZipStartRequest",
                                              "Envelope"};
  const FileDescriptor* file = ipc::Envelope::descriptor()->file();
  EXPECT_EQ("ipc.proto", file->name());
  EXPECT_EQ("ipc", file->package());
  EXPECT_EQ(FileDescriptor::SYNTAX_PROTO2, file->syntax());
  // The schema imports no other .proto file.
  EXPECT_EQ(0, file->dependency_count());
  // Asserted rather than expected, so the loop below never indexes past the end of kMessages.
  ASSERT_EQ(static_cast<int>(kMessages.size()), file->message_type_count());
  for (int i = 0; i < file->message_type_count(); ++i) {
    const Descriptor* message = file->message_type(i);
    EXPECT_EQ(kMessages[i], message->name()) << "index " << i;
    // Outside programs expect one tag per repeated number.
    for (int f = 0; f < message->field_count(); ++f) {
      EXPECT_FALSE(message->field(f)->is_packed()) << message->field(f)->full_name();
    }
  }
  // Only top-level enums are counted; nested ones such as Envelope.Type or the various Status
  // enums are not included.
  ASSERT_EQ(2, file->enum_type_count());
  EXPECT_EQ("ModelLanguage", file->enum_type(0)->name());
  EXPECT_EQ("IntegrationMethod", file->enum_type(1)->name());
}

// Every envelope type from 3 on carries the field numbered one lower, named
// and typed after the type itself; the two pings carry nothing.
TEST(IpcSchemaTest, EnvelopeTypeNCarriesFieldNMinusOne) {
  const Descriptor* envelope = ipc::Envelope::descriptor();
  const EnumDescriptor* type = ipc::Envelope_Type_descriptor();
  // There are 22 type values but only 21 fields: field 1 holds the type, and fields 2 to 21 pair
  // with types 3 to 22. Types 1 and 2 are the pings, which carry no payload field.
  ASSERT_EQ(22, type->value_count());
  EXPECT_EQ(22, envelope->field_count() + 1);
  for (int i = 0; i < type->value_count(); ++i) {
    const int n = type->value(i)->number();
    // Values must be numbered 1 to 22 without gaps, in declaration order.
    EXPECT_EQ(i + 1, n);
    if (n < 3) continue;
    const FieldDescriptor* field = envelope->FindFieldByNumber(n - 1);
    ASSERT_NE(nullptr, field) << n;
    // Both expected names are built from the enum value name. For example, SIMULATION_PROGRESS
    // gives the field name "simulation_progress" and the message name "SimulationProgress". The
    // arithmetic c - 'A' + 'a' assumes the value names contain only uppercase letters and
    // underscores.
    std::string lower;
    std::string camel;
    bool upper_next = true;
    for (char c : type->value(i)->name()) {
      lower += static_cast<char>(c == '_' ? '_' : c - 'A' + 'a');
      if (c == '_') {
        upper_next = true;
      } else {
        // The first letter, and each letter right after an underscore, keeps its capital; every
        // other letter is lowered, and underscores are dropped.
        camel += upper_next ? c : static_cast<char>(c - 'A' + 'a');
        upper_next = false;
      }
    }
    EXPECT_EQ(lower, field->name());
    EXPECT_TRUE(field->is_optional());
    ASSERT_NE(nullptr, field->message_type());
    EXPECT_EQ(camel, field->message_type()->name());
  }
  // The type field is required, which is why an Envelope with no type set is not initialized.
  EXPECT_TRUE(envelope->FindFieldByNumber(1)->is_required());
}

TEST(IpcSchemaTest, FieldsThatOutsideProgramsRelyOn) {
  // Each expected string is exactly what Signature prints, so field number, label, type, name and
  // declared default are all checked in one comparison.
  const std::vector<std::pair<const Descriptor*, std::string>> kCases = {
      {ipc::TimeUnit::descriptor(),
       "1 required string name; 2 required int64 d; 3 required int64 n; 4 optional int32 id"},
      {ipc::SpaceEntry::descriptor(), "1 required bytes id; 2 required string name"},
      {ipc::ScopeEntry::descriptor(),
       "1 required bytes uuid; 2 required int32 index_at_space; 3 required string label"},
      {ipc::SymbolEntry::descriptor(),
       "1 required int32 gid; 2 required int32 index_at_name; 3 required int32 index_at_scope"},
      {ipc::PrintInterfaceParameter::descriptor(),
       "1 optional string print_format=\"%T %N %V\"; 2 repeated string print_obj"},
      {ipc::ResourceLimit::descriptor(),
       "1 required int32 cpu; 2 required int64 fsize; 3 required int64 as"},
      {ipc::SimulationProfile::descriptor(),
       "1 required string simulation_id; 2 required int32 pid; 3 required int32 started_at; "
       "4 required int32 percentage"},
      {ipc::SimulationProgress::descriptor(),
       "1 required int32 percentage; 2 repeated double value"},
      {ipc::SimulationLog::descriptor(), "1 required Type type; 2 required bytes body"},
      {ipc::ModelProbeResponse::descriptor(),
       "1 required Status status; 2 optional bytes error_message; 3 optional ModelLanguage "
       "language; 4 optional IntegrationMethod integration_method; 5 optional "
       "ModelVariableTable variable_table; 6 repeated TimeUnit time_unit; 7 optional string "
       "length; 8 optional TimeUnit length_unit; 9 optional string step; 10 optional TimeUnit "
       "step_unit; 11 optional int32 seed"},
      {ipc::SimulationStartRequest::descriptor(),
       "1 required string host; 2 required int32 port; 3 required string url; 4 required "
       "ModelLanguage language; 5 required IntegrationMethod integration_method; 6 required "
       "string length; 7 required string step; 8 repeated string key; 9 optional int32 np=1; 10 "
       "optional int32 granularity=1; 11 optional bool dat=false; 12 optional int32 debug=0; 13 "
       "optional string log; 14 optional int32 seed; 15 optional bool use_obj_weights=false; 16 "
       "optional bool redundant_func=false; 17 optional int32 zoltan_debug=0; 18 optional int32 "
       "num_threads=1; 19 optional HeartbeatInterfaceParameter heartbeat_interface_parameter; 20 "
       "optional MultivariateInterfaceParameter multivariate_interface_parameter; 21 optional "
       "OutputInterfaceParameter output_interface_parameter; 22 optional PrintInterfaceParameter "
       "print_interface_parameter; 23 optional ProgressSocketInterfaceParameter "
       "progress_socket_interface_parameter; 24 optional TvdfOutput tvdf_output; 25 optional "
       "ResourceLimit resource_limit; 26 optional bool tracks_enabled=false"},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.second, Signature(c.first)) << c.first->name();
}

TEST(IpcSchemaTest, EnumValues) {
  const std::vector<std::pair<const EnumDescriptor*, std::string>> kCases = {
      {ipc::ModelLanguage_descriptor(), "TVML=0 SBML=1 UNKNOWN=2"},
      {ipc::IntegrationMethod_descriptor(), "EULER=0 RUNGE_KUTTA=1 ADAMS_MOULTON=2"},
      {ipc::ModelPutResponse_Status_descriptor(),
       "OK=0 INVALID_REQUEST=1 FILESYSTEM_ERROR=2 MEMORY_ERROR=3"},
      {ipc::ModelProbeResponse_Status_descriptor(),
       "OK=0 INVALID_REQUEST=1 PARSE_ERROR=2 PROCESS_ERROR=3 FILESYSTEM_ERROR=4 MEMORY_ERROR=5"},
      {ipc::StartResponse_Status_descriptor(),
       "OK=0 INVALID_REQUEST=1 PROCESS_ERROR=2 FILESYSTEM_ERROR=3 MEMORY_ERROR=4"},
      {ipc::SimulationCancelResponse_Status_descriptor(), "OK=0 INVALID_REQUEST=1 PROCESS_ERROR=2"},
      {ipc::ExitNotification_Status_descriptor(), "OK=0 ERROR_OCCURRED=1 USER_CANCEL=2"},
      {ipc::SimulationLog_Type_descriptor(), "WARNING=1 INFORMATION=2 DEBUG=3"},
      {ipc::ShutdownRequest_Type_descriptor(), "IMMEDIATE=0 GRACEFUL=1 RESTART=2"},
      {ipc::ShutdownResponse_Status_descriptor(), "OK=0 INVALID_REQUEST=1"},
      {ipc::SimulationListRequest_Type_descriptor(), "ALL=1"},
      {ipc::SimulationListResponse_Status_descriptor(), "OK=0 INVALID_REQUEST=1"},
  };
  // Numbering is not uniform across enums: SimulationLog.Type and SimulationListRequest.Type start
  // at 1, and the others start at 0.
  for (const auto& c : kCases) EXPECT_EQ(c.second, Values(c.first)) << c.first->full_name();
  // ModelLanguage accepts only 0 to 2, and Envelope.Type has no value 0 because its numbering
  // starts at 1.
  EXPECT_TRUE(ipc::ModelLanguage_IsValid(2));
  EXPECT_FALSE(ipc::ModelLanguage_IsValid(3));
  EXPECT_FALSE(ipc::Envelope_Type_IsValid(0));
}

TEST(IpcMessageTest, DefaultsOfUnsetFields) {
  const ipc::SimulationStartRequest request = MinimalStartRequest();
  EXPECT_TRUE(request.IsInitialized());
  // Getters of unset proto2 fields return the declared default (np reads as 1), while has_np still
  // reports the field as unset.
  EXPECT_EQ(1, request.np());
  EXPECT_EQ(1, request.granularity());
  EXPECT_EQ(1, request.num_threads());
  EXPECT_EQ(0, request.debug());
  EXPECT_EQ(0, request.zoltan_debug());
  // seed has no declared default, so it reads as 0 for int32.
  EXPECT_EQ(0, request.seed());
  EXPECT_FALSE(request.dat());
  EXPECT_FALSE(request.use_obj_weights());
  EXPECT_FALSE(request.redundant_func());
  EXPECT_FALSE(request.tracks_enabled());
  EXPECT_EQ("", request.log());
  EXPECT_FALSE(request.has_np());

  EXPECT_EQ("%T %N %V", ipc::PrintInterfaceParameter().print_format());

  // A missing language reads as the first value; only has_language tells.
  ipc::ModelProbeResponse probe;
  EXPECT_EQ(ipc::TVML, probe.language());
  EXPECT_FALSE(probe.has_language());
}

TEST(IpcMessageTest, RequiredFieldsDecideInitialization) {
  ipc::Envelope ping;
  ping.set_type(ipc::Envelope::PING_REQUEST);
  EXPECT_TRUE(ping.IsInitialized());

  ipc::Envelope untyped;
  EXPECT_FALSE(untyped.IsInitialized());

  ipc::Envelope progress;
  progress.set_type(ipc::Envelope::SIMULATION_PROGRESS);
  // A submessage that is set but lacks its required percentage makes the whole envelope
  // uninitialized, because IsInitialized also checks the submessages that are set.
  progress.mutable_simulation_progress()->add_value(1.5);
  EXPECT_FALSE(progress.IsInitialized());
  progress.mutable_simulation_progress()->set_percentage(3);
  EXPECT_TRUE(progress.IsInitialized());

  ipc::SimulationStartRequest request = MinimalStartRequest();
  // Setting only cpu creates resource_limit with fsize and as missing, and both are required.
  // Clearing resource_limit removes that problem, but clearing step then drops a required field of
  // the request itself.
  request.mutable_resource_limit()->set_cpu(1);
  EXPECT_FALSE(request.IsInitialized());
  request.clear_resource_limit();
  request.clear_step();
  EXPECT_FALSE(request.IsInitialized());
}

TEST(IpcMessageTest, ParsingRefusesMissingRequiredFields) {
  ipc::Envelope progress;
  progress.set_type(ipc::Envelope::SIMULATION_PROGRESS);
  progress.mutable_simulation_progress()->add_value(2.0);
  // The partial serializer writes the bytes even though percentage is missing.
  const std::string partial = progress.SerializePartialAsString();

  ipc::Envelope parsed;
  // A strict parse rejects the bytes because of the missing required field, while a partial parse
  // accepts the same bytes.
  EXPECT_FALSE(parsed.ParseFromArray(partial.data(), static_cast<int>(partial.size())));
  EXPECT_TRUE(parsed.ParsePartialFromArray(partial.data(), static_cast<int>(partial.size())));

  // A request file holds one bare message; it reads back whole.
  ipc::SimulationStartRequest request = MinimalStartRequest();
  request.add_key("k1");
  request.set_np(4);
  // The buffer is sized by ByteSizeLong, which is exactly the number of bytes SerializeToArray
  // writes.
  std::string bytes(request.ByteSizeLong(), '\0');
  ASSERT_TRUE(request.SerializeToArray(&bytes[0], static_cast<int>(bytes.size())));
  ipc::SimulationStartRequest read;
  ASSERT_TRUE(read.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())));
  // The round trip is compared by serializing both messages again, which also covers the repeated
  // key and the explicitly set np.
  EXPECT_EQ(request.SerializeAsString(), read.SerializeAsString());
  EXPECT_EQ(4, read.np());
}

TEST(IpcMessageTest, WireBytes) {
  ipc::Envelope ping;
  ping.set_type(ipc::Envelope::PING_REQUEST);
  // 0x08 is field 1 with varint wire type, and 0x01 is PING_REQUEST.
  EXPECT_EQ("08 01", Hex(ping.SerializeAsString()));

  // Three values, three tagged doubles (tag 0x11), not one packed field.
  ipc::SimulationProgress progress;
  // 08 2a is field 1 holding 42. Each 11 tag is followed by eight little-endian IEEE 754 bytes, so
  // 1.0 is written as 00 00 00 00 00 00 f0 3f.
  progress.set_percentage(42);
  progress.add_value(1.0);
  progress.add_value(-2.0);
  progress.add_value(0.5);
  EXPECT_EQ(
      "08 2a 11 00 00 00 00 00 00 f0 3f 11 00 00 00 00 00 00 00 c0 11 00 00 00 00 00 00 e0 3f",
      Hex(progress.SerializeAsString()));

  // Denominator is field 2, numerator field 3.
  ipc::TimeUnit unit;
  unit.set_name("ms");
  unit.set_d(1000);
  unit.set_n(1);
  // 0a 02 tags field 1 with a length of 2 followed by the name. 10 e8 07 is field 2 holding the
  // varint 1000 (0x68 + 7 * 128 = 1000), and 18 01 is field 3 holding 1.
  EXPECT_EQ("0a 02 6d 73 10 e8 07 18 01", Hex(unit.SerializeAsString()));

  // The uuid of a space travels as its 16 raw bytes.
  ipc::SpaceEntry space;
  // This yields 0a 10, field 1 with a length of 16, followed by the raw bytes with no text
  // encoding.
  space.set_id(std::string(16, '\x01'));
  space.set_name("s");
  EXPECT_EQ("0a 10 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 12 01 73",
            Hex(space.SerializeAsString()));

  ipc::Envelope exit;
  exit.set_type(ipc::Envelope::EXIT_NOTIFICATION);
  exit.mutable_exit_notification()->set_status(ipc::ExitNotification::USER_CANCEL);
  exit.mutable_exit_notification()->set_uuid("u");
  // 08 03 is type 3. 12 05 is field 2 with a 5-byte submessage, following the rule that type n
  // uses field n - 1. Inside it, 08 02 is status USER_CANCEL, and 12 01 is the one-byte uuid.
  EXPECT_EQ("08 03 12 05 08 02 12 01 75", Hex(exit.SerializeAsString()));
}

}  // namespace
