/*
 * Builds the JSON Lines text for the convert, detect, runs and undo commands. JsonObject keeps its
 * members as already-serialized, comma-separated text in members_; each public adder ends in Raw,
 * and Line wraps the members in braces and a newline. JsonString escapes text as a JSON string.
 * Path writes either a plain string, or a null plus a percent-encoded and a shown form, depending
 * on whether the bytes are valid UTF-8. Each line builder starts its object with a "type" member.
 */
#include "cli/json_lines.h"

#include <cstdio>

#include "cli/outcome_keys.h"
#include "codec/shown_name.h"
#include "codec/text_checks.h"

namespace txtenc::cli {
namespace {

// Printable ASCII except space and % is kept; everything else becomes %HH in uppercase hex, e.g.
// "a b" gives "a%20b" and byte 0xB0 gives "%B0".
std::string PercentEncoded(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte > 0x20 && byte < 0x7f && byte != '%') {
      out += c;
    } else {
      // Four bytes hold the %, two hex digits and the terminator.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", byte);
      out += hex;
    }
  }
  return out;
}

// One target's verdict as a nested object, not a line, for detect's to_utf8 and to_gbk members;
// members with empty text become null.
JsonObject RunJson(const RunVerdict& verdict) {
  JsonObject object;
  object.Text("outcome", verdict.outcome)
      .TextOrNull("source", verdict.source)
      .TextOrNull("reason", ReasonKey(verdict.reason))
      .TextOrNull("reason_text", ReasonText(verdict.reason, verdict.named));
  return object;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // Bytes from 0x80 up are copied unchanged, so the input must already be UTF-8; Path checks
    // this before a path reaches Text.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// A comma goes before every member except the first, so members_ never starts or ends with one.
// `json` must already be serialized JSON.
JsonObject& JsonObject::Raw(std::string_view key, std::string_view json) {
  if (!members_.empty()) members_ += ',';
  members_ += JsonString(key);
  members_ += ':';
  members_ += json;
  return *this;
}

JsonObject& JsonObject::Text(std::string_view key, std::string_view value) {
  return Raw(key, JsonString(value));
}

// An empty value and a missing one are both written as null and cannot be told apart.
JsonObject& JsonObject::TextOrNull(std::string_view key, std::string_view value) {
  return value.empty() ? Raw(key, "null") : Text(key, value);
}

JsonObject& JsonObject::Number(std::string_view key, std::int64_t value) {
  return Raw(key, std::to_string(value));
}

// A negative value, such as an unknown size, becomes null, while 0 stays a real count.
JsonObject& JsonObject::Count(std::string_view key, std::int64_t value) {
  return value < 0 ? Raw(key, "null") : Number(key, value);
}

JsonObject& JsonObject::Bool(std::string_view key, bool value) {
  return Raw(key, value ? "true" : "false");
}

// The bytes come first and the key second, so that the key can default to "path". Bytes that are
// not UTF-8 give three members: the key as null, key_bytes and key_shown, e.g. folder,
// folder_bytes, folder_shown.
JsonObject& JsonObject::Path(std::string_view bytes, std::string_view key) {
  if (IsValidUtf8(bytes)) return Text(key, bytes);
  const std::string name(key);
  Raw(name, "null");
  Text(name + "_bytes", PercentEncoded(bytes));
  return Text(name + "_shown", ShownName(bytes));
}

// The other object's member text is embedded as it is, with no further escaping.
JsonObject& JsonObject::Object(std::string_view key, const JsonObject& value) {
  return Raw(key, "{" + value.members_ + "}");
}

std::string JsonObject::Line() const { return "{" + members_ + "}\n"; }

std::string ConvertOutcomeJson(const FileOutcome& outcome, const FileFacts& facts,
                               std::string_view runTarget) {
  // An outcome that names no target of its own takes the run's target.
  const std::string target = outcome.target.empty() ? std::string(runTarget) : outcome.target;
  // The encoding the file is in once the run is over, where the entry names one.
  const std::string& settled = outcome.kind == OutcomeKind::kLeftAlone ? outcome.detected : target;
  // bytes_after equals bytes_before unless the file was converted; a negative size becomes null
  // through Count.
  const std::int64_t after =
      outcome.kind == OutcomeKind::kConverted ? facts.bytesAfter : facts.bytesBefore;
  JsonObject object;
  object.Text("type", "file")
      .Path(outcome.path)
      .Text("outcome", OutcomeKey(outcome.kind))
      .TextOrNull("detected", outcome.detected)
      .TextOrNull("settled", settled)
      .TextOrNull("target", target)
      .TextOrNull("reason", ReasonKey(outcome.reason))
      .TextOrNull("reason_text", ReasonText(outcome.reason, outcome.named))
      .Count("bytes_before", facts.bytesBefore)
      .Count("bytes_after", after);
  return object.Line();
}

std::string DetectedJson(std::string_view path, std::string_view detected,
                         std::string_view detector, std::int64_t bytes,
                         const FileVerdict* verdict) {
  JsonObject object;
  object.Text("type", "file")
      .Path(path)
      .Text("outcome", "detected")
      .Text("detected", detected)
      .TextOrNull("detector", detector)
      .Count("bytes", bytes);
  // `verdict` is given only for --verdict, and it adds the two nested verdict objects.
  if (verdict != nullptr) {
    object.Object("to_utf8", RunJson(verdict->toUtf8)).Object("to_gbk", RunJson(verdict->toGbk));
  }
  return object.Line();
}

// Only spaces are replaced, e.g. "no such file" gives "no_such_file".
std::string KeyOf(std::string_view text) {
  std::string key(text);
  for (char& c : key) c = c == ' ' ? '_' : c;
  return key;
}

std::string UnreadableJson(std::string_view path, std::string_view reasonText) {
  JsonObject object;
  object.Text("type", "file")
      .Path(path)
      .Text("outcome", "unreadable")
      .Text("reason", KeyOf(reasonText))
      .Text("reason_text", reasonText);
  return object.Line();
}

std::string RunJson(const RunFacts& run) {
  JsonObject object;
  object.Text("type", "run")
      .Number("run", run.run)
      .Text("started", run.started)
      .Number("started_ms", run.startedMs)
      .Path(run.folder, "folder")
      .Text("target", run.target)
      .Number("files_changed", run.filesChanged)
      .Text("outcome", run.outcome)
      .Bool("undone", run.undone)
      .Number("files_left", run.filesLeft)
      .Number("originals_dropped_ms", run.originalsDroppedMs)
      .Text("face", run.face);
  return object.Line();
}

std::string UndoneFileJson(std::string_view path, bool restored, bool putBack,
                           std::string_view reasonText) {
  JsonObject object;
  object.Text("type", "file")
      .Path(path)
      .Text("outcome", restored  ? "restored"
                       : putBack ? "already_original"
                                 : "left_alone");
  // A restored file has no reason, so both members are written as null by giving TextOrNull empty
  // text.
  if (restored) {
    object.TextOrNull("reason", "").TextOrNull("reason_text", "");
  } else {
    object.Text("reason", KeyOf(reasonText)).Text("reason_text", reasonText);
  }
  return object.Line();
}

}  // namespace txtenc::cli
