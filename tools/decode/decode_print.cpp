/*
 * Renders one decoded frame in two forms, a block of lines and a JSON object, without decoding
 * anything itself. Both follow the same path: noise and unreadable frames end early, because
 * nothing after that point has been filled in for them, and the rest go on through header, checks,
 * verdict, how the answer was matched to a command, and fields. The helpers in the unnamed
 * namespace build the text rows, whose fixed widths have to agree with the heading lines.
 */
#include "tools/decode/decode_print.h"

#include <cstdio>

#include "site/hex_text.h"
#include "site/rtn_text.h"
#include "tools/common/capture.h"

namespace {

// Fills up to the width but never cuts, so an overlong name pushes its row to the right instead of
// losing characters.
std::string pad(const std::string& s, std::size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// Gives "40H/41H", followed by the command's name in brackets when one is known.
std::string command_label(uint8_t cid1, uint8_t cid2) {
  const std::string name = command_name(cid1, cid2);
  return hex_h(cid1) + "/" + hex_h(cid2) + (name.empty() ? "" : " (" + name + ")");
}

// The order of the tests matters: noise has no check result, and an unreadable frame has no codes
// to show. Frame numbers start at 1, so a command_number of 0 means that no command was matched;
// the answer is then shown as inferred or, failing that, as a plain answer.
std::string title(const DecodedFrame& d) {
  const FrameCheck& c = d.check;
  std::string s = "frame " + std::to_string(d.number) + " (" + d.text.where + "): ";
  if (d.text.noise)
    return s + "noise, " + std::to_string(d.text.body.size()) + " bytes without SOI";
  if (!c.readable) return s + "not a frame: " + c.unreadable;
  if (!d.answer) return s + "command " + command_label(c.cid1, c.cid2);
  if (d.command_number)
    return s + "answer to frame " + std::to_string(d.command_number) + ", " +
           command_label(c.cid1, d.command_cid2);
  if (d.inferred) return s + "answer, read as " + command_label(c.cid1, d.command_cid2);
  return s + "answer";
}

// The same byte is CID2 in a command and RTN in an answer, which is why the caller has to say
// which one it is.
std::string header(const FrameCheck& c, bool answer) {
  std::string s = "  VER " + hex_h(c.ver) + "   ADR " + hex_h(c.adr) + "   CID1 " + hex_h(c.cid1);
  s += answer ? "   RTN " + hex_h(c.cid2) + " " + rtn_meaning(c.cid2) : "   CID2 " + hex_h(c.cid2);
  // LENID counts characters and INFO takes two hex characters a byte: a LENID of 150 means 75
  // bytes.
  const unsigned bytes = c.lenid / 2u;
  return s + "   LENID " + std::to_string(c.lenid) + " (" + std::to_string(bytes) + " INFO byte" +
         (bytes == 1 ? "" : "s") + ")\n";
}

// The widths 8, 6 and 8 put the cells under "check", "found" and "expected" in the heading that
// checks() writes.
std::string check_row(const char* name, const std::string& found, const std::string& expected,
                      bool ok) {
  return "  " + pad(name, 8) + "  " + pad(found, 6) + "  " + pad(expected, 8) + "  " +
         (ok ? "ok" : "WRONG") + "\n";
}

std::string checks(const FrameCheck& c) {
  std::string s = "  check     found   expected\n";
  s += check_row("LENID", std::to_string(c.lenid), std::to_string(c.info_chars), c.lenid_ok());
  s += check_row("LCHKSUM", hex_text::nibble(c.lchksum_found), hex_text::nibble(c.lchksum_expected),
                 c.lchksum_ok());
  // A dash marks a value that cannot be given: the found one when its characters are not readable,
  // the expected one when the body has fewer than 16 characters.
  s += check_row("CHKSUM", c.chksum_readable ? hex_text::word(c.chksum_found) : "-",
                 c.body.size() >= 16 ? hex_text::word(c.chksum_expected) : "-", c.chksum_ok());
  // The test asks whether a position is present, so a bad character at index 0 is reported too, as
  // character 1.
  if (c.not_hex_at)
    s += "  not hex: character " + std::to_string(*c.not_hex_at + 1) + " '" +
         c.body.substr(*c.not_hex_at, 1) + "'\n";
  if (c.space_pairs)
    s += "  " + std::to_string(c.space_pairs) + " pair(s) of raw spaces, read as 20H\n";
  return s;
}

// One row per INFO field. The record column holds the field's offset within the stored record and
// stays blank for a field that is not stored; a note goes on a line of its own below the row.
std::string fields_table(const DecodedFrame& d) {
  std::string s = "  offset  field                       record  value             bytes\n";
  for (const ShownField& f : d.fields) {
    char off[16];
    std::snprintf(off, sizeof off, "%8zu  ", f.field.offset);
    char rec[16] = "";
    if (f.record) std::snprintf(rec, sizeof rec, "%6zu", f.record->offset);
    s += off + pad(f.field.name, 26) + "  " + pad(rec, 6) + "  " + pad(f.value, 16) + "  " +
         f.bytes + "\n";
    if (!f.field.note.empty()) s += "          " + f.field.note + "\n";
  }
  return s;
}

Json::Value check_json(const std::string& found, const std::string& expected, bool ok) {
  Json::Value j(Json::objectValue);
  j["found"] = found;
  j["expected"] = expected;
  j["ok"] = ok;
  return j;
}

}  // namespace

std::string decoded_text(const DecodedFrame& d) {
  std::string s = title(d) + "\n";
  const FrameCheck& c = d.check;
  if (d.text.noise || !c.readable) return s;
  if (d.text.before || d.text.after)
    s += "  ignored: " + std::to_string(d.text.before) + " characters before SOI" +
         (d.text.cut ? " (a frame cut off by this one's SOI)" : "") + ", " +
         std::to_string(d.text.after) + " after EOI\n";
  s += header(c, d.answer) + checks(c);
  // A frame can pass its own checks and still not answer the pending command. It then prints
  // "accepted" followed by a "rejected" line with the mismatch.
  s += c.accepted() ? "  accepted\n" : "  rejected: " + c.rejection() + "\n";
  if (!d.mismatch.empty()) s += "  rejected: " + d.mismatch + "\n";
  if (!d.command_fields.empty()) s += "  offset  field           value\n";
  for (const CommandField& f : d.command_fields) {
    char off[16];
    std::snprintf(off, sizeof off, "%8zu  ", f.offset);
    s += off + pad(f.name, 14) + "  " + f.value + "\n";
  }
  // as_given is tested first because inferred_from is filled for --as as well, and the second
  // branch would call that an inference.
  if (d.as_given)
    s += "  no command before it: read as " + command_label(c.cid1, d.command_cid2) +
         ", as given with --as\n";
  else if (!d.inferred_from.empty())
    s +=
        std::string("  ") + (d.inferred ? "inferred: " : "not inferred: ") + d.inferred_from + "\n";
  for (const DecodedFrame::Candidate& k : d.candidates) {
    s += "    as " + command_label(c.cid1, k.cid2) + ": " + k.reached + "\n";
    // The short list of values is shown only while the choice is open, to help a person pick
    // between the candidates that fit; once one is chosen, the full table below shows its fields.
    if (!d.inferred && k.fits && !k.brief.empty()) s += "      " + k.brief + "\n";
  }
  for (const std::string& note : d.notes) s += "  " + note + "\n";
  // A negative result means that the walk was refused. Otherwise it is the number of bytes walked,
  // so 40 of 75 tells that the decoder stopped before the end of INFO.
  if (!d.decoder.empty())
    s += "  INFO read by " + d.decoder + ": " +
         (d.decoder_result < 0 ? std::string("shorter than its counts announce (-1)")
                               : std::to_string(d.decoder_result) + " of " +
                                     std::to_string(c.info.size()) + " bytes walked") +
         "\n";
  if (!d.fields.empty()) s += fields_table(d);
  return s;
}

// Keys appear only where they apply, so a reader should look at "kind" first: "noise" and
// "unreadable" objects carry no header, checks or fields.
Json::Value decoded_json(const DecodedFrame& d) {
  Json::Value j(Json::objectValue);
  j["frame"] = static_cast<Json::UInt64>(d.number);
  j["where"] = d.text.where;
  const FrameCheck& c = d.check;
  if (d.text.noise) {
    j["kind"] = "noise";
    j["size"] = static_cast<Json::UInt64>(d.text.body.size());
    return j;
  }
  // The captured bytes may be anything, while JSON text has to be valid UTF-8, hence the
  // conversion.
  j["text"] = bytes_to_utf8(d.text.body);
  if (!c.readable) {
    j["kind"] = "unreadable";
    j["rejection"] = c.unreadable;
    return j;
  }
  j["kind"] = d.answer ? "answer" : "command";
  if (d.text.before || d.text.after) {
    j["ignored"]["before_soi"] = static_cast<Json::UInt64>(d.text.before);
    j["ignored"]["after_eoi"] = static_cast<Json::UInt64>(d.text.after);
    j["ignored"]["cut_frame"] = d.text.cut;
  }
  j["ver"] = c.ver;
  j["adr"] = c.adr;
  j["cid1"] = c.cid1;
  if (d.answer) {
    j["rtn"] = c.cid2;
    j["rtn_meaning"] = rtn_meaning(c.cid2);
  } else {
    j["cid2"] = c.cid2;
    j["command"] = command_name(c.cid1, c.cid2);
  }
  j["lenid"] = c.lenid;
  Json::Value checks(Json::objectValue);
  checks["lenid"] = check_json(std::to_string(c.lenid), std::to_string(c.info_chars), c.lenid_ok());
  checks["lchksum"] = check_json(hex_text::nibble(c.lchksum_found),
                                 hex_text::nibble(c.lchksum_expected), c.lchksum_ok());
  // The same conditions as in the text table, but a value that cannot be given is an empty string
  // here and not a dash.
  checks["chksum"] =
      check_json(c.chksum_readable ? hex_text::word(c.chksum_found) : "",
                 c.body.size() >= 16 ? hex_text::word(c.chksum_expected) : "", c.chksum_ok());
  j["checks"] = checks;
  if (c.not_hex_at) j["not_hex_at"] = static_cast<Json::UInt64>(*c.not_hex_at + 1);
  j["space_pairs"] = c.space_pairs;
  // Unlike the "accepted" line of the text form, this also takes the pairing into account: a frame
  // with good checks that does not answer the pending command is false here, with the mismatch as
  // its rejection.
  j["accepted"] = !d.rejected();
  if (d.rejected()) j["rejection"] = c.accepted() ? d.mismatch : c.rejection();
  if (d.command_number) {
    j["answers"]["frame"] = static_cast<Json::UInt64>(d.command_number);
    j["answers"]["cid2"] = d.command_cid2;
    j["answers"]["command"] = command_name(c.cid1, d.command_cid2);
  }
  if (!d.inferred_from.empty()) {
    Json::Value inference(Json::objectValue);
    // The session sets inferred for --as too. The two are separated here, so "inferred" is true
    // only when the decoder trials chose the answer.
    inference["inferred"] = d.inferred && !d.as_given;
    inference["as_given"] = d.as_given;
    inference["from"] = d.inferred_from;
    if (d.inferred) {
      inference["cid2"] = d.command_cid2;
      inference["command"] = command_name(c.cid1, d.command_cid2);
    }
    Json::Value tried(Json::arrayValue);
    for (const DecodedFrame::Candidate& k : d.candidates) {
      Json::Value t(Json::objectValue);
      t["cid2"] = k.cid2;
      t["command"] = command_name(c.cid1, k.cid2);
      t["decoder"] = k.decoder;
      t["end"] = k.end;
      t["fits"] = k.fits;
      t["reached"] = k.reached;
      if (k.fits) t["brief"] = k.brief;
      tried.append(t);
    }
    inference["tried"] = tried;
    j["inference"] = inference;
  }
  Json::Value notes(Json::arrayValue);
  for (const std::string& n : d.notes) notes.append(n);
  j["notes"] = notes;
  // Command fields and answer fields share the key "fields". They do not overwrite each other,
  // because the session fills command_fields for commands only and fields for answers only.
  if (!d.command_fields.empty()) {
    Json::Value fields(Json::arrayValue);
    for (const CommandField& f : d.command_fields) {
      Json::Value field(Json::objectValue);
      field["offset"] = static_cast<Json::UInt64>(f.offset);
      field["size"] = static_cast<Json::UInt64>(f.size);
      field["name"] = f.name;
      field["value"] = f.value;
      fields.append(field);
    }
    j["fields"] = fields;
  }
  if (!d.decoder.empty()) {
    j["decoder"]["name"] = d.decoder;
    j["decoder"]["result"] = d.decoder_result;
  }
  if (!d.fields.empty()) {
    Json::Value fields(Json::arrayValue);
    for (const ShownField& f : d.fields) {
      Json::Value field(Json::objectValue);
      field["offset"] = static_cast<Json::UInt64>(f.field.offset);
      field["size"] = static_cast<Json::UInt64>(f.field.size);
      field["name"] = f.field.name;
      field["bytes"] = f.bytes;
      field["stored"] = f.record != nullptr;
      if (f.record) field["record_offset"] = static_cast<Json::UInt64>(f.record->offset);
      // Stays null for a field that is neither stored nor of a size the session can show as a
      // value; "bytes" still gives its content.
      field["value"] = f.json_value;
      if (f.field.missing) field["missing"] = true;
      if (!f.field.note.empty()) field["note"] = f.field.note;
      fields.append(field);
    }
    j["fields"] = fields;
  }
  return j;
}
